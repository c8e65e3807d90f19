#!/usr/bin/env bash
# The liveness network test: conns with the recommended file (examples/internet.cfg: keep-alive
# 500 ms, timeout 5 s, farewell) over netns.sh's networks, each case in namespaces of its own:
#   crash    a client killed with SIGKILL: the listener's conn is lost at the first pump past the
#            timeout, and from then on it sends 0 datagrams to the dead address (an nftables
#            counter on the listener's host);
#   quit     a client that closes: the listener's conn is lost as closed within 1 s of the close
#            (one round trip is 40 ms here, a frame 10 ms; the rest is room for a busy machine);
#   lossy    20% of the datagrams lost each way: the library with the file against the library
#            without liveness, and against plain_peer (the wire by hand): every message exactly
#            once, in order, and no conn lost while its peer answers;
#   silence  behind a masquerading router whose UDP mappings expire after SILENCE/20 s: after
#            SILENCE s without a message (20 by default; 60 gives the 3 s router of a home), a
#            message arrives both ways with keep-alives; a control pair with the same file without
#            liveness loses it;
#   moved    the router cuts the route for longer than its UDP timeout, so the client's next
#            datagram leaves from another outside port: both ends' conns are lost within the
#            timeout of the cut, and the client's new conn is a fresh conn on the listener while
#            the old one stays lost.
#   liveness_network.sh LIVENESS_PEER LOSSY_PEER PLAIN_PEER [SILENCE]
# Exits 77 (a skip), saying why, where this machine cannot make the namespaces.
set -uo pipefail

liveness_peer=$1
lossy_peer=$2
plain_peer=$3
silence=${4:-${LIVENESS_SILENCE:-20}}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/netns.sh"

