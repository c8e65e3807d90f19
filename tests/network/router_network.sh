#!/usr/bin/env bash
# The router network test: a client behind a router that masquerades, as a home router does,
# and a server beyond it (netns.sh's router network). In turn:
#   probe     the router passes an answer from the port the client sent to and drops one from
#             another port of the same server; the server sees the router's address and port;
#   control   a one-port listener written on plain sockets (plain_peer) and the library's client
#             (lossy_peer) exchange COUNT messages each way;
#   one-port  a one-port listener of the library (binding '=...', lossy_peer) exchanges COUNT
#             messages each way with the library's client, then with a client written on plain
#             sockets (plain_peer: the handshake, data and acks by hand), then with both at once,
#             which the router shows to the listener under one address;
#   two addresses  a one-port listener bound to every address of a server that has two
#             exchanges COUNT messages each way with a client that reached the first and one that
#             reached the second: the reply and every packet to each leave from the address it
#             reached, the only one the router lets through to it;
#   default   a listener of the default mode accepts the client's connect packet, but its reply,
#             from a fresh port, is dropped by the router: the client never connects (the
#             documented limit).
# Every message arrives exactly once, in order, byte for byte (each peer checks).
#   router_network.sh LOSSY_PEER PLAIN_PEER [COUNT]
# Exits 77 (a skip), saying why, where this machine cannot make the namespaces.
set -uo pipefail

lossy_peer=$1
plain_peer=$2
count=${3:-500}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/netns.sh"

why=$(netns_check_router) || { echo "$why"; exit 77; }
# One state directory per run: the namespaces are named after it, so runs never collide.
work=$(mktemp -d "${TMPDIR:-/tmp}/router$$-XXXXXX")
trap 'router_down "$work"; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

router_up "$work" || { echo "router_network: could not make the router network"; exit 1; }
server=10.77.2.2
router=10.77.2.1

