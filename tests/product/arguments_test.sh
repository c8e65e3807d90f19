#!/usr/bin/env bash
# The command lines of zanvo-demo, zanvo-chat, zanvo-bench and zanvo-local-server: a wrong argument,
# or a combination the program cannot run, exits 2 before it starts with one message that names
# it and says why; --opt=value works as --opt value; --help prints the usage on standard output
# and exits 0; --version prints "PROGRAM VERSION"; the chat says the address it listens on. Binds
# the default port: run it in a network namespace of its own.
# Usage: arguments_test.sh ZANVO_DEMO ZANVO_CHAT ZANVO_BENCH ZANVO_LOCAL_SERVER VERSION
set -euo pipefail
demo=$1
chat=$2
bench=$3
local_server=$4
version=$5
work=$(mktemp -d)
chat_listener=
cleanup() {
  [ -n "$chat_listener" ] && kill -KILL "$chat_listener" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "arguments_test: FAILED: $*" >&2
  exit 1
}
source "$(dirname "$0")/program_checks.sh"
declare -A program=([demo]=$demo [chat]=$chat [bench]=$bench [local-server]=$local_server)

# TOOL|ARGUMENTS|FIRST LINE OF STANDARD ERROR (exit 2, nothing on standard output)
wrong_cases=(
  "demo|--count -5|zanvo-demo: --count must be 1 to 100000 (got -5)"
  "demo|--count=-5|zanvo-demo: --count must be 1 to 100000 (got -5)"
  "demo|--count 100001|zanvo-demo: --count must be 1 to 100000 (got 100001)"
  "demo|--port=70000|zanvo-demo: --port must be 1 to 65535 (got 70000)"
  "demo|--port 12ab|zanvo-demo: --port must be 1 to 65535 (got 12ab)"
  "demo|--port=|zanvo-demo: --port must be 1 to 65535 (got nothing)"
  "demo|--count|zanvo-demo: --count needs a value"
  "demo|--colour|zanvo-demo: unknown option --colour"
  "demo|--help=yes|zanvo-demo: --help takes no value (got --help=yes)"
  "demo|extra|zanvo-demo: unexpected argument extra (the demo takes options only)"
  "demo|--one-port=yes|zanvo-demo: --one-port takes no value (got --one-port=yes)"
  "chat||zanvo-chat: a command is missing: listen or connect"
  "chat|talk|zanvo-chat: unknown command talk (listen or connect)"
  "chat|connect|zanvo-chat: connect needs the ADDRESS of a listener"
  "chat|listen :5000 more|zanvo-chat: unexpected argument more (listen takes one BINDING at most)"
  "chat|--port 1|zanvo-chat: unknown option --port"
  "chat|listen --one-port=1|zanvo-chat: --one-port takes no value (got --one-port=1)"
  "chat|connect 127.0.0.1 --one-port|zanvo-chat: --one-port goes with listen only (a client needs nothing new)"
  "bench|--driver 4|zanvo-bench: --driver must be 3 (UDP), 9 (Local Host) or all (got 4)"
  "bench|--driver=udp|zanvo-bench: --driver must be 3 (UDP), 9 (Local Host) or all (got udp)"
  "bench|--workload=stram|zanvo-bench: --workload must be one of datagram, stream, round-trip, idle-tick (got stram)"
  "bench|--repeats 0|zanvo-bench: --repeats must be 1 to 1000 (got 0)"
  "bench|--size=65508|zanvo-bench: --size must be 1 to 65507 (got 65508)"
  "bench|--csv=yes|zanvo-bench: --csv takes no value (got --csv=yes)"
  # Combinations the bench cannot run, refused before the first cell.
  "bench|--size 1000 --driver 9 --workload stream|zanvo-bench: --size 1000 is more than stream on Local Host carries (508 bytes)"
  "bench|--size 600 --driver 9|zanvo-bench: nothing to run: --size 600 is more than datagram on Local Host carries (512 bytes); --size 600 is more than stream on Local Host carries (508 bytes); --size 600 is more than round-trip on Local Host carries (508 bytes); idle-tick runs on UDP only, not on Local Host (--driver 9)"
  "bench|--driver 9 --workload idle-tick|zanvo-bench: idle-tick runs on UDP only, not on Local Host (--driver 9)"
  "bench|--size 20000 --workload stream|zanvo-bench: nothing to run: --size 20000 is more than stream on Local Host carries (508 bytes); --size 20000 is more than stream on UDP carries (16380 bytes)"
  "bench|--lossy send|zanvo-bench: --lossy needs --address A.B.C.D:PORT"
  "bench|--lossy receive --address 127.0.0.1:9 --size 11|zanvo-bench: --lossy needs --size 12 to 16380 (got 11)"
  "bench|--lossy send --address 127.0.0.1:9 --workload stream|zanvo-bench: --workload goes with the table, not with --lossy"
  "bench|--seconds 5|zanvo-bench: --seconds goes with --lossy only"
  "bench|--address 127.0.0.1:9 --csv|zanvo-bench: --address goes with --lossy only"
  "bench|--settings --driver 3|zanvo-bench: --settings takes no other option (got --driver)"
  "local-server|--port 5|zanvo-local-server: unexpected argument --port (it takes none)"
)
for case in "${wrong_cases[@]}"; do
  IFS='|' read -r tool arguments expected <<<"$case"
  check_wrong "${program[$tool]}" "$arguments" "$expected"
done
status=0
ZANVO_DEMO_PORT=0 "$demo" >/dev/null 2>"$work/err" || status=$?
[ "$status" = 2 ] && grep -qxF "zanvo-demo: ZANVO_DEMO_PORT must be 1 to 65535 (got 0)" "$work/err" ||
  fail "a wrong ZANVO_DEMO_PORT is not named"

for tool in demo chat bench local-server; do
  check_help_version "${program[$tool]}" "zanvo-$tool" "$version"
done

# --opt=value is taken as --opt value.
"$demo" --port=24916 --count=3 >"$work/out" 2>&1 || { cat "$work/out"; fail "the demo refused --port=24916 --count=3"; }
grep -q "^\[listener\] listening on 127.0.0.1:24916$" "$work/out" || fail "the demo did not take --port=24916"
grep -q "^summary: 3 messages," "$work/out" || fail "the demo did not take --count=3"
csv=$("$bench" --count=50 --repeats=2 --driver=9 --workload=datagram --size=32 --csv) || fail "the bench refused --opt=value"
[ "$(echo "$csv" | tail -n +2 | cut -d, -f1-5)" = "datagram,Local Host,32,50,2" ] || fail "the bench read [$csv]"

# The chat says where it listens: the address and port as the driver writes them.
source "$(dirname "$0")/chat_listener.sh"
for case in "|:24785 (port 24785 of every local address)" "127.0.0.1|127.0.0.1:24785" \
  "127.0.0.1:24917|127.0.0.1:24917" ":24918|:24918 (port 24918 of every local address)" \
  "--one-port :24918|:24918 (port 24918 of every local address), one port for every peer"; do
  IFS='|' read -r binding expected <<<"$case"
  rm -f "$work"/listener_*
  start_chat_listener "$chat" "$binding" "$work" || fail "the chat did not listen at \"$binding\""
  grep -qxF "zanvo-chat: listening on $expected" "$work/listener_err.txt" ||
    fail "listening at \"$binding\" said [$(cat "$work/listener_err.txt")], not [zanvo-chat: listening on $expected]"
  exec 3>&-
  wait "$chat_listener" || fail "the chat did not exit 0 at the end of its input"
  chat_listener=
done
echo "arguments_test: ok (${#wrong_cases[@]} wrong command lines named)"