why=$(netns_check) || { echo "$why"; exit 77; }
why=$(netns_check_router) || { echo "$why"; exit 77; }
[[ $silence =~ ^[0-9]+$ ]] && ((silence >= 20 && silence % 20 == 0)) ||
  { echo "liveness_network: SILENCE is a multiple of 20 s (got $silence)"; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/liveness$$-XXXXXX")
networks=()
routers=()
cleanup() {
  for dir in "${networks[@]}"; do lossy_down "$dir"; done
  for dir in "${routers[@]}"; do router_down "$dir"; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

live_cfg=$here/../../examples/internet.cfg
[ -r "$live_cfg" ] || { echo "liveness_network: no $live_cfg"; exit 1; }
timeout_ms=$(sed -n 's/^conn_timeout *= *\([0-9]*\)$/\1/p' "$live_cfg")
[ -n "$timeout_ms" ] || { echo "liveness_network: $live_cfg sets no conn_timeout"; exit 1; }
# The same file without the liveness keys: a peer of today's wire with the same windows.
plain_cfg=$work/no-liveness.cfg
grep -Ev '^conn_(keepalive|timeout|farewell)' "$live_cfg" >"$plain_cfg"

failures=0
check() { # check NAME STATUS LOG...: prints the logs; counts a failure unless STATUS is 0
  local name=$1 status=$2
  shift 2
  for log in "$@"; do sed "s/^/$name: /" "$log"; done
  if [ "$status" != 0 ]; then
    echo "liveness_network: $name failed"
    failures=$((failures + 1))
  fi
}

# A two-host network; its directory in $net.
new_network() {
  net=$(mktemp -d "$work/net-XXXX")
  networks+=("$net")
  lossy_up "$net" "$@" >/dev/null || { echo "liveness_network: could not make a network"; exit 1; }
}

# crash: host 1 listens and survives, host 0 is killed. The counter counts every UDP datagram
# host 1 sends to 10.77.0.1.
new_network --delay 20
lossy_exec "$net" 1 nft -f - <<'EOF'
table ip liveness {
 counter dead {}
 chain out {
  type filter hook output priority 0; policy accept;
  ip daddr 10.77.0.1 meta l4proto udp counter name dead
 }
}
EOF
count_command="ip netns exec $(netns_tag "$net")-1 nft list counter ip liveness dead | sed -n 's/.*packets \([0-9]*\).*/\1/p'"
ZANVO_CONFIG=$live_cfg LIVENESS_WIRE_COUNT=$count_command lossy_exec "$net" 1 \
  "$liveness_peer" survivor 10.77.0.2:24920 "$work/victim.pid" "$timeout_ms" >"$work/crash.survivor" 2>&1 &
survivor=$!
sleep 0.3
ZANVO_CONFIG=$live_cfg lossy_exec "$net" 0 "$liveness_peer" victim 10.77.0.2:24920 "$work/victim.pid" \
  >"$work/crash.victim" 2>&1
victim_status=$? # killed: 137
wait "$survivor"
status=$?
[ "$victim_status" = 137 ] || status=1
check crash "$status" "$work/crash.survivor" "$work/crash.victim"

# quit: one round trip is 40 ms and a frame 10 ms (the unit tests show the loss at the first pump
# that takes the farewell); the limit leaves a busy machine room and still is a fifth of the
# timeout.
ZANVO_CONFIG=$live_cfg lossy_exec "$net" 1 "$liveness_peer" left 10.77.0.2:24921 "$work/quit.time" 1000 \
  >"$work/quit.left" 2>&1 &
left=$!
sleep 0.3
ZANVO_CONFIG=$live_cfg lossy_exec "$net" 0 "$liveness_peer" quitter 10.77.0.2:24921 "$work/quit.time" \
  >"$work/quit.quitter" 2>&1
quit_status=$?
wait "$left"
status=$?
[ "$quit_status" = 0 ] || status=1
check quit "$status" "$work/quit.left" "$work/quit.quitter"
lossy_down "$net"

# lossy: the listener has the file, each client has no liveness.
new_network --loss 20
pair_lossy() { # pair_lossy NAME CLIENT_COMMAND...
  local name=$1 listen_pid listen_status client_status
  shift
  ZANVO_CONFIG=$live_cfg lossy_exec "$net" 1 "$lossy_peer" listen "=10.77.0.2:$port" "$count" 120 \
    >"$work/$name.listen" 2>&1 &
  listen_pid=$!
  sleep 0.3
  lossy_exec "$net" 0 "$@" >"$work/$name.client" 2>&1
  client_status=$?
  wait "$listen_pid"
  listen_status=$?
  [ "$client_status" = 0 ] || listen_status=1
  check "$name" "$listen_status" "$work/$name.listen" "$work/$name.client"
  port=$((port + 1))
}
port=24930
count=2000 ZANVO_CONFIG=$plain_cfg pair_lossy lossy-library "$lossy_peer" connect 10.77.0.2:$port 2000 120
count=500 pair_lossy lossy-plain "$plain_peer" connect 10.77.0.2:$port 500 120
lossy_down "$net"

# silence and moved: behind the router, whose UDP mappings expire after silence/20 seconds.
router=$(mktemp -d "$work/router-XXXX")
routers+=("$router")
router_up "$router" >/dev/null || { echo "liveness_network: could not make the router network"; exit 1; }
mapping=$((silence / 20))
router_exec "$router" router sysctl -qw net.netfilter.nf_conntrack_udp_timeout=$mapping \
  net.netfilter.nf_conntrack_udp_timeout_stream=$mapping ||
  { echo "liveness_network: cannot set the router's UDP timeout"; exit 1; }

idle_pair() { # idle_pair NAME PORT CONFIG: one listener and one client, in the background
  local name=$1 port=$2
  ZANVO_CONFIG=$3 router_exec "$router" server "$liveness_peer" idle-listen "10.77.2.2:$port" "$silence" \
    >"$work/$name.listen" 2>&1 &
  eval "${name//-/_}_listen=\$!"
  sleep 0.3
  ZANVO_CONFIG=$3 router_exec "$router" client "$liveness_peer" idle-connect "10.77.2.2:$port" "$silence" \
    >"$work/$name.client" 2>&1 &
  eval "${name//-/_}_client=\$!"
}
idle_pair silence 24940 "$live_cfg"
idle_pair silence-control 24941 "$plain_cfg"
wait "$silence_listen"; a=$?
wait "$silence_client"; b=$?
wait "$silence_control_listen"; c=$?
wait "$silence_control_client"; d=$?
status=0
[ "$a" = 0 ] && [ "$b" = 0 ] || status=1
check silence "$status" "$work/silence.listen" "$work/silence.client"
# The control shows that the router dropped the mapping: the built-in client's next message
# leaves from a new outside port and never reaches its listener.
status=0
[ "$c" = 3 ] && [ "$d" = 3 ] || status=1
check silence-control "$status" "$work/silence-control.listen" "$work/silence-control.client"

# moved: a message per frame each way; then the router drops both ways for twice its UDP
# timeout, so that the mapping expires and the client's next datagram gets another port.
tag=$(netns_tag "$router")
ZANVO_CONFIG=$live_cfg router_exec "$router" server "$liveness_peer" moved-listen 10.77.2.2:24950 \
  "$timeout_ms" "$work/cut.time" >"$work/moved.listen" 2>&1 &
moved_listen=$!
sleep 0.3
ZANVO_CONFIG=$live_cfg router_exec "$router" client "$liveness_peer" moved-connect 10.77.2.2:24950 \
  "$timeout_ms" "$work/cut.time" >"$work/moved.client" 2>&1 &
moved_client=$!
for ((k = 0; k < 300; k++)); do # both ends exchange (within 30 s), then 1 s of messages
  grep -q exchanging "$work/moved.listen" && grep -q exchanging "$work/moved.client" && break
  sleep 0.1
done
sleep 1
"$liveness_peer" now >"$work/cut.time.part" && mv "$work/cut.time.part" "$work/cut.time"
router_exec "$router" router nft -f - <<'EOF'
table netdev cut {
 chain c { type filter hook ingress device "c0" priority 0; meta l4proto udp drop; }
 chain s { type filter hook ingress device "s0" priority 0; meta l4proto udp drop; }
}
EOF
sleep $((2 * mapping))
router_exec "$router" router nft delete table netdev cut
wait "$moved_listen"; a=$?
wait "$moved_client"; b=$?
status=0
[ "$a" = 0 ] && [ "$b" = 0 ] || status=1
check moved "$status" "$work/moved.listen" "$work/moved.client"

if [ "$failures" != 0 ]; then
  echo "liveness_network: $failures case(s) failed"
  exit 1
fi
echo "liveness_network: all cases passed"
