#!/usr/bin/env bash
# The command lines of the programs under bench/: each answers --help and --version, and refuses
# a wrong argument with exit 2 and a message that names it, before anything runs. A program's name
# is its file's name.
# Usage: bench_arguments_test.sh VERSION PROGRAM...
set -euo pipefail
version=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "bench_arguments_test: FAILED: $*" >&2
  exit 1
}
source "$(dirname "$0")/program_checks.sh"

for program in "$@"; do
  name=$(basename "$program")
  check_help_version "$program" "$name" "$version"
  case $name in
  enet_lossy_peer)
    cases=("|enet_lossy_peer: needs send|receive|serve|play A.B.C.D:PORT SECONDS SIZE (got 0 arguments)"
      "talk 127.0.0.1:9 1 64|enet_lossy_peer: the first argument must be send, receive, serve or play (got talk)"
      "send localhost 1 64|enet_lossy_peer: the address must be A.B.C.D:PORT (got localhost)"
      "send 127.0.0.1:9 0 64|enet_lossy_peer: SECONDS must be a whole number from 1 (got 0)"
      "receive 127.0.0.1:9 1 11|enet_lossy_peer: SIZE must be a whole number from 12 (got 11)") ;;
  enet_liveness_peer)
    cases=("|enet_liveness_peer: needs ROLE A.B.C.D:PORT FILE|SECONDS (got 0 arguments)"
      "talk 127.0.0.1:9 f|enet_liveness_peer: the role must be survivor, victim, quitter, left, idle-listen or idle-connect (got talk)"
      "left localhost f|enet_liveness_peer: the address must be A.B.C.D:PORT (got localhost)"
      "idle-listen 127.0.0.1:9 0|enet_liveness_peer: SECONDS must be 1 to 3600 (got 0)") ;;
  peers_bench)
    cases=("--rounds 0|peers_bench: --rounds must be 1 to 100 (got 0)"
      "--per-process=x|peers_bench: --per-process must be 1 to 10000 (got x)"
      "0|peers_bench: a peer count must be 1 to 50000 (got 0)"
      "--peers 5|peers_bench: unknown option --peers") ;;
  hostile_bench)
    cases=("--seconds 0|hostile_bench: --seconds must be 1 to 60 (got 0)"
      "extra|hostile_bench: unexpected argument extra (it takes options only)"
      "--rate 5|hostile_bench: unknown option --rate") ;;
  host_limits)
    cases=("0|host_limits: the count of forged connects must be 1 to 1000000 (got 0)"
      "5 6|host_limits: one count of forged connects only (got 6 too)"
      "--count 5|host_limits: unknown option --count") ;;
  lossy_bench.sh)
    cases=("|lossy_bench.sh: the first argument must be the zanvo-bench program"
      "zanvo-bench --loss|lossy_bench.sh: --loss needs a value"
      "zanvo-bench --loss 2x|lossy_bench.sh: --loss must be a whole number (got 2x)"
      "zanvo-bench --colour red|lossy_bench.sh: unknown option --colour") ;;
  paths_bench.sh)
    cases=("|paths_bench.sh: the first argument must be the zanvo-bench program"
      "/nonexistent x|paths_bench.sh: ZANVO_BENCH is no program (got /nonexistent)"
      "/bin/true /bin/true --rounds 0|paths_bench.sh: --rounds must be a whole number from 1 (got 0)"
      "/bin/true /bin/true --cells road|paths_bench.sh: unknown cell road") ;;
  *) # the Google Benchmark programs
    cases=("--bogus|$name: unknown option --bogus"
      "extra|$name: unexpected argument extra (it takes options only)") ;;
  esac
  for case in "${cases[@]}"; do
    check_wrong "$program" "${case%%|*}" "${case#*|}"
  done
done
echo "bench_arguments_test: ok ($# programs)"
