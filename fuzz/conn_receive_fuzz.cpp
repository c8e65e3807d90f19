// Fuzzes the receive path of a connected Wrapper conn over Local Host. The harness plays the
// conn's peer by hand: a bare channel makes the handshake with a listener and then sends any
// datagram as the peer, while a second bare channel sends the same kinds of datagrams as a
// stranger. In between, the host sends, receives, queries, ignores and asks for stats, and the
// fake clock moves. Checked on every input:
// - the host gets the peer's messages once each, in sequence order, byte for byte, and nothing
//   that only a stranger sent;
// - at the end the peer repeats every number it used near the receiving window: each one in or
//   below the window is acknowledged again (a repeat whose acknowledgement was lost must still be
//   answered, or the peer resends it forever), each one beyond it is not;
// - everything the conn sends is an acknowledgement of a number the peer sent or a data packet
//   of a message the host queued, byte for byte;
// - once the peer acknowledges honestly, every message the host queued reaches the peer and the
//   sending window empties;
// - closing the conn, its listener and the channels leaves no block allocated.
#include "fuzz_support.h"
#include "wire_rig.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace zanvo;
using namespace zanvo::fuzz;

constexpr std::int32_t window = 16;      // the default queue sizes
constexpr std::uint32_t resend = 1000;   // the default resend rate
constexpr std::size_t max_payload = 508; // a Local Host datagram less the sequence number

struct session {
    zanvo_conn *listener = nullptr;
    zanvo_conn *conn = nullptr;
    zanvo_channel *peer = nullptr;
    zanvo_channel *stranger = nullptr;
    std::string conn_address; // the conn's channel, as the reply's sender

    // The peer's side: one payload per sequence number, so that every copy of a number agrees.
    std::map<std::uint32_t, std::string> peer_payloads;
    std::uint32_t next_delivery = 1; // the number the host must get next

    // The host's side: message n is host_sent[n - 1].
    std::vector<std::string> host_sent;
    std::set<std::uint32_t> seen_by_peer;
    // Numbers the peer acknowledged, at any time: an acknowledgement sent ahead of the message
    // may still be waiting on the channel when the message is queued, and then it counts.
    std::set<std::uint32_t> acked_by_peer;
    // Numbers the conn acknowledged, since the last clear.
    std::set<std::uint32_t> acked_by_conn;
};

bool set_up(session &s, input_reader &in) {
    s.listener = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, "7000");
    FUZZ_CHECK(s.listener && zanvo_listen(s.listener) == 0);
    s.peer = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, nullptr);
    s.stranger = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, nullptr);
    FUZZ_CHECK(s.peer && s.stranger);
    FUZZ_CHECK(zanvo_assigntarget(s.peer, "7000") == 0);
    send_text(s.peer, connect_packet(in.u32()));
    s.conn = zanvo_poll_listen(s.listener);
    FUZZ_CHECK(s.conn);
    FUZZ_CHECK(std::string(zanvo_getpeer(s.conn)) == zanvo_getlocaladdress(s.peer));
    datagram reply;
    FUZZ_CHECK(take(s.peer, reply) && reply.bytes == std::string(8, '\0'));
    s.conn_address = reply.sender;
    FUZZ_CHECK(zanvo_assigntarget(s.peer, s.conn_address.c_str()) == 0);
    FUZZ_CHECK(zanvo_assigntarget(s.stranger, s.conn_address.c_str()) == 0);
    return true;
}

// A sequence number near the receiving window, or now and then any number at all.
std::uint32_t pick_sequence(session &s, input_reader &in) {
    std::uint8_t choice = in.byte();
    if (choice >= 240)
        return in.u32();
    return s.next_delivery - 4 + choice % 24;
}

// The peer's copy of number n: the first payload it chose for n, for good.
std::string peer_data(session &s, std::uint32_t sequence, std::string payload) {
    auto [it, fresh] = s.peer_payloads.emplace(sequence, std::move(payload));
    (void)fresh;
    return data_packet(sequence, it->second);
}

std::string any_payload(input_reader &in) {
    std::uint8_t size = in.byte();
    std::size_t length = size >= 250 ? max_payload - 1 - (size - 250) * 50u : 1u + size % 48;
    return in.bytes(length) + std::string(1, 'p');
}

// Any bytes at all, up to one over the datagram limit (which the driver refuses).
std::string any_datagram(input_reader &in) {
    std::uint16_t length = static_cast<std::uint16_t>(in.u16() % 514);
    return in.bytes(length);
}

