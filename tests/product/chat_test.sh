#!/usr/bin/env bash
# Two zanvo-chat processes on 127.0.0.1 driven through pipes: lines typed on each side arrive on
# the other with the sender's address, a line longer than the largest message arrives in pieces,
# end of input closes the connecting side and Ctrl-C the listening side, both exiting 0. With
# --one-port the listener is a one-port listener: the client's peer is the listening port itself;
# without, the listener answers from a port of the conn's own.
# Usage: chat_test.sh ZANVO_CHAT PORT [--one-port]
set -euo pipefail
chat=$1
port=$2
mode=${3:-}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "chat_test: FAILED: $*" >&2
  for f in "$work"/*_out "$work"/*_err; do echo "--- $(basename "$f")" >&2; head -c 2000 "$f" >&2; done
  exit 1
}

# wait_for FILE FIXED_TEXT: waits up to 10 s for the text to show in the file.
wait_for() {
  for _ in $(seq 100); do
    grep -qF -- "$2" "$1" && return 0
    sleep 0.1
  done
  fail "no \"$2\" in $(basename "$1") within 10 s"
}

# await_exit PID: waits up to 10 s for the process to end; its exit status goes to $status.
status=
await_exit() {
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$1" 2>/dev/null && fail "process $1 still running after 10 s"
  status=0
  wait "$1" || status=$?
}

mkfifo "$work/a_in" "$work/b_in"
# shellcheck disable=SC2086 # no mode is no argument
"$chat" listen $mode "127.0.0.1:$port" <"$work/a_in" >"$work/a_out" 2>"$work/a_err" &
a=$!
pids+=("$a")
exec 3>"$work/a_in"
wait_for "$work/a_err" "listening"

"$chat" connect "127.0.0.1:$port" <"$work/b_in" >"$work/b_out" 2>"$work/b_err" &
b=$!
pids+=("$b")
exec 4>"$work/b_in"
wait_for "$work/b_err" "connected to"
wait_for "$work/a_err" "joined"

# Each side knows the other by the address the library reports for its conn.
b_address=$(sed -n 's/^zanvo-chat: \(127\.0\.0\.1:[0-9]*\) joined$/\1/p' "$work/a_err")
a_address=$(sed -n 's/^zanvo-chat: connected to .* (peer \(127\.0\.0\.1:[0-9]*\))$/\1/p' "$work/b_err")
[ -n "$b_address" ] || fail "the listener names no client address"
[ -n "$a_address" ] || fail "the client names no peer address"
if [ "$mode" = --one-port ]; then
  grep -qxF "zanvo-chat: listening on 127.0.0.1:$port, one port for every peer" "$work/a_err" ||
    fail "the listener does not say it is one-port"
  [ "$a_address" = "127.0.0.1:$port" ] || fail "a one-port listener answered from $a_address"
else
  [ "$a_address" != "127.0.0.1:$port" ] || fail "the listener answered from its listening port"
fi

printf 'hello from b\nsecond line\n\n' >&4
wait_for "$work/a_out" "[$b_address] second line"
[ "$(cat "$work/a_out")" = "$(printf '[%s] hello from b\n[%s] second line' "$b_address" "$b_address")" ] ||
  fail "the listener printed other lines than the two sent, in order"

echo "hi from a" >&3
wait_for "$work/b_out" "[$a_address] hi from a"

# 20000 characters: one message of the largest size (16380) and one of the rest.
long=$(head -c 20000 /dev/zero | tr '\0' 'x')
echo "$long" >&3
wait_for "$work/b_out" "[$a_address] $(head -c 3620 /dev/zero | tr '\0' 'x')"
lengths=$(sed -n "s/^\[$a_address\] \(xx*\)$/\1/p" "$work/b_out" | awk '{ print length($0) }' | tr '\n' ' ')
[ "$lengths" = "16380 3620 " ] || fail "the long line arrived as pieces of $lengths"

# End of input on the client: its last line still arrives, then it closes and exits 0.
printf 'last words' >&4
exec 4>&-
await_exit "$b"
[ "$status" = 0 ] || fail "the client did not exit 0 at end of input"
grep -qF "zanvo-chat: closed" "$work/b_err" || fail "the client did not report closing"
wait_for "$work/a_out" "[$b_address] last words"

# Ctrl-C on the listener: it closes and exits 0 while its input is still open.
kill -INT "$a"
await_exit "$a"
[ "$status" = 0 ] || fail "the listener did not exit 0 on SIGINT"
grep -qF "zanvo-chat: closed" "$work/a_err" || fail "the listener did not report closing"
exec 3>&-
echo "chat_test: ok"
