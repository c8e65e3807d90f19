// Fuzzes a whole conn pair over Local Host: a listener and a client, both the library's own conns,
// make the handshake and then send messages both ways, while the fake clock moves so that resends
// happen. The network between them is hostile and the input drives it:
// - taps, extra channels bound to the listener's, the client's and the accepted conn's ports, take
//   datagrams out of those ports' queues (a Local Host port has one queue, and whichever channel
//   bound to it receives first gets the datagram). What a tap took is dropped, or sent on later,
//   once or several times, from the tap bound to its sender's port to the port it was meant for:
//   loss, delay, reordering, duplication and replay, all of genuine datagrams;
// - a stranger on a port of its own sends anything to any of the three ports;
// - any call on the conns may run with one of its allocations failing.
// Checked on every input:
// - each side gets the other's messages in the order sent, each once, byte for byte: every message
//   handed over (or ignored) is the next one the other side queued;
// - the listener makes one conn for the client, whose peer is the client's port, and conns only
//   for the stranger otherwise;
// - once the input is used up the network turns honest: in a bounded number of rounds with the
//   clock moving, the handshake completes, every queued message arrives and both sending windows
//   empty;
// - closing everything leaves no block allocated.
#include "fuzz_support.h"
#include "wire_rig.h"

#include <deque>
#include <string>
#include <vector>

namespace {

using namespace zanvo;
using namespace zanvo::fuzz;

constexpr std::int32_t window = 16;      // the default queue sizes
constexpr std::uint32_t resend = 1000;   // the default resend rate
constexpr std::size_t max_payload = 508; // a Local Host datagram less the sequence number
constexpr std::size_t pool_limit = 48;   // datagrams the taps hold at most
const char *const listen_port = "7100";
const char *const client_port = "7101";

// One direction of the message stream: what the sender queued and how far the receiver got.
struct stream {
    std::vector<std::string> sent;
    std::size_t taken = 0; // messages handed over or ignored
};

struct held {
    std::string bytes;
    std::string sender; // port text
    std::string port;   // where it was meant to go
};

struct session {
    zanvo_conn *listener = nullptr;
    zanvo_conn *client = nullptr;
    zanvo_conn *server = nullptr; // the listener's conn for the client
    std::vector<zanvo_conn *> stranger_conns;
    bool connected = false;    // the client's poll_connect said 1
    std::string accepted_port; // the server conn's channel, once the client knows it

    zanvo_channel *stranger = nullptr;
    std::string stranger_port;
    zanvo_channel *tap_listen = nullptr;
    zanvo_channel *tap_client = nullptr;
    zanvo_channel *tap_accepted = nullptr;
    std::deque<held> pool;

    stream to_server;         // client to server
    stream to_client;         // server to client
    std::int64_t failing = 0; // the allocation of the next call that fails; 0 none
};

// Runs the next conn call with the chosen allocation failing, if one was armed.
class armed {
  public:
    explicit armed(session &s) : on_(s.failing != 0) {
        if (on_)
            mem_test::fail_nth(s.failing);
        s.failing = 0;
    }
    ~armed() {
        if (on_)
            mem_test::fail_nth(0);
    }
    bool on() const { return on_; }
    armed(const armed &) = delete;
    armed &operator=(const armed &) = delete;

  private:
    bool on_;
};

void set_up(session &s) {
    s.listener = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, listen_port);
    FUZZ_CHECK(s.listener && zanvo_listen(s.listener) == 0);
    s.client = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, client_port);
    FUZZ_CHECK(s.client && zanvo_connect(s.client, listen_port) == 0);
    s.stranger = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, nullptr);
    s.tap_listen = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, listen_port);
    s.tap_client = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, client_port);
    FUZZ_CHECK(s.stranger && s.tap_listen && s.tap_client);
    s.stranger_port = zanvo_getlocaladdress(s.stranger);
}

// The tap bound to a port, or null for ports without one.
zanvo_channel *tap_at(session &s, const std::string &port) {
    if (port == listen_port)
        return s.tap_listen;
    if (port == client_port)
        return s.tap_client;
    if (!s.accepted_port.empty() && port == s.accepted_port)
        return s.tap_accepted;
    return nullptr;
}

// The ports the input can name: the listener's, the client's and, once known, the accepted conn's.
std::string pick_port(session &s, input_reader &in) {
    std::uint8_t choice = in.byte() % 3;
    if (choice == 2 && !s.accepted_port.empty())
        return s.accepted_port;
    return choice == 1 ? client_port : listen_port;
}

