#!/usr/bin/env bash
# The lossy network test: lossy_peer listens on one host of a two-host network made by netns.sh
# and connects from the other; each side sends COUNT messages and must receive the other's COUNT
# exactly once, in order, byte for byte. Both sides run with the recommended file for the internet
# (examples/internet.cfg, through ZANVO_CONFIG). Two networks, one after the other:
#   lossy: 20% of the UDP datagrams lost each way, 5% duplicated, every frame delayed 5±3 ms;
#          20,000 messages each way;
#   harsh: 40% lost, 10% duplicated, 50±50 ms of delay (so datagrams overtake each other);
#          2,000 messages each way.
#   lossy_network.sh PEER_PROGRAM [COUNT] [HARSH_COUNT]
# Exits 77 (a skip), saying why, where this machine cannot make the namespaces.
set -uo pipefail

peer=$1
count=${2:-20000}
harsh_count=${3:-2000}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/netns.sh"

check=$(netns_check)
status=$?
if [ "$status" != 0 ]; then
  echo "$check"
  exit 77
fi

# One state directory per run: the namespaces are named after it, so runs never collide.
work=$(mktemp -d "${TMPDIR:-/tmp}/lossy$$-XXXXXX")
networks=()
cleanup() {
  for dir in "${networks[@]}"; do lossy_down "$dir"; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The default window of 16 with a one-second resend would take an hour here.
export ZANVO_CONFIG=$here/../../examples/internet.cfg
[ -r "$ZANVO_CONFIG" ] || { echo "lossy_network: no $ZANVO_CONFIG"; exit 1; }

# run NAME COUNT SECONDS NETWORK_OPTIONS...: one exchange over a fresh network.
run() {
  local name=$1 messages=$2 seconds=$3 dir listen_pid listen_status connect_status
  shift 3
  dir=$(mktemp -d "$work/$name-XXXX")
  networks+=("$dir")
  lossy_up "$dir" "$@" || { echo "lossy_network: could not make the $name network"; return 1; }
  local address=10.77.0.2:24900
  lossy_exec "$dir" 1 "$peer" listen "$address" "$messages" "$seconds" >"$dir/listen.log" 2>&1 &
  listen_pid=$!
  sleep 0.3
  lossy_exec "$dir" 0 "$peer" connect "$address" "$messages" "$seconds" >"$dir/connect.log" 2>&1
  connect_status=$?
  wait "$listen_pid"
  listen_status=$?
  sed "s/^/$name: /" "$dir/listen.log" "$dir/connect.log"
  lossy_down "$dir"
  [ "$listen_status" -eq 0 ] && [ "$connect_status" -eq 0 ]
}

start=$SECONDS
run lossy "$count" 240 --loss 20 --dup 5 --delay 5 --jitter 3 || exit 1
echo "lossy network done in $((SECONDS - start)) s"
start=$SECONDS
# 30 s of answering after the exchange: 30 tries of a last resend and its ack miss about once in
# 10^6 at this loss.
LOSSY_PEER_LINGER=30 run harsh "$harsh_count" 240 --loss 40 --dup 10 --delay 50 --jitter 50 || exit 1
echo "harsh network done in $((SECONDS - start)) s"
