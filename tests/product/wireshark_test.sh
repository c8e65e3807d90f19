#!/usr/bin/env bash
# Captures the demo's own traffic on the loopback interface and decodes it with tshark and
# tools/wireshark/zanvo.lua: the connect packet to the listener's port, the reply from the channel
# the listener opened for the client, and then every message as a data packet numbered 1 to N in
# each direction, each answered by an ack of its number. An nftables rule drops the client's first
# data packet after the capture has seen it, so the library sends it again: the dissector must
# mark the second copy as resent, match every ack to its data packet (frame and time), and mark a
# data packet sent to the listener's port afterwards as one the listener drops. Runs in a network
# namespace of its own (tests/network/netns.sh isolate, which sets ZANVO_TEST_NETNS). Exits 77
# (skipped) when tshark or nft is missing, the namespace is not its own, or it cannot capture.
# Usage: wireshark_test.sh ZANVO_DEMO DISSECTOR PORT
set -euo pipefail
demo=$1
dissector=$2
port=$3
count=20
work=$(mktemp -d)
capture=
cleanup() {
  [ -n "$capture" ] && kill -KILL "$capture" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
skip() {
  echo "wireshark_test: SKIPPED: $*"
  exit 77
}
fail() {
  echo "wireshark_test: FAILED: $*" >&2
  [ -f "$work/fields" ] && head -n 80 "$work/fields" >&2
  exit 1
}

command -v tshark >/dev/null && command -v dumpcap >/dev/null ||
  skip "tshark is not installed (scripts/install-deps.sh installs it when run as root)"
[ "${ZANVO_TEST_NETNS:-}" = 1 ] || skip "not in a network namespace of its own (run it through tests/network/netns.sh isolate)"
command -v nft >/dev/null || skip "nft is not installed (nftables)"
# Received on lo after the capture took it: the client's data packet number 1 (its first 4 bytes,
# least significant first), once (the first 40 bytes that match; it has 33).
nft -f - <<NFT || skip "cannot load an nftables rule"
table inet zanvo_test {
  chain input {
    type filter hook input priority 0; policy accept;
    udp dport != $port @th,64,32 0x01000000 quota until 40 bytes drop
  }
}
NFT

dumpcap -q -i lo -f "udp" -w "$work/capture.pcapng" >"$work/dumpcap_out" 2>"$work/dumpcap_err" &
capture=$!
for _ in $(seq 100); do
  grep -q "Capturing on" "$work/dumpcap_err" && break
  kill -0 "$capture" 2>/dev/null || skip "cannot capture on lo: $(tr '\n' ' ' <"$work/dumpcap_err")"
  sleep 0.1
done
grep -q "Capturing on" "$work/dumpcap_err" || skip "dumpcap did not start capturing within 10 s"
sleep 0.5 # the capture is open before the first packet

timeout 30 "$demo" --port "$port" --count "$count" >"$work/demo_out" 2>&1 || {
  cat "$work/demo_out" >&2
  fail "the demo failed"
}
# Data to the listener's port (the demo's listener has gone; one would drop it all the same).
printf '\005\000\000\000hello' >/dev/udp/127.0.0.1/"$port"
sleep 0.5
kill -INT "$capture"
wait "$capture" || true
capture=

# One line per zanvo packet, comma-separated: source port, destination port, type, connect id, seq,
# ack, length, frame number, resent, first sent in, acked frame, ack time, to a listener.
tshark -n -r "$work/capture.pcapng" -X lua_script:"$dissector" -o udp.try_heuristic_first:TRUE \
  -Y zanvo -T fields -E separator=, -E occurrence=f \
  -e udp.srcport -e udp.dstport -e zanvo.type -e zanvo.connect_id -e zanvo.seq -e zanvo.ack \
  -e zanvo.length -e frame.number -e zanvo.resent -e zanvo.first_sent_in -e zanvo.acked_frame \
  -e zanvo.ack_time -e zanvo.to_listener >"$work/fields" 2>"$work/tshark_err" || {
  cat "$work/tshark_err" >&2
  fail "tshark could not read the capture"
}
grep -qi "lua.*error\|error.*lua" "$work/tshark_err" && { cat "$work/tshark_err" >&2; fail "the dissector did not load"; }

# Other programs may talk on lo meanwhile: follow only the demo's conn, from its connect packet.
connect=$(awk -F, -v p="$port" '$2 == p && $3 == 1 { print $1, $4; exit }' "$work/fields")
read -r client id <<<"$connect" || true
[ -n "${client:-}" ] || fail "no connect packet (type 1) to port $port"
[[ "$id" =~ ^[0-9]+$ ]] || fail "the connect packet shows no connect id"
server=$(awk -F, -v c="$client" '$2 == c && $3 == 2 { print $1; exit }' "$work/fields")
[ -n "$server" ] || fail "no connect reply (type 2) to the client's port $client"
awk -F, -v c="$client" -v s="$server" '($1 == c && $2 == s) || ($1 == s && $2 == c)' "$work/fields" \
  >"$work/conn"

# Every number from 1 to count travels as data in each direction and is acknowledged back.
expect_numbers() { # FROM TO TYPE FIELD what
  local numbers
  numbers=$(awk -F, -v f="$1" -v t="$2" -v k="$3" -v n="$4" '$1 == f && $2 == t && $3 == k { print $n }' \
    "$work/conn" | sort -n | uniq | tr '\n' ' ')
  [ "$numbers" = "$(seq -s ' ' 1 "$count") " ] || fail "$5: got [$numbers]"
}
expect_numbers "$client" "$server" 3 5 "data sequence numbers from the client"
expect_numbers "$server" "$client" 3 5 "data sequence numbers from the listener"
expect_numbers "$server" "$client" 4 6 "acks from the listener"
expect_numbers "$client" "$server" 4 6 "acks from the client"

# The message lengths of the client's data packets are the demo's sizes, each echoed back.
for direction in "$client $server" "$server $client"; do
  set -- $direction
  awk -F, -v f="$1" -v t="$2" '$1 == f && $2 == t && $3 == 3 && $7 < 1 { bad = 1 } END { exit bad }' \
    "$work/conn" || fail "a data packet with an empty message"
done
lengths_out=$(awk -F, -v c="$client" '$1 == c && $3 == 3 { print $5, $7 }' "$work/conn" | sort -n | uniq)
lengths_back=$(awk -F, -v s="$server" '$1 == s && $3 == 3 { print $5, $7 }' "$work/conn" | sort -n | uniq)
[ "$lengths_out" = "$lengths_back" ] || fail "the echoes' lengths differ from the messages'"
unknown=$(awk -F, '$3 == 5' "$work/conn" | wc -l)
[ "$unknown" = 0 ] || fail "$unknown packets of the conn were read as dropped"

# The client's data packet 1 twice: the second copy is marked resent, naming the first's frame;
# no other data packet of the conn is (nothing else was lost on lo).
first=$(awk -F, -v c="$client" '$1 == c && $3 == 3 && $5 == 1 { print $8; exit }' "$work/conn")
resent=$(awk -F, '$3 == 3 && $9 == 1 { print $1, $5, $10 }' "$work/conn" | sort -u)
[ -n "$first" ] && [ "$resent" = "$client 1 $first" ] ||
  fail "resent data packets: got [$resent], not the client's number 1 first sent in frame $first"
awk -F, -v c="$client" '$1 == c && $3 == 3 && $5 == 1 && $9 != 1 { n++ } END { exit n != 1 }' \
  "$work/conn" || fail "the first copy of the client's data packet 1 is marked resent"

# Every ack names the frame of a data packet with its number, sent the other way before it, and
# the time since then.
awk -F, '$3 == 3 { data[$8] = $1 " " $2 " " $5 }
  $3 == 4 { acks++
    if ($11 == "" || !($11 in data) || data[$11] != $2 " " $1 " " $6 || $11 >= $8 || $12 == "" || $12 < 0) bad++ }
  END { exit bad > 0 || acks == 0 }' "$work/conn" || fail "an ack without its data packet, or with a wrong one"

# Data to the listener's port is marked; no data packet of the conn is.
marked=$(awk -F, '$13 == 1 { print $1 != "'"$server"'" && $1 != "'"$client"'" ? "other" : "conn", $2, $5, $7 }' "$work/fields" | sort -u)
[ "$marked" = "other $port 5 5" ] || fail "data to the listener's port: got [$marked]"
echo "wireshark_test: ok ($(wc -l <"$work/conn") packets of the conn decoded)"
