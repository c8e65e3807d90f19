#!/usr/bin/env bash
# The real-path benchmark: zanvo with a configuration file (default examples/internet.cfg, through
# ZANVO_CONFIG) and ENet (bench/lossy/enet_lossy_peer), side by side in one run, over networks of
# two hosts made by tests/network/netns.sh, each cell the median of ROUNDS rounds (the order of
# the sides rotating from round to round):
#   bottleneck  a tbf bottleneck of 1 or 10 Mbit/s towards the receiving host with a queue of
#               50 ms, 30 ms each way, one stream of 64 or 1,000-byte messages: goodput, the delay
#               that stream adds to a ping beside it, the drops at the queue, and the datagrams the
#               sending host put on the wire per message delivered;
#   share       two streams of 1,000-byte messages through one 10 Mbit/s bottleneck at once:
#               zanvo + zanvo, zanvo + ENet, zanvo + a TCP bulk flow of cubic (the common
#               default) and of bbr, ENet + each TCP flow, cubic + bbr; each flow's share of the
#               link against a fair half of it;
#   loss        20% of the datagrams lost at random each way, 20 ms each way, 64-byte messages:
#               goodput;
#   game        40 ms each way, 2% lost each way, 64 conns of 30 messages a second each way
#               (zanvo-bench --lossy serve|play, enet_lossy_peer serve|play): datagrams and bytes
#               on the wire, both ways, per message delivered;
#   size        2% lost each way, 30 ms each way, one stream of 1,200 or 16,000-byte messages:
#               goodput and datagrams per message (a datagram larger than one IP packet goes in
#               fragments, and the loss takes each fragment alone).
#
#   paths_bench.sh ZANVO_BENCH ENET_PEER [--seconds N] [--rounds N] [--config FILE]
#                  [--cells LIST]
#
# LIST is a comma-separated choice of bottleneck, share, loss, game, size (default: all).
# Needs root (network namespaces, tc, nftables); exits 77, saying why, where it cannot run.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
usage="usage: paths_bench.sh ZANVO_BENCH ENET_PEER [--seconds N] [--rounds N] [--config FILE]
                      [--cells bottleneck,share,loss,game,size]
       paths_bench.sh --help | --version"
name=paths_bench.sh
summary="Real paths (bottlenecks, shares, loss, a game): zanvo and ENet side by side."
# shellcheck source=script_front.sh
. "$here/script_front.sh"
bench=$1
enet=${2:-}
[ -x "$bench" ] || wrong "ZANVO_BENCH is no program (got $bench)"
[ -n "$enet" ] && [ -x "$enet" ] || wrong "ENET_PEER is no program (got ${enet:-nothing})"
shift 2
seconds=15 rounds=3 config=$root/examples/internet.cfg cells=bottleneck,share,loss,game,size
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || wrong "$1 needs a value"
  case $1 in
  --seconds) seconds=$2 ;;
  --rounds) rounds=$2 ;;
  --config) config=$2 ;;
  --cells) cells=$2 ;;
  *) wrong "unknown option $1" ;;
  esac
  shift 2
done
[[ $seconds =~ ^[0-9]+$ ]] && ((seconds > 0)) || wrong "--seconds must be a whole number from 1 (got $seconds)"
[[ $rounds =~ ^[0-9]+$ ]] && ((rounds > 0)) || wrong "--rounds must be a whole number from 1 (got $rounds)"
[ -r "$config" ] || wrong "--config names no readable file (got $config)"
config=$(cd "$(dirname "$config")" && pwd)/$(basename "$config")
for c in ${cells//,/ }; do
  case $c in bottleneck | share | loss | game | size) ;; *) wrong "unknown cell $c" ;; esac
done
command -v tc >/dev/null || { echo "SKIPPED: no tc (iproute2)"; exit 77; }
command -v python3 >/dev/null || { echo "SKIPPED: no python3 (the TCP flow)"; exit 77; }

source "$root/tests/network/netns.sh"
check=$(netns_check)
status=$?
if [ "$status" != 0 ]; then
  echo "$check"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/pathsbench$$-XXXXXX")