void peer_sends(session &s, input_reader &in) {
    std::string bytes;
    switch (in.byte() % 4) {
    case 0:
    case 1: {
        std::uint32_t sequence = pick_sequence(s, in);
        bytes = sequence == 0 ? le32(0) + any_payload(in) : peer_data(s, sequence, any_payload(in));
        break;
    }
    case 2:
        bytes = ack_packet(pick_sequence(s, in));
        break;
    default:
        bytes = any_datagram(in);
        // A raw datagram that reads as a data packet takes the peer's copy of that number.
        if (bytes.size() > 4 && read_le32(bytes) != 0)
            bytes = peer_data(s, read_le32(bytes), bytes.substr(4));
        break;
    }
    if (bytes.size() >= 8 && read_le32(bytes) == 0) {
        std::uint32_t acked = read_le32(bytes.substr(4));
        if (bytes.size() == 8)
            s.acked_by_peer.insert(acked);
    }
    std::int32_t sent = zanvo_send(s.peer, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    FUZZ_CHECK(sent == (bytes.size() <= 512 ? 0 : -1));
}

void stranger_sends(session &s, input_reader &in) {
    std::string bytes;
    if (in.byte() % 2) {
        // Numbers the peer may use too, with payloads the peer never sends.
        bytes = data_packet(pick_sequence(s, in), "stranger:" + any_payload(in));
    } else {
        bytes = any_datagram(in);
    }
    if (bytes.size() > 512)
        bytes.resize(512); // a Local Host datagram's limit
    send_text(s.stranger, bytes);
}

void host_sends(session &s, input_reader &in) {
    std::uint8_t choice = in.byte();
    std::int32_t length = choice < 8 ? static_cast<std::int32_t>(choice) - 4 : 1 + choice % 64;
    if (choice >= 250)
        length = static_cast<std::int32_t>(max_payload);
    std::string message = in.bytes(length > 0 ? static_cast<std::size_t>(length) : 0);
    message.resize(length > 0 ? static_cast<std::size_t>(length) : 0, 'h');
    std::int32_t held = 0;
    FUZZ_CHECK(zanvo_conn_stats(s.conn, nullptr, &held) == 0);
    std::int32_t result = zanvo_send_rdm(s.conn, message.data(), length);
    if (length <= 0)
        FUZZ_CHECK(result == -1);
    if (held >= window)
        FUZZ_CHECK(result == -1);
    FUZZ_CHECK(result == 0 || result == -1);
    if (result == 0)
        s.host_sent.push_back(message);
}

const std::string *next_message(session &s) {
    auto it = s.peer_payloads.find(s.next_delivery);
    return it == s.peer_payloads.end() ? nullptr : &it->second;
}

void host_receives(session &s, input_reader &in) {
    std::uint8_t choice = in.byte();
    std::int32_t size = choice < 4 ? static_cast<std::int32_t>(choice) - 1 : choice % 80;
    if (choice >= 250)
        size = 600;
    // Room for the largest message and a guard zone that must stay untouched.
    std::string buffer(700, '\x5a');
    std::int32_t got = zanvo_receive_rdm(s.conn, buffer.data(), size);
    const std::string *expected = next_message(s);
    std::size_t written = got > 0 ? static_cast<std::size_t>(got) : 0;
    if (got == -1 && size > 0)
        written = static_cast<std::size_t>(size);
    FUZZ_CHECK(buffer.find_first_not_of('\x5a', written) == std::string::npos);
    if (size < 0) {
        FUZZ_CHECK(got <= 0); // nothing can be delivered into no room
    } else if (got > 0) {
        FUZZ_CHECK(expected && got == static_cast<std::int32_t>(expected->size()) && got <= size);
        FUZZ_CHECK(buffer.compare(0, expected->size(), *expected) == 0);
        ++s.next_delivery;
    } else if (got == -1) {
        FUZZ_CHECK(expected && static_cast<std::int32_t>(expected->size()) > size);
        FUZZ_CHECK(buffer.compare(0, written, *expected, 0, written) == 0);
    } else {
        FUZZ_CHECK(got == 0);
    }
}

void host_queries(session &s) {
    std::int32_t length = zanvo_query_rdm(s.conn);
    FUZZ_CHECK(length >= 0);
    if (length > 0) {
        const std::string *expected = next_message(s);
        FUZZ_CHECK(expected && static_cast<std::int32_t>(expected->size()) == length);
    }
}

void host_ignores(session &s) {
    std::int32_t dropped = zanvo_ignore_rdm(s.conn);
    FUZZ_CHECK(dropped == 0 || dropped == 1);
    if (dropped == 1) {
        FUZZ_CHECK(next_message(s));
        ++s.next_delivery;
    }
}

void host_stats(session &s, input_reader &in) {
    std::int32_t in_count = -7, out_count = -7;
    std::uint8_t which = in.byte() % 4;
    FUZZ_CHECK(zanvo_conn_stats(s.conn, which & 1 ? &in_count : nullptr,
                                which & 2 ? &out_count : nullptr) == 0);
    FUZZ_CHECK(which & 1 ? in_count >= 0 && in_count <= window : in_count == -7);
    FUZZ_CHECK(which & 2 ? out_count >= 0 && out_count <= window : out_count == -7);
    if (which & 2)
        FUZZ_CHECK(static_cast<std::size_t>(out_count) <= s.host_sent.size());
}

// The peer reads what the conn sent it and, when told to, acknowledges the data honestly.
void peer_reads(session &s, bool acknowledge) {
    datagram d;
    for (int n = 0; n < 64 && take(s.peer, d); ++n) {
        FUZZ_CHECK(d.sender == s.conn_address);
        FUZZ_CHECK(d.bytes.size() > 4);
        std::uint32_t word = read_le32(d.bytes);
        if (word == 0) {
            FUZZ_CHECK(d.bytes.size() == 8);
            std::uint32_t acked = read_le32(d.bytes.substr(4));
            FUZZ_CHECK(s.peer_payloads.count(acked) == 1);
            s.acked_by_conn.insert(acked);
            continue;
        }
        FUZZ_CHECK(word <= s.host_sent.size());
        FUZZ_CHECK(d.bytes.substr(4) == s.host_sent[word - 1]);
        s.seen_by_peer.insert(word);
        if (acknowledge) {
            send_text(s.peer, ack_packet(word));
            s.acked_by_peer.insert(word);
        }
    }
}

// Time runs on and the peer acknowledges everything: what the host queued must all get through.
void settle(session &s) {
    std::int32_t out_count = -1;
    for (int round = 0; round < 12; ++round) {
        fake_now += resend + 1;
        FUZZ_CHECK(zanvo_conn_stats(s.conn, nullptr, &out_count) == 0);
        peer_reads(s, true);
        for (int pumps = 0; pumps < 3; ++pumps)
            FUZZ_CHECK(zanvo_conn_stats(s.conn, nullptr, &out_count) == 0);
        if (out_count == 0)
            break;
    }
    FUZZ_CHECK(out_count == 0);
    for (std::uint32_t n = 1; n <= s.host_sent.size(); ++n)
        FUZZ_CHECK(s.seen_by_peer.count(n) || s.acked_by_peer.count(n));
}

// The peer repeats each number it used from a little below the receiving window to a little beyond
// it, one at a time: the conn must answer every repeat in or below the window (stored, held or
// delivered long ago) and none beyond it.
void repeats_answered(session &s) {
    // What still waits for the conn goes first: up to a full queue, at most ten datagrams a pump
    // and fewer when an empty datagram ends the pump's pass.
    for (int pumps = 0; pumps < 17; ++pumps)
        FUZZ_CHECK(zanvo_conn_stats(s.conn, nullptr, nullptr) == 0);
    peer_reads(s, false);
    std::uint64_t first = s.next_delivery > 20 ? s.next_delivery - 20 : 1;
    std::uint64_t beyond = std::uint64_t{s.next_delivery} + window;
    for (std::uint64_t n = first; n < beyond + 4; ++n) {
        auto it = s.peer_payloads.find(static_cast<std::uint32_t>(n));
        if (it == s.peer_payloads.end())
            continue;
        s.acked_by_conn.clear();
        send_text(s.peer, data_packet(it->first, it->second));
        FUZZ_CHECK(zanvo_conn_stats(s.conn, nullptr, nullptr) == 0);
        peer_reads(s, false);
        FUZZ_CHECK(s.acked_by_conn.count(it->first) == (n < beyond ? 1u : 0u));
    }
}

void tear_down(session &s) {
    FUZZ_CHECK(zanvo_closeconn(s.conn) == 0);
    if (s.listener)
        FUZZ_CHECK(zanvo_closeconn(s.listener) == 0);
    FUZZ_CHECK(zanvo_closechannel(s.peer) == 0);
    FUZZ_CHECK(zanvo_closechannel(s.stranger) == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    bring_up({ZANVO_DRIVER_LOCAL_HOST});
    use_fake_clock();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    leak_check leaks;
    input_reader in(data, size);
    fake_now = in.u16();
    session s;
    set_up(s, in);
    for (int step = 0; step < 400 && !in.empty(); ++step) {
        switch (in.byte() % 12) {
        case 0:
        case 1:
            peer_sends(s, in);
            break;
        case 2:
            stranger_sends(s, in);
            break;
        case 3:
            host_sends(s, in);
            break;
        case 4:
        case 5:
            host_receives(s, in);
            break;
        case 6:
            host_queries(s);
            break;
        case 7:
            host_ignores(s);
            break;
        case 8:
            host_stats(s, in);
            break;
        case 9:
            fake_now += in.u16();
            break;
        case 10:
            peer_reads(s, in.byte() % 2);
            break;
        default:
            // Closing the listener leaves the conns it accepted working.
            if (s.listener)
                FUZZ_CHECK(zanvo_closeconn(s.listener) == 0);
            s.listener = nullptr;
            break;
        }
    }
    settle(s);
    repeats_answered(s);
    tear_down(s);
    return 0;
}
