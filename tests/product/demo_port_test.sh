#!/usr/bin/env bash
# The demo on a port that another process holds: it must fail at once, exit non-zero and say that
# the port is in use and how to choose another.
# Usage: demo_port_test.sh ZANVO_DEMO ZANVO_CHAT PORT
set -euo pipefail
demo=$1
chat=$2
port=$3
work=$(mktemp -d)
chat_listener=
cleanup() {
  [ -n "$chat_listener" ] && kill -KILL "$chat_listener" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A chat listener holds the port for the length of the test (its input never ends).
source "$(dirname "$0")/chat_listener.sh"
start_chat_listener "$chat" "127.0.0.1:$port" "$work" ||
  { echo "demo_port_test: the holder did not start" >&2; exit 1; }

status=0
timeout 20 "$demo" --port "$port" >"$work/out" 2>"$work/err" || status=$?
cat "$work/out" "$work/err"
[ "$status" = 1 ] || { echo "demo_port_test: FAILED: exit status $status, not 1" >&2; exit 1; }
grep -q "port is in use" "$work/err" && grep -q -- "--port" "$work/err" ||
  { echo "demo_port_test: FAILED: no clear message about the port" >&2; exit 1; }
echo "demo_port_test: ok"
