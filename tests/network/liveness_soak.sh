#!/usr/bin/env bash
# The liveness soak, a long run outside the test command: 64 conns between two hosts of netns.sh's
# lossy network, 2% of the datagrams lost each way and 40 ms of delay each way (80 ms round
# trips), for MINUTES minutes (10 by default), both ends with examples/internet.cfg (keep-alive
# 500 ms, timeout 5 s). Each conn talks (a message per 100 ms) and pauses (up to 20 s) by turns;
# no conn may be lost while its peer lives, and every message arrives once, in order.
#   liveness_soak.sh LIVENESS_PEER [MINUTES]
# Needs root; exits 77 (a skip) where netns.sh cannot make the network.
set -uo pipefail
peer=$1
minutes=${2:-10}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/netns.sh"
why=$(netns_check) || { echo "$why"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/soak$$-XXXXXX")
trap 'lossy_down "$work"; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
lossy_up "$work" --loss 2 --delay 40 || exit 1
export ZANVO_CONFIG=$here/../../examples/internet.cfg
seconds=$((minutes * 60))
lossy_exec "$work" 1 "$peer" soak-listen 10.77.0.2:24960 64 "$seconds" &
listener=$!
sleep 0.3
lossy_exec "$work" 0 "$peer" soak-connect 10.77.0.2:24960 64 "$seconds"
client=$?
wait "$listener"
listen=$?
[ "$client" = 0 ] && [ "$listen" = 0 ] && { echo "liveness_soak: passed"; exit 0; }
echo "liveness_soak: failed (listener $listen, client $client)"
exit 1