net=$work/net
cleanup() {
  lossy_down "$net"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir "$net"
wire() { ip netns exec "$(netns_tag "$net")-w" "$@"; }

# network DELAY LOSS RATE: a fresh network; RATE in Mbit/s (0: no bottleneck) shapes what reaches
# host 1 with a tbf whose queue holds 50 ms. Counters on each host's port count what it sends.
network() {
  lossy_up "$net" --delay "$1" --loss "$2" >/dev/null || { echo "paths_bench.sh: no network" >&2; return 1; }
  if [ "$3" != 0 ]; then
    wire tc qdisc replace dev h1 root tbf rate "${3}mbit" burst 1600 limit $(($3 * 1000000 / 8 / 20)) || return 1
  fi
  printf 'table netdev count {\n chain h0 {\n  type filter hook ingress device "h0" priority -10;\n  meta l4proto udp counter\n }\n chain h1 {\n  type filter hook ingress device "h1" priority -10;\n  meta l4proto udp counter\n }\n}\n' |
    wire nft -f -
}
# counts: "datagrams0 bytes0 datagrams1 bytes1 drops" since the network was made.
counts() {
  local c drops
  c=$(wire nft list table netdev count | sed -n 's/.*counter packets \([0-9]*\) bytes \([0-9]*\).*/\1 \2/p' | tr '\n' ' ')
  drops=$(wire tc -s qdisc show dev h1 | sed -n 's/.*dropped \([0-9]*\).*/\1/p' | head -n1)
  echo "$c ${drops:-0}"
}

# A TCP bulk flow; its sender names the congestion control (cubic, bbr) of its socket.
tcp_peer='
import socket, sys, time
role, port, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
if role == "receive":
    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("10.77.0.2", port)); s.listen(1); s.settimeout(30); c, _ = s.accept()
    start = time.monotonic(); got = 0; c.settimeout(1)
    while time.monotonic() - start < seconds:
        try:
            d = c.recv(65536)
        except socket.timeout:
            continue
        if not d: break
        got += len(d)
    print("tcp: bytes %d in %.1f s" % (got, time.monotonic() - start))
else:
    c = socket.socket(); c.setsockopt(socket.IPPROTO_TCP, socket.TCP_CONGESTION, sys.argv[4].encode())
    c.settimeout(30); c.connect(("10.77.0.2", port)); buf = b"x" * 65536
    end = time.monotonic() + seconds + 3
    try:
        while time.monotonic() < end: c.sendall(buf)
    except OSError: pass
'

# A ping beside the flows: small UDP datagrams echoed by host 1 at a fixed interval, each
# answer matched by its number whenever it comes (no ping program needed, and a lost one holds up
# nothing); prints "time=MS ms" per answer and the share lost, after a last second for late ones.
ping_peer='
import select, socket, sys, time
role = sys.argv[1]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
if role == "echo":
    s.bind(("10.77.0.2", 24999)); s.settimeout(1); end = time.monotonic() + float(sys.argv[2])
    while time.monotonic() < end:
        try:
            d, a = s.recvfrom(64); s.sendto(d, a)
        except socket.timeout:
            pass
else:
    count, interval = int(sys.argv[2]), float(sys.argv[3]); sent = {}; got = 0
    start = time.monotonic(); n = 0; end = start + count * interval + 1
    while time.monotonic() < end:
        now = time.monotonic()
        if n < count and now >= start + n * interval:
            sent[n] = now; s.sendto(b"%d" % n, ("10.77.0.2", 24999)); n += 1
        wake = start + n * interval if n < count else end
        if select.select([s], [], [], max(0.0, min(wake, end) - time.monotonic()))[0]:
            d = s.recv(64)
            k = int(d) if d.isdigit() else -1
            if k in sent:
                print("time=%.2f ms" % ((time.monotonic() - sent.pop(k)) * 1000)); got += 1
    print("%.1f%% packet loss" % (100.0 * (count - got) / count))
'
# ping N INTERVAL LOG: N pings from host 0 to host 1 while host 1 echoes; the echo ends by itself
# soon after the last answer (a kill would reach only the subshell of the background function,
# and the cells wait for their background jobs).
ping_run() {
  lossy_exec "$net" 1 python3 -c "$ping_peer" echo "$(awk -v n="$1" -v i="$2" 'BEGIN { print n * i + 2 }')" >/dev/null 2>&1 &
  sleep 0.3
  lossy_exec "$net" 0 python3 -c "$ping_peer" ping "$1" "$2" >"$3" 2>&1
}

