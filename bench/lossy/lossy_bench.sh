#!/usr/bin/env bash
# The lossy-network benchmark: one reliable stream of SIZE-byte messages between two processes on
# the two hosts of a network made by tests/network/netns.sh (LOSS% of the datagrams lost each way,
# every frame delayed DELAY ms), side by side in one run: zanvo with the built-in settings, zanvo
# with a configuration file (default examples/internet.cfg, through ZANVO_CONFIG), and ENet's
# reliable packets (bench/lossy/enet_lossy_peer). Each side runs SECONDS measured seconds per round;
# the rounds rotate the order of the sides. Prints messages per second and the delivery delay's
# median and 99th percentile per side (medians over the rounds), and the ratios of each round
# (their median) against the goals.
#
#   lossy_bench.sh ZANVO_BENCH [ENET_PEER] [--seconds N] [--rounds N] [--loss PCT] [--delay MS]
#                  [--size N] [--config FILE]
#
# Needs root (network namespaces); exits 77, saying why, where netns.sh cannot make the network.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
usage="usage: lossy_bench.sh ZANVO_BENCH [ENET_PEER] [--seconds N] [--rounds N] [--loss PCT]
                      [--delay MS] [--size N] [--config FILE]
       lossy_bench.sh --help | --version"
name=lossy_bench.sh
summary="One reliable stream under loss: zanvo built-in, zanvo configured, ENet; side by side."
# shellcheck source=script_front.sh
. "$here/script_front.sh"
bench=$1
shift
enet=
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  enet=$1
  shift
fi
seconds=20 rounds=1 loss=20 delay=20 size=64 config=$root/examples/internet.cfg
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || wrong "$1 needs a value"
  case $1 in
  --seconds) seconds=$2 ;;
  --rounds) rounds=$2 ;;
  --loss) loss=$2 ;;
  --delay) delay=$2 ;;
  --size) size=$2 ;;
  --config) config=$2 ;;
  --*) wrong "unknown option $1" ;;
  *) wrong "unexpected argument $1 (the programs come first)" ;;
  esac
  shift 2
done
for number in "--seconds $seconds" "--rounds $rounds" "--loss $loss" "--delay $delay" "--size $size"; do
  [[ ${number#* } =~ ^[0-9]+$ ]] || wrong "${number% *} must be a whole number (got ${number#* })"
done
[ -r "$config" ] || wrong "--config names no readable file (got $config)"
config=$(cd "$(dirname "$config")" && pwd)/$(basename "$config")

source "$root/tests/network/netns.sh"
check=$(netns_check)
status=$?
if [ "$status" != 0 ]; then
  echo "$check"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/lossybench$$-XXXXXX")
cleanup() {
  lossy_down "$work/net"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir "$work/net"
lossy_up "$work/net" --loss "$loss" --delay "$delay" >/dev/null ||
  { echo "lossy_bench.sh: could not make the network"; exit 1; }

sides=(built-in file)
[ -n "$enet" ] && sides+=(enet)

# run_side SIDE ROUND: one stream; appends "SIDE ROUND msg/s median p99" to $work/results.
run_side() {
  local side=$1 round=$2 port=$((24900 + $2 * 3)) receiver sender
  local address=10.77.0.2:$port log=$work/$side.$round
  case $side in
  built-in)
    receiver=(env -u ZANVO_CONFIG "$bench" --lossy receive --address "$address" --seconds "$seconds" --size "$size")
    sender=(env -u ZANVO_CONFIG "$bench" --lossy send --address "$address" --seconds "$seconds" --size "$size") ;;
  file)
    receiver=(env "ZANVO_CONFIG=$config" "$bench" --lossy receive --address "$address" --seconds "$seconds" --size "$size")
    sender=(env "ZANVO_CONFIG=$config" "$bench" --lossy send --address "$address" --seconds "$seconds" --size "$size") ;;
  enet)
    port=$((port + 1)) address=10.77.0.2:$((port))
    receiver=("$enet" receive "$address" "$seconds" "$size")
    sender=("$enet" send "$address" "$seconds" "$size") ;;
  esac
  lossy_exec "$work/net" 1 "${receiver[@]}" >"$log.receive" 2>&1 &
  local pid=$!
  sleep 0.3
  lossy_exec "$work/net" 0 "${sender[@]}" >"$log.send" 2>&1
  wait "$pid"
  local line
  line=$(grep -E '^[a-z]+: delivered ' "$log.receive")
  if [ -z "$line" ] || ! echo "$line" | grep -q '; exact$' || echo "$line" | grep -q ' delivered 0 '; then
    echo "lossy_bench.sh: $side, round $round failed:" >&2
    cat "$log.receive" "$log.send" >&2
    return 1
  fi
  echo "$line" | sed -E "s/^[a-z]+: delivered [0-9]+ in [0-9.]+ s: ([0-9.]+) msg\/s; delay median ([0-9.]+) ms, p99 ([0-9.]+) ms.*/$side $round \1 \2 \3/" >>"$work/results"
}

echo "lossy network: $loss% of datagrams lost each way, $delay ms delay each way; $size-byte reliable"
echo "messages, one stream between two processes, $seconds s per side, $rounds round(s)."
echo "file: $config"
: >"$work/results"
failed=0
for ((r = 0; r < rounds; r++)); do
  n=${#sides[@]}
  for ((k = 0; k < n; k++)); do
    side=${sides[$(((k + r) % n))]}
    echo "round $((r + 1))/$rounds: $side ..." >&2
    run_side "$side" "$r" || failed=1
  done
done

awk -v enet="$enet" '
  function median(list, n,    i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && list[j - 1] > list[j]; j--) { t = list[j]; list[j] = list[j - 1]; list[j - 1] = t }
    return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
  }
  { rate[$1, $2] = $3; med[$1, $2] = $4; p99[$1, $2] = $5; rounds[$2] = 1
    if (!header++) printf "\n%-10s %5s %12s %12s %12s\n", "side", "round", "msg/s", "median ms", "p99 ms"
    printf "%-10s %5d %12.1f %12.1f %12.1f\n", $1, $2 + 1, $3, $4, $5 }
  END {
    split("built-in file enet", names, " ")
    printf "\nmedians over the rounds:\n%-10s %12s %12s %12s\n", "side", "msg/s", "median ms", "p99 ms"
    for (s = 1; s <= 3; s++) {
      name = names[s]; n = 0
      for (r in rounds) if ((name, r) in rate) { n++; a[n] = rate[name, r]; b[n] = med[name, r]; c[n] = p99[name, r] }
      if (n == 0) continue
      printf "%-10s %12.1f %12.1f %12.1f\n", name, median(a, n), median(b, n), median(c, n)
    }
    n = 0
    for (r in rounds) if (("file", r) in rate && ("built-in", r) in rate && rate["built-in", r] > 0) { n++; a[n] = rate["file", r] / rate["built-in", r] }
    if (n) printf "\nfile / built-in throughput: %.0fx (goal: 50x or more)\n", median(a, n)
    if (enet == "") exit
    n = 0
    for (r in rounds) if (("file", r) in rate && ("enet", r) in rate && rate["enet", r] > 0) { n++; a[n] = rate["file", r] / rate["enet", r]; b[n] = med["file", r] / med["enet", r]; c[n] = p99["file", r] / p99["enet", r] }
    if (n) {
      printf "file / ENet throughput:     %.2f (goal: 0.5 or more)\n", median(a, n)
      printf "file / ENet median delay:   %.2f (goal: 1.5 or less)\n", median(b, n)
      printf "file / ENet p99 delay:      %.2f (reported)\n", median(c, n)
    }
  }' "$work/results"
exit $failed
