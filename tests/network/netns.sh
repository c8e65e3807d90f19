#!/usr/bin/env bash
# Network namespaces for the tests, made and removed by the test that uses them, with names unique
# to the run so that two runs on one machine never meet.
#
#   netns.sh isolate CMD...   runs CMD in a network namespace of its own with only the loopback
#                             interface (up): a test binding a fixed port cannot meet anyone else.
#                             Without namespaces it says so and exits 77 (a skip); a GoogleTest
#                             listing (--gtest_list_tests) then runs as it is.
#   netns.sh check            exits 0 when this machine can make the lossy network below, else
#                             says why and exits 77
#
# Sourced, it gives the lossy network of two hosts:
#   lossy_up DIR [--loss PCT] [--dup PCT] [--delay MS] [--jitter MS]
#   lossy_exec DIR HOST CMD...     HOST 0 (10.77.0.1) or 1 (10.77.0.2)
#   lossy_down DIR                 removes everything lossy_up made; safe to repeat
# DIR is the run's own state directory (e.g. from mktemp -d); the namespaces' names come from it.
#
# Layout: hosts <tag>-0 and <tag>-1, each with eth0 = 10.77.0.<i+1>/24 and static neighbours,
# joined by the wire namespace <tag>-w: bridge br0 with one veth port h<i> per host. Nothing
# reaches the machine's own network. Loss and duplication are nftables rules on what each host
# sends (netdev ingress of h<i>; the kernel here has no netem). With --delay each host's port runs
# through a VDE wirefilter instead of straight onto br0:
#   h<i> - bridge bh<i> - tap ta<i> = vde_switch hub = wirefilter = tap tb<i> - br0
# and with --jitter J every frame waits MS-J to MS+J ms, so frames overtake each other. Each knob
# acts once per datagram, at the sender's port: a round trip meets it twice.
# Needs root, iproute2 and nftables (vde-switch and vde-wirefilter for delay).

netns_say() { echo "netns: $*" >&2; }

# The namespace prefix of a state directory: "zn" and a digest of its path, which no other run
# on this machine has while the directory exists.
netns_tag() { echo "zn$(printf '%s' "$1" | md5sum | cut -c1-12)"; }

netns_isolate() {
  local why=
  if [ "$(id -u)" != 0 ]; then
    why="not root"
  elif ! command -v unshare >/dev/null || ! command -v ip >/dev/null; then
    why="unshare or ip (iproute2) is missing"
  elif ! unshare -n true 2>/dev/null; then
    why="unshare -n failed (no CAP_SYS_ADMIN here?)"
  fi
  if [ -n "$why" ]; then
    case " $* " in
    *" --gtest_list_tests "*) exec "$@" ;; # listing binds nothing
    esac
    echo "SKIPPED: needs a network namespace of its own for its fixed port: $why"
    exit 77
  fi
  # ZANVO_TEST_NETNS tells the test that it has the namespace to itself (e.g. for nftables rules).
  ZANVO_TEST_NETNS=1 exec unshare -n -- sh -c 'ip link set lo up && exec "$@"' netns-isolate "$@"
}

netns_check() {
  local t
  t="znchk$$-$RANDOM"
  [ "$(id -u)" = 0 ] || { echo "SKIPPED: not root (network namespaces need CAP_NET_ADMIN)"; return 77; }
  command -v ip >/dev/null || { echo "SKIPPED: no ip (iproute2)"; return 77; }
  command -v nft >/dev/null || { echo "SKIPPED: no nft (nftables; scripts/install-deps.sh installs it)"; return 77; }
  command -v vde_switch >/dev/null && command -v wirefilter >/dev/null && [ -c /dev/net/tun ] ||
    { echo "SKIPPED: delay needs vde_switch, wirefilter (vde-switch, vde-wirefilter) and /dev/net/tun"; return 77; }
  if ! { ip netns add "$t" && ip -n "$t" link add c0 type veth peer name c1 &&
    printf 'table netdev c {\n chain c {\n  type filter hook ingress device "c0" priority 0;\n  meta l4proto udp numgen random mod 100 < 1 dup to "c1"\n }\n}\n' |
    ip netns exec "$t" nft -f -; } 2>/dev/null; then
    ip netns del "$t" 2>/dev/null
    echo "SKIPPED: cannot make a namespace with veth and an nftables ingress rule"
    return 77
  fi
  ip netns del "$t"
  return 0
}

# Stops every process in namespace $1 (ours: vde daemons, or what a test left), by process id.
netns_stop_processes() {
  local pids k
  for ((k = 0; k < 30; k++)); do
    pids=$(ip netns pids "$1" 2>/dev/null) || return 0
    [ -n "$pids" ] || return 0
    # shellcheck disable=SC2086 # a list of process ids
    if ((k == 0)); then kill $pids 2>/dev/null; elif ((k == 29)); then kill -9 $pids 2>/dev/null; fi
    sleep 0.1
  done
}

lossy_down() {
  local tag ns
  tag=$(netns_tag "$1")
  for ns in "$tag-w" "$tag-0" "$tag-1"; do
    [ -e "/run/netns/$ns" ] || continue
    netns_stop_processes "$ns"
    ip netns del "$ns" 2>/dev/null
  done
  return 0
}

lossy_exec() {
  local tag
  tag=$(netns_tag "$1")
  shift
  local host=$1
  shift
  ip netns exec "$tag-$host" "$@"
}