// The tap takes up to count datagrams from its port's queue into the pool (dropped when it is
// full).
void steal(session &s, zanvo_channel *tap, const std::string &port, int count) {
    datagram d;
    for (int n = 0; n < count && take(tap, d); ++n) {
        if (s.pool.size() < pool_limit)
            s.pool.push_back({d.bytes, d.sender, port});
    }
}

// Sends a held datagram on to where it was meant to go, from a channel at its sender's port: false
// while there is none yet (the accepted conn's port is learnt when the client connects).
bool pass_on(session &s, const held &h) {
    zanvo_channel *from = h.sender == s.stranger_port ? s.stranger : tap_at(s, h.sender);
    if (!from)
        return false;
    FUZZ_CHECK(zanvo_assigntarget(from, h.port.c_str()) == 0);
    send_text(from, h.bytes);
    return true;
}

void network_acts(session &s, input_reader &in) {
    std::uint8_t choice = in.byte();
    if (choice % 2 == 0 || s.pool.empty()) {
        std::string port = pick_port(s, in);
        steal(s, tap_at(s, port), port, 1 + (choice >> 1) % 4);
        return;
    }
    std::size_t index = in.byte() % s.pool.size();
    held h = s.pool[index];
    switch ((choice >> 1) % 4) {
    case 0: // lost
        s.pool.erase(s.pool.begin() + static_cast<std::ptrdiff_t>(index));
        break;
    case 1: // delivered late, and kept for a later replay
        pass_on(s, h);
        break;
    case 2: // duplicated
        if (pass_on(s, h))
            pass_on(s, h);
        s.pool.erase(s.pool.begin() + static_cast<std::ptrdiff_t>(index));
        break;
    default: // delivered late
        if (pass_on(s, h))
            s.pool.erase(s.pool.begin() + static_cast<std::ptrdiff_t>(index));
        break;
    }
}

// Any bytes at all, up to the Local Host datagram limit.
std::string any_datagram(input_reader &in) {
    return in.bytes(in.u16() % 513);
}

void stranger_sends(session &s, input_reader &in) {
    std::string port = pick_port(s, in);
    std::string bytes;
    switch (in.byte() % 4) {
    case 0:
        bytes = connect_packet(in.u32());
        break;
    case 1:
        bytes = data_packet(in.byte() % 24 + 1, "stranger" + in.bytes(in.byte() % 40));
        break;
    case 2:
        bytes = ack_packet(in.byte() % 24 + 1);
        break;
    default:
        bytes = any_datagram(in);
        break;
    }
    // Eight zero bytes from anyone connect a connecting conn to the sender: no defence against
    // that is claimed, so the stranger does not send them to the client before it is connected.
    if (port == client_port && !s.connected && bytes.size() >= 8 &&
        bytes.compare(0, 8, std::string(8, '\0')) == 0)
        bytes[0] = 1;
    FUZZ_CHECK(zanvo_assigntarget(s.stranger, port.c_str()) == 0);
    send_text(s.stranger, bytes);
}

void listener_polls(session &s) {
    if (!s.listener)
        return;
    zanvo_conn *conn;
    {
        armed failing(s);
        conn = zanvo_poll_listen(s.listener);
    }
    if (!conn)
        return;
    const char *peer = zanvo_getpeer(conn);
    FUZZ_CHECK(peer);
    if (std::string(peer) == client_port) {
        FUZZ_CHECK(!s.server); // one conn for the client's one connect
        s.server = conn;
    } else {
        FUZZ_CHECK(std::string(peer) == s.stranger_port);
        s.stranger_conns.push_back(conn);
    }
}

void client_polls(session &s) {
    if (s.connected)
        return;
    std::int32_t polled;
    {
        armed failing(s);
        polled = zanvo_poll_connect(s.client);
    }
    FUZZ_CHECK(polled == 0 || polled == 1);
    if (polled == 0)
        return;
    s.connected = true;
    const char *peer = zanvo_getpeer(s.client);
    FUZZ_CHECK(peer && s.server); // connected only to a conn the listener handed over
    s.accepted_port = peer;
    FUZZ_CHECK(s.accepted_port != listen_port && s.accepted_port != s.stranger_port);
    s.tap_accepted = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, peer);
    FUZZ_CHECK(s.tap_accepted);
}

