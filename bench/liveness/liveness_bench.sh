#!/usr/bin/env bash
# Liveness side by side: zanvo with examples/internet.cfg (tests/network/liveness_peer) and ENet
# with its default timeouts (enet_liveness_peer), one after the other in one run, on netns.sh's
# two-host network (DELAY ms each way, LOSS % lost each way). For each:
#   quit   ms from the client's close (enet_peer_disconnect) to the server's knowing it;
#   crash  ms from SIGKILL of the client to the server's knowing it, and the datagrams per second
#          the server sends to the dead address, second by second after the kill (an nftables
#          counter sampled every 250 ms);
#   idle   bytes both ends send (UDP payload, IP and UDP headers included) while one conn stays
#          without a message for IDLE seconds, per minute.
#   liveness_bench.sh LIVENESS_PEER ENET_PEER [--idle SECONDS] [--delay MS] [--loss PCT]
# Needs root (network namespaces).
set -uo pipefail

liveness_peer=${1:-}
enet_peer=${2:-}
[ -x "$liveness_peer" ] && [ -x "$enet_peer" ] ||
  { echo "usage: liveness_bench.sh LIVENESS_PEER ENET_PEER [--idle S] [--delay MS] [--loss PCT]" >&2; exit 2; }
shift 2
idle=60 delay=40 loss=2
while [ $# -gt 0 ]; do
  case $1 in
  --idle) idle=$2 ;;
  --delay) delay=$2 ;;
  --loss) loss=$2 ;;
  *) echo "liveness_bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tests/network/netns.sh"
why=$(netns_check) || { echo "$why"; exit 77; }
config=$here/../../examples/internet.cfg

work=$(mktemp -d "${TMPDIR:-/tmp}/livebench$$-XXXXXX")
trap 'lossy_down "$work"; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
lossy_up "$work" --loss "$loss" --delay "$delay" >/dev/null || { echo "cannot make the network"; exit 1; }
tag=$(netns_tag "$work")
# Counters of what each host sends over UDP to the other.
for i in 0 1; do
  ip netns exec "$tag-$i" nft -f - <<EOF
table ip bench {
 counter out {}
 chain out { type filter hook output priority 0; policy accept; ip daddr 10.77.0.$((2 - i)) meta l4proto udp counter name out; }
}
EOF
done
packets() { ip netns exec "$tag-$1" nft list counter ip bench out | sed -n 's/.*packets \([0-9]*\).*/\1/p'; }
bytes_command() { echo "ip netns exec $tag-$1 nft list counter ip bench out | sed -n 's/.*bytes \([0-9]*\).*/\1/p'"; }

port=25000
run() { # run NAME PEER: the three measures for one library, printed as "NAME: ..."
  local name=$1 peer=$2 env=() survivor sampler killed
  [ "$name" = zanvo ] && env=(ZANVO_CONFIG="$config")
  # quit
  env "${env[@]}" ip netns exec "$tag-1" "$peer" left "10.77.0.2:$port" "$work/quit" \
    $([ "$name" = zanvo ] && echo 100000) >"$work/$name.left" 2>&1 &
  local left=$!
  sleep 0.3
  env "${env[@]}" ip netns exec "$tag-0" "$peer" quitter "10.77.0.2:$port" "$work/quit" >/dev/null 2>&1
  wait "$left"
  echo "$name: quit known after $(sed -n 's/.*lost (2) \(-*[0-9]*\) ms after the peer closed.*/\1/p' "$work/$name.left") ms"
  rm -f "$work/quit"
  port=$((port + 1))
  # crash
  env "${env[@]}" LIVENESS_WIRE_COUNT="ip netns exec $tag-1 nft list counter ip bench out | sed -n 's/.*packets \([0-9]*\).*/\1/p'" \
    ip netns exec "$tag-1" "$peer" survivor "10.77.0.2:$port" "$work/pid" \
    $([ "$name" = zanvo ] && echo 5000) >"$work/$name.survivor" 2>&1 &
  survivor=$!
  sleep 0.3
  env "${env[@]}" ip netns exec "$tag-0" "$peer" victim "10.77.0.2:$port" "$work/pid" >/dev/null 2>&1 &
  : >"$work/$name.samples"
  while kill -0 "$survivor" 2>/dev/null; do
    echo "$("$liveness_peer" now) $(packets 1)" >>"$work/$name.samples"
    sleep 0.25
  done
  wait "$survivor"
  rm -f "$work/pid"
  port=$((port + 1))
  killed=$(sed -n 's/.*killed at \([0-9]*\).*/\1/p' "$work/$name.survivor")
  echo "$name: crash known after $(sed -n 's/.*lost ([0-9]) \([0-9]*\) ms after the kill.*/\1/p' "$work/$name.survivor") ms"
  echo -n "$name: datagrams to the dead peer, per second after the kill:"
  awk -v killed="$killed" '
    { t[NR] = $1; c[NR] = $2 }
    END {
      # the count at each whole second after the kill: the last sample at or before it
      for (s = 0; s <= 10; s++) {
        at = killed + s * 1000; v = -1
        for (i = 1; i <= NR; i++) if (t[i] <= at) v = c[i]
        if (v < 0) continue
        if (s > 0 && prev >= 0) printf " %d", v - prev
        prev = v
      }
      printf "\n"
    }' "$work/$name.samples"
  # idle
  env "${env[@]}" LIVENESS_WIRE_COUNT="$(bytes_command 1)" ip netns exec "$tag-1" "$peer" idle-listen \
    "10.77.0.2:$port" "$idle" >"$work/$name.idle1" 2>&1 &
  local listen=$!
  sleep 0.3
  env "${env[@]}" LIVENESS_WIRE_COUNT="$(bytes_command 0)" ip netns exec "$tag-0" "$peer" idle-connect \
    "10.77.0.2:$port" "$idle" >"$work/$name.idle0" 2>&1
  wait "$listen"
  port=$((port + 1))
  local a b
  a=$(sed -n 's/.*wire \([0-9]*\) during.*/\1/p' "$work/$name.idle1")
  b=$(sed -n 's/.*wire \([0-9]*\) during.*/\1/p' "$work/$name.idle0")
  echo "$name: an idle conn costs $(((a + b) * 60 / idle)) bytes a minute ($a from the listener, $b from the client in $idle s)"
}

echo "liveness bench: ${delay} ms each way, ${loss}% loss each way, idle ${idle} s"
run zanvo "$liveness_peer"
run enet "$enet_peer"