# flow KIND PORT SIZE LOG: starts one flow's receiver (host 1) and sender (host 0) in the
# background; their output goes to LOG.receive and LOG.send. KIND is zanvo, enet, or a TCP bulk
# flow with the congestion control cubic or bbr.
flow() {
  local kind=$1 port=$2 size=$3 log=$4 address=10.77.0.2:$2
  case $kind in
  zanvo)
    lossy_exec "$net" 1 env "ZANVO_CONFIG=$config" "$bench" --lossy receive --address "$address" --seconds "$seconds" --size "$size" >"$log.receive" 2>&1 &
    sleep 0.3
    lossy_exec "$net" 0 env "ZANVO_CONFIG=$config" "$bench" --lossy send --address "$address" --seconds "$seconds" --size "$size" >"$log.send" 2>&1 & ;;
  enet)
    lossy_exec "$net" 1 "$enet" receive "$address" "$seconds" "$size" >"$log.receive" 2>&1 &
    sleep 0.3
    lossy_exec "$net" 0 "$enet" send "$address" "$seconds" "$size" >"$log.send" 2>&1 & ;;
  cubic | bbr)
    lossy_exec "$net" 1 python3 -c "$tcp_peer" receive "$port" "$seconds" >"$log.receive" 2>&1 &
    sleep 0.3
    lossy_exec "$net" 0 python3 -c "$tcp_peer" send "$port" "$seconds" "$kind" >"$log.send" 2>&1 & ;;
  esac
}

# goodput LOG SIZE: bytes a second the flow delivered over its measured seconds; its message
# rate, and the messages it delivered in all, follow.
goodput() {
  local line all
  if grep -q '^tcp: bytes' "$1.receive"; then
    awk '/^tcp: bytes/ { printf "%.0f 0 0", $3 / $5 }' "$1.receive"
    return
  fi
  line=$(grep -E '^[a-z]+: delivered [0-9]+ in' "$1.receive") || { echo "paths_bench.sh: no result in $1.receive" >&2; cat "$1.receive" "$1.send" >&2; echo "0 0 0"; return 1; }
  echo "$line" | grep -q '; exact$' || { echo "paths_bench.sh: $1 BROKEN" >&2; cat "$1.receive" >&2; }
  all=$(sed -n 's/^[a-z]*: \([0-9]*\) delivered in all$/\1/p' "$1.receive")
  echo "$line" | sed -n 's/.* s: \([0-9.]*\) msg\/s.*/\1/p' | awk -v size="$2" -v all="${all:-0}" '{ printf "%.0f %s %s", $1 * size, $1, all }'
}

# ping_median LOG: the median round trip of the pings in LOG, in ms (and how many were lost).
ping_median() {
  sed -n 's/.*time=\([0-9.]*\) ms.*/\1/p' "$1" | sort -n | awk '{ a[NR] = $1 } END { if (NR == 0) { print "nan"; exit } print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'
}

results=$work/results
: >"$results"
# record CELL SIDE ROUND KEY=VALUE...
record() { echo "$*" >>"$results"; }

# One stream with a ping beside it; records goodput, ping delay added, drops, datagrams/message.
stream_cell() {
  local cell=$1 side=$2 round=$3 delay=$4 loss=$5 rate=$6 size=$7 idle log=$work/$1.$2.$3
  network "$delay" "$loss" "$rate" || return 1
  ping_run 20 0.05 "$log.idle"
  idle=$(ping_median "$log.idle")
  local before after
  before=$(counts)
  flow "$side" 24950 "$size" "$log"
  sleep 2
  ping_run $((seconds * 10 - 30)) 0.1 "$log.ping"
  wait
  after=$(counts)
  local g pinged lost
  read -r -a g <<<"$(goodput "$log" "$size")"
  pinged=$(ping_median "$log.ping")
  lost=$(sed -n 's/^\([0-9.]*\)% packet loss.*/\1/p' "$log.ping")
  read -r -a b <<<"$before"
  read -r -a a <<<"$after"
  record "$cell $side $round goodput=${g[0]} msgs=${g[1]} all=${g[2]} idle=$idle ping=$pinged pingloss=$lost drops=$((a[4] - b[4])) dgrams=$((a[0] - b[0])) bytes=$((a[1] - b[1])) back=$((a[2] - b[2]))"
  lossy_down "$net"
}

