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
#   netns.sh check router     the same for the router network below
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
#
# And the router network, a client behind a router that does what a home router does:
#   router_up DIR
#   router_exec DIR HOST CMD...    HOST client (10.77.1.2), router or server (10.77.2.2)
#   router_down DIR                removes everything router_up made; safe to repeat
# Layout: <tag>-c (eth0 = 10.77.1.2/24, default route via 10.77.1.1) - veth - <tag>-r (c0 =
# 10.77.1.1/24, s0 = 10.77.2.1/24, forwarding) - veth - <tag>-s (eth0 = 10.77.2.2/24 and a second
# address 10.77.2.3/24, no route to the client's network; what it sends to the router leaves
# from 10.77.2.2 unless a socket says otherwise). The router's nftables masquerade every packet that leaves s0 (UDP
# source ports mapped into 20000-29999, so the server never sees the client's own port) and
# forward only what the client starts and its conntrack replies: a datagram reaches the client
# only from the address and port the client sent it to. Needs root, iproute2 and nftables.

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
  if [ -z "${WINEPREFIX:-}" ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
    ZANVO_TEST_NETNS=1 exec unshare -n -- sh -c 'ip link set lo up && exec "$@"' netns-isolate "$@"
  fi
  # Under Wine the sockets are made by the prefix's wineserver, which may already run outside the
  # namespace for other tests: the run gets a prefix of its own (its registry copied, its drive
  # shared), so that a wineserver of its own starts inside the namespace, and is ended with it.
  local own rc=0
  own=$(mktemp -d "${TMPDIR:-/tmp}/zanvo-netns-wine.XXXXXX")
  cp -a "$WINEPREFIX"/*.reg "$WINEPREFIX"/.update-timestamp "$WINEPREFIX"/dosdevices "$own"/
  ln -s "$WINEPREFIX/drive_c" "$own/drive_c"
  WINEPREFIX=$own ZANVO_TEST_NETNS=1 unshare -n -- sh -c \
    'ip link set lo up && "$@"; rc=$?; wineserver -k 2>/dev/null; exit $rc' netns-isolate "$@" || rc=$?
  rm -rf "$own"
  exit "$rc"
}

# What both networks need: root, ip and nft.
netns_check_tools() {
  [ "$(id -u)" = 0 ] || { echo "SKIPPED: not root (network namespaces need CAP_NET_ADMIN)"; return 77; }
  command -v ip >/dev/null || { echo "SKIPPED: no ip (iproute2)"; return 77; }
  command -v nft >/dev/null || { echo "SKIPPED: no nft (nftables; scripts/install-deps.sh installs it)"; return 77; }
}

# netns_try_rules WHAT: loads the nftables rules of standard input in a trial namespace with
# the veth pair c0 - c1; when that fails, says that it cannot make WHAT and returns 77.
netns_try_rules() {
  local t
  t="znchk$$-$RANDOM"
  if ! { ip netns add "$t" && ip -n "$t" link add c0 type veth peer name c1 &&
    ip netns exec "$t" nft -f -; } 2>/dev/null; then
    ip netns del "$t" 2>/dev/null
    echo "SKIPPED: cannot make a namespace with veth and $1"
    return 77
  fi
  ip netns del "$t"
  return 0
}

netns_check() {
  netns_check_tools || return 77
  command -v vde_switch >/dev/null && command -v wirefilter >/dev/null && [ -c /dev/net/tun ] ||
    { echo "SKIPPED: delay needs vde_switch, wirefilter (vde-switch, vde-wirefilter) and /dev/net/tun"; return 77; }
  printf 'table netdev c {\n chain c {\n  type filter hook ingress device "c0" priority 0;\n  meta l4proto udp numgen random mod 100 < 1 dup to "c1"\n }\n}\n' |
    netns_try_rules "an nftables ingress rule"
}

netns_check_router() {
  netns_check_tools || return 77
  router_rules | netns_try_rules "nftables masquerade (no NAT in this kernel?)"
}

# netns_remove DIR SUFFIX...: removes the namespaces <tag>-SUFFIX of DIR, each after its
# processes; safe to repeat.
netns_remove() {
  local tag ns suffix
  tag=$(netns_tag "$1")
  shift
  for suffix in "$@"; do
    ns=$tag-$suffix
    [ -e "/run/netns/$ns" ] || continue
    netns_stop_processes "$ns"
    ip netns del "$ns" 2>/dev/null
  done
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

lossy_down() { netns_remove "$1" w 0 1; }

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

router_down() { netns_remove "$1" c r s; }

router_exec() {
  local tag ns
  tag=$(netns_tag "$1")
  case $2 in
  client) ns=$tag-c ;;
  router) ns=$tag-r ;;
  server) ns=$tag-s ;;
  *) netns_say "router_exec: the host is client, router or server (got $2)"; return 1 ;;
  esac
  shift 2
  ip netns exec "$ns" "$@"
}

# The router's nftables: masquerade on the server's side, and a forward chain that lets through
# what the client sends and, by conntrack, the replies to it. A datagram to the router's address
# that belongs to no conntrack entry is the router's own and finds no socket there: dropped.
router_rules() {
  cat <<'EOF'
table ip router {
 chain out {
  type nat hook postrouting priority srcnat; policy accept;
  oifname "s0" meta l4proto udp masquerade to :20000-29999 random
  oifname "s0" masquerade
 }
 chain through {
  type filter hook forward priority filter; policy drop;
  ct state established,related accept
  iifname "c0" oifname "s0" accept
 }
}
EOF
}

router_up() {
  local dir=$1 tag ns
  tag=$(netns_tag "$dir")
  router_down "$dir"
  ip netns add "$tag-c" && ip netns add "$tag-r" && ip netns add "$tag-s" || return 1
  for ns in "$tag-c" "$tag-r" "$tag-s"; do
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  done
  ip netns exec "$tag-r" sysctl -qw net.ipv4.ip_forward=1 || return 1
  {
    echo "link set lo up"
    echo "link add c0 type veth peer name eth0 netns $tag-c"
    echo "link add s0 type veth peer name eth0 netns $tag-s"
    echo "addr add 10.77.1.1/24 dev c0"
    echo "addr add 10.77.2.1/24 dev s0"
    echo "link set c0 addrgenmode none up"
    echo "link set s0 addrgenmode none up"
  } | ip -n "$tag-r" -batch - || return 1
  {
    echo "link set lo up"
    echo "addr add 10.77.1.2/24 dev eth0"
    echo "link set eth0 addrgenmode none up"
    echo "route add default via 10.77.1.1"
  } | ip -n "$tag-c" -batch - || return 1
  {
    echo "link set lo up"
    echo "addr add 10.77.2.2/24 dev eth0"
    echo "addr add 10.77.2.3/24 dev eth0"
    echo "link set eth0 addrgenmode none up"
  } | ip -n "$tag-s" -batch - || return 1
  router_rules | ip netns exec "$tag-r" nft -f - || return 1
  echo "netns: client $tag-c = 10.77.1.2, router $tag-r = 10.77.1.1 / 10.77.2.1 (masquerade), server $tag-s = 10.77.2.2 and 10.77.2.3"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  case ${1:-} in
  isolate) shift; netns_isolate "$@" ;;
  check)
    if [ "${2:-}" = router ]; then netns_check_router; else netns_check; fi
    exit $?
    ;;
  *) sed -n '2,15s/^# \{0,1\}//p' "$0" >&2; exit 64 ;;
  esac
fi
