#!/usr/bin/env bash
# The README's one-process example is examples/local_server.cpp word for word, and that program,
# a listener and a client over Local Host in one process, gets all three of its messages echoed
# and then tells that the client has gone.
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
echo "readme_local_server_test: ok"
