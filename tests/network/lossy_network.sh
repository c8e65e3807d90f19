#!/usr/bin/env bash
# The lossy network test: lossy_peer listens in one network namespace and connects from another,
# over a link made by lossnet.sh that drops 20% of the UDP datagrams each way, duplicates 5%, and
# delays every frame 5±3 ms where the machine can (vde); 20,000 messages go each way.
#   lossy_network.sh PEER_PROGRAM [COUNT]
# lossnet.sh is looked for in shared/tools/ beside the repository (or beside one of its parent
# folders). Exits 77 (a skip) when it is missing or `lossnet.sh check` says this machine cannot
# run it.
set -uo pipefail

peer=$1
count=${2:-20000}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

lossnet=
dir=$repo
for _ in 1 2 3; do
  dir=$(dirname "$dir")
  if [ -x "$dir/shared/tools/lossnet.sh" ]; then
    lossnet=$dir/shared/tools/lossnet.sh
    break
  fi
done
if [ -z "$lossnet" ]; then
  echo "skipped: no shared/tools/lossnet.sh beside the repository"
  exit 77
fi
if ! check=$("$lossnet" check 2>&1); then
  echo "skipped: this machine cannot run lossnet.sh:"
  echo "$check"
  exit 77
fi
echo "$check"

work=$(mktemp -d)
cleanup() {
  "$lossnet" down >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

"$lossnet" up --hosts 2 --loss 20 --dup 5 --delay 5 --jitter 3 || exit 1
cat /tmp/lossnet/settings

# A lossy link wants many packets in flight and quick resends: at 20% loss each way a round trip
# fails one time in three, and the default window of 16 with a one-second resend would take an
# hour for 20,000 messages.
cat >"$work/zanvo.cfg" <<'CFG'
[internet]
conn_outqueue_size = 256
conn_inqueue_size = 256
conn_resend_rate = 40
CFG
export ZANVO_TEST_CONFIG_DIR=$work

address=10.77.0.2:24900
"$lossnet" exec 1 "$peer" listen "$address" "$count" 600 >"$work/listen.log" 2>&1 &
listen_pid=$!
sleep 0.3
"$lossnet" exec 0 "$peer" connect "$address" "$count" 600 >"$work/connect.log" 2>&1
connect_status=$?
wait "$listen_pid"
listen_status=$?
cat "$work/listen.log" "$work/connect.log"
[ "$listen_status" -eq 0 ] && [ "$connect_status" -eq 0 ]