# Two streams at once through one 10 Mbit/s bottleneck.
share_cell() {
  local pair=$1 round=$2 first=${1%+*} second=${1#*+} log=$work/share.$1.$2
  network 30 0 10 || return 1
  flow "$first" 24950 1000 "$log.a"
  flow "$second" 24960 1000 "$log.b"
  wait
  local a b
  read -r -a a <<<"$(goodput "$log.a" 1000)"
  read -r -a b <<<"$(goodput "$log.b" 1000)"
  record "share $pair $round first=${a[0]} second=${b[0]}"
  lossy_down "$net"
}

game_cell() {
  local side=$1 round=$2 log=$work/game.$1.$2 before after
  network 40 2 0 || return 1
  before=$(counts)
  if [ "$side" = zanvo ]; then
    lossy_exec "$net" 1 env "ZANVO_CONFIG=$config" "$bench" --lossy serve --address 10.77.0.2:24970 --seconds "$seconds" --size 100 >"$log.serve" 2>&1 &
    sleep 0.3
    lossy_exec "$net" 0 env "ZANVO_CONFIG=$config" "$bench" --lossy play --address 10.77.0.2:24970 --seconds "$seconds" --size 100 >"$log.play" 2>&1
  else
    lossy_exec "$net" 1 "$enet" serve 10.77.0.2:24970 "$seconds" 100 >"$log.serve" 2>&1 &
    sleep 0.3
    lossy_exec "$net" 0 "$enet" play 10.77.0.2:24970 "$seconds" 100 >"$log.play" 2>&1
  fi
  wait
  after=$(counts)
  local delivered
  delivered=$(cat "$log.serve" "$log.play" | sed -n 's/.* delivered \([0-9]*\) on .*/\1/p' | awk '{ s += $1 } END { print s + 0 }')
  grep -q 'exact$' "$log.serve" && grep -q 'exact$' "$log.play" || { echo "paths_bench.sh: game $side round $round failed" >&2; cat "$log.serve" "$log.play" >&2; }
  read -r -a b <<<"$before"
  read -r -a a <<<"$after"
  record "game $side $round delivered=$delivered dgrams=$((a[0] - b[0] + a[2] - b[2])) bytes=$((a[1] - b[1] + a[3] - b[3]))"
  lossy_down "$net"
}

sides=(zanvo enet)
# The pairs of the share cell: zanvo beside each kind of flow, ENet beside the TCP flows, and the
# two TCP flows beside each other (how a loss-based TCP fares beside bbr bounds what any
# loss-based flow can take there). A congestion control this kernel lacks drops its pairs.
pairs=()
for pair in zanvo+zanvo zanvo+enet zanvo+cubic zanvo+bbr enet+cubic enet+bbr cubic+bbr; do
  for kind in ${pair/+/ }; do
    case $kind in cubic | bbr) grep -qw "$kind" /proc/sys/net/ipv4/tcp_available_congestion_control || continue 2 ;; esac
  done
  pairs+=("$pair")
done
echo "real paths: zanvo with $config beside ENet; $seconds s per run, $rounds round(s), medians"
for ((r = 0; r < rounds; r++)); do
  for ((k = 0; k < 2; k++)); do
    side=${sides[$(((k + r) % 2))]}
    for c in ${cells//,/ }; do
      echo "round $((r + 1))/$rounds: $c, $side ..." >&2
      case $c in
      bottleneck)
        for rate in 1 10; do
          for size in 64 1000; do stream_cell "b${rate}x$size" "$side" "$r" 30 0 "$rate" "$size"; done
        done ;;
      loss) stream_cell loss "$side" "$r" 20 20 0 64 ;;
      size) for size in 1200 16000; do stream_cell "s$size" "$side" "$r" 30 2 0 "$size"; done ;;
      game) game_cell "$side" "$r" ;;
      share) [ "$k" = 0 ] && for pair in "${pairs[@]}"; do share_cell "$pair" "$r"; done ;;
      esac
    done
  done
done
cp "$results" "${PATHS_BENCH_RESULTS:-/dev/null}" 2>/dev/null

