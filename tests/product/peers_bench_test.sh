#!/usr/bin/env bash
# peers_bench on a few peers and two rounds: every row has the library's figures, the floor's where
# it has one, and ratios with their range; neither the library nor the floor has a note (a note of
# ENet is about ENet); wrong arguments are named and refused.
# Usage: peers_bench_test.sh PEERS_BENCH
set -euo pipefail
bench=$1
fail() {
  echo "peers_bench_test: FAILED: $*" >&2
  exit 1
}

out=$(timeout 120 "$bench" --rounds 2 20) || fail "the run failed"
echo "$out"
echo "$out" | grep -q "medians of 2 rounds" || fail "the header does not give the rounds"
figure='[0-9]+\.[0-9]+'
range="$figure"'x \('"$figure"'-'"$figure"'\)'
for row in "idle tick" "busy tick"; do
  echo "$out" | grep -Eq "^$row +20 +$figure +[-0-9.]+ +$figure +[-x0-9.() ]+ +$range\$" ||
    fail "no $row row with the library's, the floor's figures and a ratio range"
done
echo "$out" | grep -Eq "^accept, last 100 +20 +$figure " || fail "no accept row"
echo "$out" | grep -Eq "^  last/first accepts +20 +$figure""x" || fail "no accept ratio"
! echo "$out" | grep -Eq "note \((zanvo|floor)\)" || fail "the library or the floor has a note"

for args in "--rounds 0 20|--rounds '0' is not a number" "--rounds|--rounds needs a number" \
  "20 abc|peer count 'abc' is not a number"; do
  status=0
  # shellcheck disable=SC2086
  message=$("$bench" ${args%%|*} 2>&1 >/dev/null) || status=$?
  [ "$status" = 2 ] || fail "'${args%%|*}' gave $status, not 2"
  [[ "$message" == *"${args#*|}"* ]] || fail "'${args%%|*}' said: $message"
done
echo "peers_bench_test: ok"
