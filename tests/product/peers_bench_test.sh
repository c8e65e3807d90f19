#!/usr/bin/env bash
# peers_bench on a few peers and two rounds, the clients split over three processes: every row has
# the one-port listener's and today's figures, the floor's where it has one, and ratios with their
# range; the round trip of one conn has both modes and their ratio; neither mode of the library nor
# the floor has a note (a note of ENet is about ENet); wrong arguments are named and refused.
# Usage: peers_bench_test.sh PEERS_BENCH
set -euo pipefail
bench=$1
fail() {
  echo "peers_bench_test: FAILED: $*" >&2
  exit 1
}

out=$(timeout 120 "$bench" --rounds 2 --per-process 8 20) || fail "the run failed"
echo "$out"
echo "$out" | grep -q "medians of 2 rounds" || fail "the header does not give the rounds"
figure='[0-9]+\.[0-9]+'
range="$figure"'x \('"$figure"'-'"$figure"'\)'
enet='[-0-9.]+'
for row in "idle tick" "busy tick"; do
  echo "$out" | grep -Eq "^$row +20 +$figure +$figure +$enet +$figure +$range +[-x0-9.() ]+ +$range\$" ||
    fail "no $row row with both modes', the floor's figures and ratio ranges"
done
echo "$out" | grep -Eq "^accept, last 100 +20 +$figure +$figure " || fail "no accept row"
echo "$out" | grep -Eq "^  last/first accepts +20 +$figure""x +$figure""x" || fail "no accept ratios"
echo "$out" | grep -Eq "^RSS bytes per peer +20 +[0-9]+ +[0-9]+ " || fail "no memory row"
echo "$out" | grep -Eq "^round trip, one conn +1 +$figure +$figure +- +- +- +- +$range\$" ||
  fail "no round trip of both modes with their ratio"
! echo "$out" | grep -Eq "note \((one-port|today|floor)\)" || fail "the library or the floor has a note"

for args in "--rounds 0 20|--rounds must be 1 to 100 (got 0)" "--rounds|--rounds needs a value" \
  "--per-process 0 20|--per-process must be 1 to 10000 (got 0)" \
  "20 abc|a peer count must be 1 to 50000 (got abc)" \
  "50001|a peer count must be 1 to 50000 (got 50001)" "--peers 5|unknown option --peers"; do
  status=0
  # shellcheck disable=SC2086
  message=$("$bench" ${args%%|*} 2>&1 >/dev/null) || status=$?
  [ "$status" = 2 ] || fail "'${args%%|*}' gave $status, not 2"
  [[ "$message" == *"${args#*|}"* ]] || fail "'${args%%|*}' said: $message"
done
echo "peers_bench_test: ok"