awk '
  function median(list, n,    i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && list[j - 1] > list[j]; j--) { t = list[j]; list[j] = list[j - 1]; list[j - 1] = t }
    return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
  }
  function verdict(met) { return met ? "met:" : "MISSED:" }
  function med(cell, side, key,    r, n, list) {
    n = 0
    for (r = 0; r < 100; r++) if ((cell, side, r, key) in v) list[++n] = v[cell, side, r, key]
    return n ? median(list, n) : "nan"
  }
  { for (i = 4; i <= NF; i++) { split($i, kv, "="); v[$1, $2, $3, kv[1]] = kv[2] } cells[$1] = 1 }
  END {
    split("b1x64 b1x1000 b10x64 b10x1000", bn, " ")
    if ("b1x64" in cells || "b10x64" in cells) printf "\n(a) bottleneck, 30 ms each way, queue 50 ms: medians\n"
    if ("b1x64" in cells || "b10x64" in cells) printf "%-9s %-6s %10s %8s %9s %9s %6s %7s %10s\n", "cell", "side", "goodput", "of link", "msg/s", "ping +ms", "lost%", "drops", "dgram/msg"
    for (i = 1; i <= 4; i++) {
      c = bn[i]; if (!(c in cells)) continue
      split(c, p, /[bx]/); rate = p[2]; size = p[3]
      capacity = rate * 1e6 / 8 * size / (size + 46) # one message per datagram: 46 bytes of headers
      for (s = 1; s <= 2; s++) {
        side = s == 1 ? "zanvo" : "enet"
        g = med(c, side, "goodput"); pd = med(c, side, "ping") - med(c, side, "idle")
        n = 0; for (r = 0; r < 100; r++) if ((c, side, r, "all") in v && v[c, side, r, "all"] > 0) list[++n] = v[c, side, r, "dgrams"] / v[c, side, r, "all"]
        dpm = n ? median(list, n) : "nan"
        printf "%-9s %-6s %9.0f/s %7.0f%% %9.1f %9.1f %6.1f %7d %10.3f\n", c, side, g, 100 * g / capacity, med(c, side, "msgs"), pd, med(c, side, "pingloss"), med(c, side, "drops"), dpm
        good[side] = g; added[side] = pd; per[side] = dpm
      }
      printf "          zanvo: %s 80%% of the link, %s ENet, %s 50 ms added, %s 1.2 datagrams a message\n", verdict(good["zanvo"] >= 0.8 * capacity), verdict(good["zanvo"] >= good["enet"]), verdict(added["zanvo"] <= 50), verdict(per["zanvo"] <= 1.2)
      if (good["enet"] > capacity) printf "          (ENet packs several messages a datagram: one a datagram carries at most %.0f msg/s here)\n", capacity / size
    }
    if ("share" in cells) {
      printf "\n(b) two flows through 10 Mbit/s, 30 ms each way, 1,000-byte messages (TCP: bulk, with the named\n    congestion control): each flow against a fair half, medians (goal for zanvo: 0.50x to 2.00x)\n"
      fair = 10e6 / 8 * 1000 / 1046 / 2
      n = split("zanvo+zanvo zanvo+enet zanvo+cubic zanvo+bbr enet+cubic enet+bbr cubic+bbr", pairs, " ")
      for (i = 1; i <= n; i++) {
        if (!(("share", pairs[i], 0, "first") in v)) continue
        split(pairs[i], kinds, "+")
        printf "%-12s %-6s %.2fx, %-6s %.2fx of a fair share\n", pairs[i], kinds[1], med("share", pairs[i], "first") / fair, kinds[2], med("share", pairs[i], "second") / fair
      }
    }
    if ("loss" in cells) {
      printf "\n(c) 20%% random loss each way, 20 ms each way, 64-byte messages: medians\n"
      z = med("loss", "zanvo", "msgs"); e = med("loss", "enet", "msgs")
      printf "zanvo %.1f msg/s, ENet %.1f msg/s: %.2fx (goal: 1 or more)\n", z, e, (e > 0 ? z / e : 0)
    }
    if ("game" in cells) {
      printf "\n(d) game path, 40 ms each way, 2%% loss, 64 conns x 30 msg/s each way: medians\n"
      for (s = 1; s <= 2; s++) {
        side = s == 1 ? "zanvo" : "enet"
        n = 0; m = 0
        for (r = 0; r < 100; r++) if (("game", side, r, "delivered") in v && v["game", side, r, "delivered"] > 0) { d[++n] = v["game", side, r, "dgrams"] / v["game", side, r, "delivered"]; bb[++m] = v["game", side, r, "bytes"] / v["game", side, r, "delivered"] }
        dg[side] = n ? median(d, n) : 0
        printf "%-6s %.3f datagrams and %.1f bytes on the wire per delivered message\n", side, dg[side], m ? median(bb, m) : 0
      }
      if (dg["enet"] > 0) printf "zanvo / ENet datagrams per message: %.2f (goal: 1.1 or less)\n", dg["zanvo"] / dg["enet"]
    }
    split("s1200 s16000", sz, " ")
    for (i = 1; i <= 2; i++) {
      c = sz[i]; if (!(c in cells)) continue
      if (i == 1) printf "\n(size) 2%% loss each way, 30 ms each way, one stream: medians\n"
      for (s = 1; s <= 2; s++) {
        side = s == 1 ? "zanvo" : "enet"
        n = 0; for (r = 0; r < 100; r++) if ((c, side, r, "all") in v && v[c, side, r, "all"] > 0) list[++n] = v[c, side, r, "dgrams"] / v[c, side, r, "all"]
        printf "%-7s %-6s %9.1f msg/s, %.3f datagrams (IP packets) per delivered message\n", substr(c, 2), side, med(c, side, "msgs"), n ? median(list, n) : 0
      }
    }
  }' "$results"
