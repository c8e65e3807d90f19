#!/usr/bin/env bash
# zanvo-settings FILE: prints every line of FILE that the reading passes over or refuses, with its
# number and why, then what a host gets from FILE; exits 0 for a clean file, 1 when something was
# passed over, 3 when the file cannot be read (at once, also for a FIFO nobody writes), 2 for a
# wrong command line; takes --help and --version like the other programs.
# Usage: settings_test.sh ZANVO_SETTINGS VERSION
set -euo pipefail
settings=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "settings_test: FAILED: $*" >&2
  exit 1
}
source "$(dirname "$0")/program_checks.sh"

check_help_version "$settings" zanvo-settings "$version"
check_wrong "$settings" "" "zanvo-settings: no FILE given"
check_wrong "$settings" "a.cfg b.cfg" "zanvo-settings: unexpected argument b.cfg (one FILE only)"
check_wrong "$settings" "--strict a.cfg" "zanvo-settings: unknown option --strict"

# run FILE: standard output in $work/out, the exit status in $status.
run() {
  status=0
  timeout 20 "$settings" "$1" >"$work/out" 2>"$work/err" || status=$?
}
expect_line() {
  grep -qxF -- "$1" "$work/out" || { cat "$work/out"; fail "no line [$1]"; }
}

# A file a host might write, with one fault of each kind; line numbers as the file has them.
cat >"$work/faults.cfg" <<'CFG'
# every fault a reader passes over
port=1
[conns]
conn_resend_rate = 5
conn_outqueue_size=1073741824
[internet]
port = 65536
conn_resend_adaptive = yes
conn_resend_rat = 100
conn_inqueue_size = 300
conn_timeout = 5000
[localhost] 
disable=1
[internet]
port=3
CFG
run "$work/faults.cfg"
[ "$status" = 1 ] || fail "a file with faults: exit $status, not 1"
range_rate="1 to 3600000 ms (20 to 3600000 with conn_resend_adaptive or conn_congestion_control on); 0 gives 1000"
range_queue="1 to 65536, raised to a power of two; 0 gives 1"
refused="refused: outside what the setting can mean, which keeps what it had"
expect_line "line 2: port = 1: a key line outside any section: ignored"
expect_line "line 4: [conns] conn_resend_rate = 5: $refused (for UDP; the setting takes $range_rate)"
expect_line "line 5: [conns] conn_outqueue_size = 1073741824: $refused (for UDP and Local Host; the setting takes $range_queue)"
expect_line "line 7: [internet] port = 65536: $refused (for UDP; the setting takes 1 to 65535; 0 keeps the port)"
expect_line "line 9: [internet] conn_resend_rat = 100: a key that no driver reads in this section: ignored"
expect_line "line 12: \"[localhost] \": not a section header (exactly [name] and the line end, nothing else, not even a blank): it ends the section before it"
expect_line "line 13: disable = 1: a key line outside any section: ignored"
expect_line "line 14: [internet]: a second section of this name: never read (the first one counts)"
[ "$(grep -c '^line ' "$work/out")" = 8 ] || { cat "$work/out"; fail "not 8 lines told"; }
# What stood around the faults still counts: the in queue of [internet], the rate of [conns] for
# Local Host (no adaptive resends there).
expect_line "What a host gets from $work/faults.cfg:"
expect_line "UDP         port 24785, forceport off, disable off, oneport off"
expect_line "UDP         out queue 16, in queue 512, resend rate 1000 ms, adaptive resends on"
expect_line "Local Host  disable off"
expect_line "UDP         keep-alive off, timeout 5000 ms, farewell off, congestion control off"
expect_line "Local Host  out queue 16, in queue 16, resend rate 5 ms, adaptive resends off"
expect_line "Local Host  keep-alive off, timeout off, farewell off, congestion control off"

# The recommended file is clean; a directory reads its zanvo.cfg.
mkdir "$work/dir"
cp "$(dirname "$0")/../../examples/internet.cfg" "$work/dir/zanvo.cfg"
run "$work/dir"
[ "$status" = 0 ] || { cat "$work/out"; fail "examples/internet.cfg: exit $status, not 0"; }
! grep -q '^line ' "$work/out" || fail "examples/internet.cfg has lines passed over"
expect_line "UDP         out queue 2048, in queue 2048, resend rate 1000 ms, adaptive resends on"
expect_line "UDP         keep-alive 500 ms, timeout 5000 ms, farewell on, congestion control on"
expect_line "Local Host  out queue 16, in queue 16, resend rate 1000 ms, adaptive resends off"

# What zanvo_init would fail on: exit 3 with the reason, at once also for a FIFO.
mkfifo "$work/fifo.cfg"
for name in missing.cfg fifo.cfg; do
  run "$work/$name"
  [ "$status" = 3 ] || fail "$name: exit $status, not 3"
  [ ! -s "$work/out" ] || fail "$name: wrote to standard output"
  grep -q "^zanvo-settings: $work/$name: .*; zanvo_init would give 2 (ZANVO_INIT_SETTINGS_UNREADABLE)$" "$work/err" ||
    fail "$name: said [$(cat "$work/err")]"
done
# The environment's ZANVO_CONFIG is not read first: the settings are the file's alone.
printf '[internet]\nport=4000\n' >"$work/other.cfg"
status=0
ZANVO_CONFIG=$work/other.cfg timeout 20 "$settings" "$work/dir" >"$work/out" || status=$?
[ "$status" = 0 ] || fail "with ZANVO_CONFIG set: exit $status"
expect_line "UDP         port 24785, forceport off, disable off, oneport off"
echo "settings_test: ok"
