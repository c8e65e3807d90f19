#!/usr/bin/env bash
# zanvo-bench on a short count: the CSV table has one row per workload and driver with positive
# figures, each median within its fastest and slowest repeat; the text table has the same rows and
# a header that says what the floor is and which way is better; every cell a run leaves out is
# told before the run, with the reason (a default run leaves out only idle-tick on Local Host); a
# size beyond Local Host's limit leaves those rows out and keeps the UDP ones; a bad option is
# refused. --settings reports the settings of the file ZANVO_CONFIG names, read off what the
# library does, within a few seconds whatever the rates; the built-in ones when ZANVO_CONFIG is not
# set; and fails, naming the file, when ZANVO_CONFIG names nothing readable (init fails then).
# Usage: bench_test.sh ZANVO_BENCH
set -euo pipefail
bench=$1
fail() {
  echo "bench_test: FAILED: $*" >&2
  exit 1
}

notes="${TMPDIR:-/tmp}/bench_test_err.$$"
csv=$(timeout 120 "$bench" --count 300 --repeats 3 --csv 2>"$notes") || fail "the CSV run failed"
echo "$csv"
[ "$(grep -c . "$notes")" = 1 ] && grep -qx "zanvo-bench: not run: idle-tick runs on UDP only, not on Local Host" "$notes" ||
  fail "a default run left out [$(cat "$notes")], not idle-tick on Local Host alone, with its reason"
[ "$(echo "$csv" | head -n 1)" = "workload,driver,size,count,repeats,zanvo_ns_median,zanvo_ns_min,zanvo_ns_max,floor_ns_median,floor_ns_min,floor_ns_max,ratio_median,ratio_min,ratio_max" ] ||
  fail "unexpected CSV header"
rows=$(echo "$csv" | tail -n +2 | cut -d, -f1,2 | tr '\n' ' ')
expected="datagram,Local Host stream,Local Host round-trip,Local Host datagram,UDP stream,UDP round-trip,UDP idle-tick,UDP "
[ "$rows" = "$expected" ] || fail "rows are [$rows]"
# Each ratio is one repeat's zanvo / floor: the ratios' range lies within the quotients of the
# extremes of the two sides, give or take the rounding of the printed figures (0.05 ns in a floor
# of a few nanoseconds is over half a percent).
echo "$csv" | tail -n +2 | awk -F, '
  $3 != 64 || $4 != 300 || $5 != 3 || $7 <= 0 || $10 <= 0 || $13 <= 0 { bad = 1 }
  $7 > $6 || $6 > $8 || $10 > $9 || $9 > $11 || $13 > $12 || $12 > $14 { bad = 1 }
  $13 < $7 / $11 * 0.98 - 0.01 || $14 > $8 / $10 * 1.02 + 0.01 { bad = 1 }
  END { exit bad }' || fail "a row has wrong options, a figure that is not positive, or medians or ratios out of their range"

text=$(timeout 120 "$bench" --count 200 --driver 9 --workload stream) || fail "the text run failed"
echo "$text"
spread='[0-9.]+ \([0-9.]+-[0-9.]+\)'
echo "$text" | grep -Eq "^stream +Local Host +$spread +$spread +$spread\$" || fail "no stream row in the text table"
echo "$text" | grep -q "5 repeats" || fail "the header does not give the repeats"
echo "$text" | grep -q "lower is better" || fail "the header does not say which way is better"
echo "$text" | grep -q "The floor is plain code" || fail "the header does not say what the floor is"
[ "$(echo "$text" | grep -Ec "^[a-z-]+ +(Local Host|UDP) ")" = 1 ] || fail "--driver and --workload did not select one row"

big=$(timeout 120 "$bench" --count 100 --repeats 1 --size 1000 --csv 2>"$notes") ||
  fail "the 1000-byte run failed"
grep -qx "zanvo-bench: not run: --size 1000 is more than datagram on Local Host carries (512 bytes)" "$notes" ||
  fail "no notice of the rows left out"
rm -f "$notes"
[ "$(echo "$big" | tail -n +2 | cut -d, -f2 | sort -u)" = "UDP" ] || fail "1000 bytes should run on UDP only"