// A message with its direction and number at the front (where it is long enough), so that a
// repeat or a message of the other direction can never pass for the expected one.
std::string make_message(char direction, std::size_t number, std::int32_t length,
                         input_reader &in) {
    std::string message = std::string(1, direction) + le32(static_cast<std::uint32_t>(number));
    message += in.bytes(static_cast<std::size_t>(length));
    message.resize(static_cast<std::size_t>(length), 'm');
    return message;
}

void side_sends(session &s, zanvo_conn *conn, stream &out, char direction, input_reader &in) {
    std::uint8_t choice = in.byte();
    std::int32_t length = 1 + choice % 64;
    if (choice < 3)
        length = choice == 2 ? static_cast<std::int32_t>(max_payload) + 1 : -choice;
    else if (choice >= 250)
        length = static_cast<std::int32_t>(max_payload) - (choice - 250) * 40;
    std::string message = make_message(direction, out.sent.size(), length > 0 ? length : 0, in);
    std::int32_t held = -1;
    FUZZ_CHECK(zanvo_conn_stats(conn, nullptr, &held) == 0);
    FUZZ_CHECK(held >= 0 && held <= window);
    std::int32_t result;
    bool failing_on;
    {
        armed failing(s);
        failing_on = failing.on();
        result = zanvo_send_rdm(conn, message.data(), length);
    }
    FUZZ_CHECK(result == 0 || result == -1);
    if (length <= 0 || length > static_cast<std::int32_t>(max_payload) || held == window)
        FUZZ_CHECK(result == -1);
    else if (!failing_on)
        FUZZ_CHECK(result == 0);
    if (result == 0)
        out.sent.push_back(message);
}

// Hands over (or only measures, or skips) the next message and checks it is the next one sent.
void side_receives(session &s, zanvo_conn *conn, stream &in_stream, input_reader &in) {
    std::uint8_t choice = in.byte();
    const std::string *expected =
        in_stream.taken < in_stream.sent.size() ? &in_stream.sent[in_stream.taken] : nullptr;
    armed failing(s);
    if (choice < 24) {
        std::int32_t length = zanvo_query_rdm(conn);
        FUZZ_CHECK(length == 0 ||
                   (expected && length == static_cast<std::int32_t>(expected->size())));
        return;
    }
    if (choice < 40) {
        std::int32_t dropped = zanvo_ignore_rdm(conn);
        FUZZ_CHECK(dropped == 0 || (dropped == 1 && expected));
        in_stream.taken += static_cast<std::size_t>(dropped);
        return;
    }
    std::int32_t size = choice >= 240 ? 600 : choice % 80;
    std::string buffer(700, '\x5a'); // room for the largest message and an untouched guard
    std::int32_t got = zanvo_receive_rdm(conn, buffer.data(), size);
    if (got > 0) {
        FUZZ_CHECK(expected && got == static_cast<std::int32_t>(expected->size()));
        FUZZ_CHECK(buffer.compare(0, expected->size(), *expected) == 0);
        FUZZ_CHECK(buffer.find_first_not_of('\x5a', expected->size()) == std::string::npos);
        ++in_stream.taken;
    } else if (got == -1) {
        FUZZ_CHECK(expected && static_cast<std::int32_t>(expected->size()) > size);
        std::size_t written = static_cast<std::size_t>(size);
        FUZZ_CHECK(buffer.compare(0, written, *expected, 0, written) == 0);
        FUZZ_CHECK(buffer.find_first_not_of('\x5a', written) == std::string::npos);
    } else {
        FUZZ_CHECK(got == 0);
        FUZZ_CHECK(buffer.find_first_not_of('\x5a') == std::string::npos);
    }
}

void side_stats(session &s, zanvo_conn *conn, const stream &out) {
    std::int32_t in_count = -1, out_count = -1;
    armed failing(s);
    FUZZ_CHECK(zanvo_conn_stats(conn, &in_count, &out_count) == 0);
    FUZZ_CHECK(in_count >= 0 && in_count <= window);
    FUZZ_CHECK(out_count >= 0 && out_count <= window);
    FUZZ_CHECK(static_cast<std::size_t>(out_count) <= out.sent.size());
}

