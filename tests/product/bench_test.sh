#!/usr/bin/env bash
# zanvo-bench on a short count: the CSV table has one row per workload and driver with positive
# figures and ratio = zanvo / floor; the text table has the same rows; a size beyond Local Host's
# limit skips those rows and keeps the UDP ones; a bad option is refused.
# Usage: bench_test.sh ZANVO_BENCH
set -euo pipefail
bench=$1
fail() {
  echo "bench_test: FAILED: $*" >&2
  exit 1
}

csv=$(timeout 120 "$bench" --count 300 --csv) || fail "the CSV run failed"
echo "$csv"
[ "$(echo "$csv" | head -n 1)" = "workload,driver,size,count,zanvo_ns_per_message,floor_ns_per_message,ratio" ] ||
  fail "unexpected CSV header"
rows=$(echo "$csv" | tail -n +2 | cut -d, -f1,2 | tr '\n' ' ')
expected="datagram,Local Host stream,Local Host round-trip,Local Host datagram,UDP stream,UDP round-trip,UDP idle-tick,UDP "
[ "$rows" = "$expected" ] || fail "rows are [$rows]"
echo "$csv" | tail -n +2 | awk -F, '
  $3 != 64 || $4 != 300 || $5 <= 0 || $6 <= 0 { bad = 1 }
  { r = $5 / $6; if (r < $7 * 0.995 - 0.01 || r > $7 * 1.005 + 0.01) bad = 1 }
  END { exit bad }' || fail "a row has wrong options, a figure that is not positive, or a wrong ratio"

text=$(timeout 120 "$bench" --count 200 --driver 9 --workload stream) || fail "the text run failed"
echo "$text"
echo "$text" | grep -Eq '^stream +Local Host +[0-9.]+ +[0-9.]+ +[0-9.]+$' || fail "no stream row in the text table"
[ "$(echo "$text" | grep -c 'Local Host')" = 1 ] || fail "--driver and --workload did not select one row"

big=$(timeout 120 "$bench" --count 100 --size 1000 --csv 2>"${TMPDIR:-/tmp}/bench_test_err.$$") ||
  fail "the 1000-byte run failed"
grep -q "carries at most 512 bytes; skipped" "${TMPDIR:-/tmp}/bench_test_err.$$" || fail "no skip notice"
rm -f "${TMPDIR:-/tmp}/bench_test_err.$$"
[ "$(echo "$big" | tail -n +2 | cut -d, -f2 | sort -u)" = "UDP" ] || fail "1000 bytes should run on UDP only"

status=0
"$bench" --driver 4 >/dev/null 2>&1 || status=$?
[ "$status" = 2 ] || fail "--driver 4 gave $status, not 2"
echo "bench_test: ok"