# pair NAME SERVER_COMMAND... -- CLIENT_COMMAND... [-- CLIENT_COMMAND...]: the server in its
# namespace, then the clients at once in theirs (logs NAME.server, NAME.client, NAME.client2...);
# all logs printed, the server's exit status left in server_status, and in client_status the
# first client's that failed (0 when none did). When a client fails, the server is stopped: it
# would wait for that client until its deadline.
pair() {
  local name=$1 server_pid log status pids=() logs=() command=()
  shift
  while [ "$1" != -- ]; do command+=("$1"); shift; done
  router_exec "$work" server "${command[@]}" >"$work/$name.server" 2>&1 &
  server_pid=$!
  sleep 0.3
  while [ $# -gt 0 ]; do
    shift # the --
    command=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do command+=("$1"); shift; done
    log=$work/$name.client${pids[0]:+$((${#pids[@]} + 1))}
    router_exec "$work" client "${command[@]}" >"$log" 2>&1 &
    pids+=($!)
    logs+=("$log")
  done
  client_status=0
  for pid in "${pids[@]}"; do
    wait "$pid"
    status=$?
    [ "$client_status" != 0 ] || client_status=$status
  done
  if [ "$client_status" != 0 ]; then kill "$server_pid" 2>/dev/null; fi
  wait "$server_pid"
  server_status=$?
  sed "s/^/$name server: /" "$work/$name.server"
  for log in "${logs[@]}"; do sed "s/^/$name ${log##*.}: /" "$log"; done
}

failures=0
# expect NAME WHAT COMMAND...: counts a failure of the case NAME, saying WHAT, unless COMMAND passes.
expect() {
  local name=$1 what=$2
  shift 2
  if ! "$@"; then
    echo "router_network: $name: $what"
    failures=$((failures + 1))
  fi
}
both_passed() { [ "$server_status" = 0 ] && [ "$client_status" = 0 ]; }
# no_strays LOG: the plain peer of LOG dropped no zero-headed datagram (none is due without
# liveness settings, which these runs do not have).
no_strays() { grep -q " 0 zero-headed dropped;" "$work/$1"; }
# saw LOG ADDRESS: the peer of LOG names ADDRESS (a pattern) as the other end.
saw() { grep -Eq "^[a-z-]+: (conn with|probe from) $2\$" "$work/$1"; }
never_connected() { [ "$client_status" = 1 ] && grep -q "no conn with" "$work/$1"; }
behind_router="$router:2[0-9]{4}" # the router maps client ports into 20000-29999

pair probe "$plain_peer" probe-answer 24900 10 -- "$plain_peer" probe "$server:24900" 10
expect probe "the router does not pass answers from the port the client sent to, or passes others" \
  both_passed
expect probe "the server did not see the router's address" saw probe.server "$behind_router"

pair control "$plain_peer" listen 24901 "$count" 60 -- "$lossy_peer" connect "$server:24901" "$count" 60
expect control "the library's client and a plain one-port listener did not exchange $count messages each way" \
  both_passed
expect control "the server did not see the router's address" saw control.server "$behind_router"
expect control "the plain listener took stray zero-headed datagrams" no_strays control.server

pair one-port "$lossy_peer" listen "=$server:24902" "$count" 60 -- "$lossy_peer" connect "$server:24902" "$count" 60
expect one-port "the library's client and a one-port listener did not exchange $count messages each way" \
  both_passed
expect one-port "the listener did not see the router's address" saw one-port.server "$behind_router"
expect one-port "the client's peer is not the listener's own port" saw one-port.client "$server:24902"

pair one-port-plain "$lossy_peer" listen "=$server:24903" "$count" 60 -- "$plain_peer" connect "$server:24903" "$count" 60
expect one-port-plain "a plain-socket client and a one-port listener did not exchange $count messages each way" \
  both_passed
expect one-port-plain "the client's peer is not the listener's own port" saw one-port-plain.client "$server:24903"
expect one-port-plain "the plain client took stray zero-headed datagrams" no_strays one-port-plain.client

# Two clients behind the one router share its address: the listener tells them apart by port.
pair two-clients "$lossy_peer" listen "=$server:24905" "$count" 60 2 -- \
  "$lossy_peer" connect "$server:24905" "$count" 60 -- "$plain_peer" connect "$server:24905" "$count" 60
expect two-clients "a one-port listener did not exchange $count messages each way with each of two clients" \
  both_passed
expect two-clients "the listener did not see two ports of the router" \
  [ "$(grep -Ec "^listen: conn with $behind_router\$" "$work/two-clients.server")" = 2 ]

# A one-port listener on every address of the server answers each client from the address that
# client reached: from the server's first address, its default, the router would drop what goes
# to the client that reached the second.
second=10.77.2.3
pair two-addresses "$lossy_peer" listen "=:24906" "$count" 60 2 -- \
  "$lossy_peer" connect "$server:24906" "$count" 60 -- "$lossy_peer" connect "$second:24906" "$count" 60
expect two-addresses "a one-port listener on every address did not exchange $count messages each way with a client of each address" \
  both_passed
expect two-addresses "the first client's peer is not the address it reached" saw two-addresses.client "$server:24906"
expect two-addresses "the second client's peer is not the address it reached" saw two-addresses.client2 "$second:24906"

# A listener of the default mode accepts (it saw the connect packet from the router) and answers
# from a fresh port, which the router drops: the client is still connecting when it gives up
# after 5 s.
pair default "$lossy_peer" listen "$server:24904" "$count" 60 -- "$lossy_peer" connect "$server:24904" "$count" 5
expect default "the client of a listener of the default mode did not fail to connect" never_connected default.client
expect default "the default listener did not accept the client's connect packet" saw default.server "$behind_router"

if [ "$failures" != 0 ]; then
  echo "router_network: $failures check(s) failed"
  exit 1
fi
echo "router_network: all cases passed"