// Everything left waiting is handed over, each message checked against the next one sent.
void drain(zanvo_conn *conn, stream &in_stream) {
    std::string buffer(600, '\0');
    for (int n = 0; n < 64; ++n) {
        std::int32_t got = zanvo_receive_rdm(conn, buffer.data(), 600);
        FUZZ_CHECK(got >= 0);
        if (got == 0)
            return;
        FUZZ_CHECK(in_stream.taken < in_stream.sent.size());
        FUZZ_CHECK(buffer.compare(0, static_cast<std::size_t>(got),
                                  in_stream.sent[in_stream.taken]) == 0 &&
                   static_cast<std::size_t>(got) == in_stream.sent[in_stream.taken].size());
        ++in_stream.taken;
    }
}

std::int32_t out_count(zanvo_conn *conn) {
    std::int32_t count = -1;
    FUZZ_CHECK(zanvo_conn_stats(conn, nullptr, &count) == 0);
    return count;
}

// The network turns honest: no tap or stranger acts and nothing fails. The handshake must complete
// and every message queued either way must arrive, within bounded rounds of a moving clock.
void honest_phase(session &s) {
    s.failing = 0;
    for (int round = 0; round < 40 && !s.connected; ++round) {
        fake_now += 10;
        client_polls(s);
        // A repeated connect packet gives no conn, so the listener reads its whole queue.
        for (int n = 0; n < 17; ++n)
            listener_polls(s);
    }
    FUZZ_CHECK(s.connected && s.server);
    for (int round = 0; round < 40; ++round) {
        fake_now += resend + 1;
        drain(s.client, s.to_client);
        drain(s.server, s.to_server);
        if (s.to_client.taken == s.to_client.sent.size() &&
            s.to_server.taken == s.to_server.sent.size() && out_count(s.client) == 0 &&
            out_count(s.server) == 0)
            return;
    }
    FUZZ_CHECK(s.to_client.taken == s.to_client.sent.size());
    FUZZ_CHECK(s.to_server.taken == s.to_server.sent.size());
    FUZZ_CHECK(out_count(s.client) == 0 && out_count(s.server) == 0);
}

void tear_down(session &s) {
    for (zanvo_conn *conn : s.stranger_conns)
        FUZZ_CHECK(zanvo_closeconn(conn) == 0);
    if (s.server)
        FUZZ_CHECK(zanvo_closeconn(s.server) == 0);
    FUZZ_CHECK(zanvo_closeconn(s.client) == 0);
    if (s.listener)
        FUZZ_CHECK(zanvo_closeconn(s.listener) == 0);
    for (zanvo_channel *channel : {s.stranger, s.tap_listen, s.tap_client, s.tap_accepted})
        if (channel)
            FUZZ_CHECK(zanvo_closechannel(channel) == 0);
}

void step(session &s, input_reader &in) {
    std::uint8_t op = in.byte();
    switch (op % 16) {
    case 0:
    case 1:
        side_sends(s, s.client, s.to_server, 'c', in);
        break;
    case 2:
        if (s.server)
            side_sends(s, s.server, s.to_client, 's', in);
        break;
    case 3:
    case 4:
        side_receives(s, s.client, s.to_client, in);
        break;
    case 5:
        if (s.server)
            side_receives(s, s.server, s.to_server, in);
        break;
    case 6:
        if (op & 0x10)
            side_stats(s, s.client, s.to_server);
        else if (s.server)
            side_stats(s, s.server, s.to_client);
        break;
    case 7:
        // Mostly a resend interval or a little over, now and then any step at all.
        fake_now += op & 0x80 ? in.u16() : resend - 8 + in.byte() % 16;
        break;
    case 8:
    case 9:
    case 10:
        network_acts(s, in);
        break;
    case 11:
        stranger_sends(s, in);
        break;
    case 12:
        client_polls(s);
        break;
    case 13:
        listener_polls(s);
        break;
    case 14:
        s.failing = 1 + in.byte() % 12; // for the next call on a conn
        break;
    default:
        // Closing the listener leaves its conns working; before the client is connected it would
        // leave the client nobody to connect to.
        if (s.connected && s.listener && (op & 0x30) == 0x30) {
            FUZZ_CHECK(zanvo_closeconn(s.listener) == 0);
            s.listener = nullptr;
        }
        break;
    }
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
    fake_now = in.u32();
    session s;
    set_up(s);
    for (int n = 0; n < 600 && !in.empty(); ++n)
        step(s, in);
    honest_phase(s);
    tear_down(s);
    return 0;
}
