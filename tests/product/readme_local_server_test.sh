#!/usr/bin/env bash
# The README's one-process example is examples/local_server.cpp word for word, and that program,
# a listener and a client over Local Host in one process, gets all three of its messages echoed
# and then tells that the client has gone; with conn_farewell on, that it quit.
# Usage: readme_local_server_test.sh README EXAMPLE_SOURCE ZANVO_LOCAL_SERVER
set -euo pipefail
readme=$1
source=$2
program=$3
fail() {
  echo "readme_local_server_test: FAILED: $*" >&2
  exit 1
}

sed -n '/^```cpp$/,/^```$/p' "$readme" | sed '1d;$d' | diff - "$source" >&2 ||
  fail "the README's C++ example differs from $source"
output=$(timeout 30 "$program") || fail "the example exited $?"
expected=$'echo: hello\necho: move 3 4\necho: bye\nserver: the player is lost'
[ "$output" = "$expected" ] || fail "the example printed: $output"
# With conn_farewell on for Local Host the server learns of the quit from the library.
config=$(mktemp)
trap 'rm -f "$config"' EXIT
printf '[localhost]\nconn_farewell = yes\n' >"$config"
output=$(ZANVO_CONFIG=$config timeout 30 "$program") || fail "the example exited $? with farewell on"
expected=$'echo: hello\necho: move 3 4\necho: bye\nserver: the player quit'
[ "$output" = "$expected" ] || fail "with farewell on the example printed: $output"
echo "readme_local_server_test: ok"