# Puts a wirefilter between each host's port and br0 (the layout above).
netns_add_delay() {
  local dir=$1 wire=$2 delay=$3 jitter=$4 i k filter fifo=
  filter=LR$delay
  # wirefilter keeps frames in order unless -N; with jitter, let them overtake each other.
  [ "$jitter" = 0 ] || { filter=LR$delay+${jitter}U; fifo=-N; }
  for i in 0 1; do
    echo "tuntap add dev ta$i mode tap"
    echo "tuntap add dev tb$i mode tap"
    echo "link add bh$i type bridge stp_state 0 forward_delay 0 mcast_snooping 0"
    echo "link set h$i master bh$i"
    for k in bh$i ta$i tb$i; do echo "link set $k up"; done
    echo "link set ta$i master bh$i"
    echo "link set tb$i master br0"
  done | ip -n "$wire" -batch - || return 1
  for i in 0 1; do
    ip netns exec "$wire" vde_switch --daemon --hub --tap "ta$i" --sock "$dir/vde$i" \
      </dev/null >"$dir/vde$i.log" 2>&1 || { netns_say "vde_switch: $(tail -n2 "$dir/vde$i.log")"; return 1; }
    # wirefilter reads commands on standard input: `sleep infinity` keeps it open.
    ip netns exec "$wire" setsid -f sh -c \
      "sleep infinity | wirefilter $fifo -v $dir/vde$i:tap://tb$i -d $filter" \
      </dev/null >"$dir/wf$i.log" 2>&1 || return 1
  done
  # A tap has carrier once its vde_switch or wirefilter holds it.
  for ((k = 0; k < 100; k++)); do
    [ "$(ip -n "$wire" -o link show | grep -cE '^[0-9]+: t[ab][0-9]+: <[^>]*LOWER_UP')" = 4 ] && return 0
    sleep 0.1
  done
  netns_say "the vde taps have no carrier after 10 s"
  return 1
}

lossy_up() {
  local dir=$1 loss=0 dup=0 delay=0 jitter=0 tag wire i j port macs=(02:77:00:00:00:01 02:77:00:00:00:02)
  shift
  while [ $# -gt 0 ]; do
    case $1 in
    --loss) loss=$2 ;;
    --dup) dup=$2 ;;
    --delay) delay=$2 ;;
    --jitter) jitter=$2 ;;
    *) netns_say "unknown option $1"; return 1 ;;
    esac
    shift 2
  done
  [[ $loss =~ ^[0-9]+$ && $dup =~ ^[0-9]+$ && $delay =~ ^[0-9]+$ && $jitter =~ ^[0-9]+$ ]] &&
    ((loss <= 100 && dup <= 100 && jitter <= delay)) ||
    { netns_say "percentages 0-100 and whole milliseconds with jitter <= delay"; return 1; }
  tag=$(netns_tag "$dir")
  wire=$tag-w
  lossy_down "$dir"
  ip netns add "$wire" && ip netns add "$tag-0" && ip netns add "$tag-1" || return 1
  ip netns exec "$wire" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  {
    echo "link add br0 type bridge stp_state 0 forward_delay 0 mcast_snooping 0"
    echo "link set br0 up"
    for i in 0 1; do
      echo "link add h$i type veth peer name eth0 address ${macs[i]} netns $tag-$i"
      echo "link set h$i master br0 up"
    done
  } | ip -n "$wire" -batch - || return 1
  for i in 0 1; do
    j=$((1 - i))
    {
      echo "link set lo up"
      echo "link set eth0 addrgenmode none"
      echo "addr add 10.77.0.$((i + 1))/24 dev eth0"
      echo "link set eth0 up"
      echo "neigh replace 10.77.0.$((j + 1)) lladdr ${macs[j]} dev eth0 nud permanent"
    } | ip -n "$tag-$i" -batch - || return 1
  done
  port=br0
  if ((delay > 0)); then
    command -v vde_switch >/dev/null && command -v wirefilter >/dev/null ||
      { netns_say "delay needs vde_switch and wirefilter (vde-switch, vde-wirefilter)"; return 1; }
    netns_add_delay "$dir" "$wire" "$delay" "$jitter" || return 1
    port=bh
  fi
  # A duplicate leaves through the port's own bridge (so it is delayed too), not this chain again.
  {
    echo "table netdev lossy {"
    for i in 0 1; do
      echo " chain h$i {"
      echo "  type filter hook ingress device \"h$i\" priority 0; policy accept;"
      ((loss > 0)) && echo "  meta l4proto udp numgen random mod 100 < $loss drop"
      if ((dup > 0)); then
        if [ $port = br0 ]; then echo "  meta l4proto udp numgen random mod 100 < $dup dup to \"br0\""; else echo "  meta l4proto udp numgen random mod 100 < $dup dup to \"bh$i\""; fi
      fi
      echo " }"
    done
    echo "}"
  } | ip netns exec "$wire" nft -f - || return 1
  echo "netns: hosts $tag-0 = 10.77.0.1 and $tag-1 = 10.77.0.2; udp loss $loss%, dup $dup%, delay $delay±$jitter ms"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  case ${1:-} in
  isolate) shift; netns_isolate "$@" ;;
  check) netns_check; exit $? ;;
  *) sed -n '2,14s/^# \{0,1\}//p' "$0" >&2; exit 64 ;;
  esac
fi
