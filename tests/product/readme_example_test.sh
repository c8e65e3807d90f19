#!/usr/bin/env bash
# The C example of the README, compiled as it stands and run against a chat listener on the
# default port: it must connect, deliver its message and exit 0.
# Usage: readme_example_test.sh README ZANVO_CHAT INCLUDE_DIR LIBRARY_DIR [SANITIZERS]
set -euo pipefail
readme=$1
chat=$2
include=$3
libdir=$4
flags=()
[ -n "${5:-}" ] && flags=("-fsanitize=$5") # a sanitized library needs a sanitized host
work=$(mktemp -d)
chat_listener=
cleanup() {
  [ -n "$chat_listener" ] && kill -KILL "$chat_listener" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "readme_example_test: FAILED: $*" >&2
  cat "$work"/*.txt >&2 2>/dev/null || true
  exit 1
}

sed -n '/^```c$/,/^```$/p' "$readme" | sed '1d;$d' >"$work/host.c"
[ -s "$work/host.c" ] || fail "the README has no C example"
cc -std=c99 -Wall -Wextra -Wpedantic -Werror "${flags[@]}" -I"$include" "$work/host.c" -o "$work/host" \
  -L"$libdir" -lzanvo -Wl,-rpath,"$libdir" 2>"$work/compile.txt" || fail "the example does not compile"

source "$(dirname "$0")/chat_listener.sh"
start_chat_listener "$chat" "127.0.0.1" "$work" || fail "the chat listener did not start"

status=0
timeout 30 "$work/host" >"$work/host_out.txt" 2>&1 || status=$?
[ "$status" = 0 ] || fail "the example exited $status"
grep -q "^delivered to 127\.0\.0\.1:[0-9]*$" "$work/host_out.txt" || fail "the example did not report delivery"
grep -qF "] hello, zanvo" "$work/listener_out.txt" || fail "the listener did not print the message"
echo "readme_example_test: ok"