# --settings opens a UDP channel on the default port, which other work may hold: it runs in a
# network namespace of its own, and where none can be made that part is skipped.
isolate=(bash "$(dirname "$0")/../network/netns.sh" isolate)
# A rate is read off the gap between two resends: a busy machine can only stretch it (the pump
# runs late), never shorten it, so a rate is held to its lower bound closely and the upper one
# loosely (up to twice the rate).
settings() { ZANVO_CONFIG=$1 timeout 60 "${isolate[@]}" "$bench" --settings; }
built_in() { env -u ZANVO_CONFIG timeout 60 "${isolate[@]}" "$bench" --settings; }
if "${isolate[@]}" true >/dev/null 2>&1; then
  config=$(mktemp "${TMPDIR:-/tmp}/bench_test_cfg.XXXXXX")
  printf '[localhost]\nconn_outqueue_size=32\nconn_inqueue_size=64\nconn_resend_rate=300\nconn_resend_adaptive=yes\n[internet]\ndisable=yes\n' >"$config"
  report=$(settings "$config") || fail "--settings failed"
  rm -f "$config"
  echo "$report"
  echo "$report" | grep -qx "Source: the file $config, named by ZANVO_CONFIG" || fail "no source line for the file"
  echo "$report" | grep -Eq "^Local Host +out queue 32, in queue 64, resend rate about (2[7-9][0-9]|[3-5][0-9][0-9]) ms, adaptive resends on$" ||
    fail "the Local Host settings of the file are not reported"
  echo "$report" | grep -Eq "^UDP +disabled" || fail "the UDP driver's disable is not reported"
  status=0
  settings "$config" >"$config.out" 2>"$config.err" || status=$?
  [ "$status" = 1 ] && [ ! -s "$config.out" ] ||
    fail "--settings with a missing file: exit $status, not 1 with nothing on standard output"
  grep -qx "zanvo-bench: zanvo_init gave 2: ZANVO_CONFIG names $config, which is no regular file that can be read" "$config.err" ||
    fail "a missing file is not named: [$(cat "$config.err")]"
  rm -f "$config.out" "$config.err"
  # The longest rate the file can give answers as soon as the shortest: the watch is bounded.
  printf '[localhost]\nconn_resend_rate=3600000\n[internet]\nconn_resend_rate=3600000\nconn_resend_adaptive=yes\n' >"$config"
  report=$(ZANVO_CONFIG=$config timeout 20 "${isolate[@]}" "$bench" --settings) ||
    fail "--settings with an hour's resend rate did not answer within 20 s"
  rm -f "$config"
  echo "$report"
  echo "$report" | grep -Eq "^Local Host +out queue 16, in queue 16, resend rate more than [0-9]+ ms, adaptive resends off$" ||
    fail "a fixed rate beyond the watch is not reported as more than it"
  echo "$report" | grep -Eq "^UDP +out queue 16, in queue 16, resend rate more than [0-9]+ ms, adaptive resends on$" ||
    fail "adaptive resends are not told under a rate beyond the watch"
  report=$(built_in) || fail "--settings without ZANVO_CONFIG failed"
  echo "$report"
  echo "$report" | grep -qx "Source: built-in (ZANVO_CONFIG is not set)" ||
    fail "the built-in source is not reported"
  echo "$report" | grep -Eq "^Local Host +out queue 16, in queue 16, resend rate about (9[0-9][0-9]|1[0-9][0-9][0-9]) ms, adaptive resends off$" ||
    fail "the built-in Local Host settings are not reported"
  echo "$report" | grep -Eq "^UDP +out queue 16, in queue 16, .*adaptive resends off$" ||
    fail "the built-in UDP settings are not reported"
  echo "$report" | grep -q "^UDP port    :24785 " || fail "the default port is not reported"
else
  echo "bench_test: --settings not checked: no network namespace of its own"
fi

status=0
"$bench" --driver 4 >/dev/null 2>&1 || status=$?
[ "$status" = 2 ] || fail "--driver 4 gave $status, not 2"
echo "bench_test: ok"
