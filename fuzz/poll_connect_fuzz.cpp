// Fuzzes poll_connect on a connecting Wrapper conn over Local Host. A bare channel at the target
// address plays the listener and three more bare channels may answer too; each sends the conn
// connect replies, replies with bytes after them, and any other bytes, while the host polls. The
// harness keeps the conn port's queue itself (16 datagrams) and checks:
// - a poll that reads 8 zero bytes (or a longer datagram starting with them: the driver hands over
//   the first 8) connects the conn to that datagram's sender; every other poll connects nothing
//   and sends the same 12-byte connect packet to the listener once more;
// - connect ids go up by one per connect across the whole run, failed connects included;
// - a connected conn polls as connected, refuses another connect, and sends its messages to the
//   channel that answered, and to no other;
// - closing everything leaves no block allocated.
#include "fuzz_support.h"
#include "wire_rig.h"

#include <deque>
#include <optional>
#include <string>

namespace {

using namespace zanvo;
using namespace zanvo::fuzz;

constexpr int others = 3;
constexpr int listener = others; // index of the listener's channel among the answerers
constexpr int channels = others + 1;
constexpr std::size_t port_queue = 16;
const char *const listen_address = "7000";

struct waiting {
    int from;
    std::string bytes;
};

std::optional<std::uint32_t> last_id; // across inputs: ids are library-wide and never reset

struct session {
    zanvo_conn *conn = nullptr;
    zanvo_channel *channel[channels] = {};
    std::string address[channels];
    std::string conn_address;
    std::string packet;               // the connect packet the conn sends
    std::deque<waiting> queue;        // what waits at the conn's port while it connects
    std::size_t connects_waiting = 0; // connect packets waiting at the listener's port
    int connected_to = -1;
    std::uint32_t messages = 0;
};

void expect_id(std::uint32_t id, std::uint32_t connects) {
    if (last_id)
        FUZZ_CHECK(id == *last_id + connects);
    last_id = id;
}

void set_up(session &s, input_reader &in) {
    s.channel[listener] = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, listen_address);
    for (int i = 0; i < others; ++i)
        s.channel[i] = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, nullptr);
    for (int i = 0; i < channels; ++i) {
        FUZZ_CHECK(s.channel[i]);
        s.address[i] = zanvo_getlocaladdress(s.channel[i]);
    }
    s.conn = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, nullptr);
    FUZZ_CHECK(s.conn);
    std::uint32_t connects = 1;
    if (in.byte() % 4 == 0) {
        // A target the driver refuses: the connect fails, uses up an id and leaves the conn idle.
        FUZZ_CHECK(zanvo_connect(s.conn, "no port") == -1);
        ++connects;
    }
    FUZZ_CHECK(zanvo_connect(s.conn, listen_address) == 0);
    datagram d;
    FUZZ_CHECK(take(s.channel[listener], d));
    FUZZ_CHECK(d.bytes.size() == 12 && d.bytes.compare(0, 8, connect_magic) == 0);
    s.packet = d.bytes;
    s.conn_address = d.sender;
    expect_id(read_connect_id(d.bytes), connects);
    for (zanvo_channel *channel : s.channel)
        FUZZ_CHECK(zanvo_assigntarget(channel, s.conn_address.c_str()) == 0);
}

void answer(session &s, input_reader &in) {
    int from = in.byte() % channels;
    std::uint8_t kind = in.byte();
    std::string bytes(8, '\0');
    if (kind < 64)
        bytes += in.bytes(kind % 8);
    else if (kind < 128)
        bytes[kind % 8] = static_cast<char>(in.byte() | 1);
    else if (kind < 192)
        bytes = in.bytes(in.byte() % 20);
    send_text(s.channel[from], bytes);
    if (s.connected_to < 0 && s.queue.size() < port_queue)
        s.queue.push_back({from, bytes});
}

void connect_sent_again(session &s) {
    if (s.connects_waiting < port_queue)
        ++s.connects_waiting;
}

void poll(session &s) {
    std::int32_t polled = zanvo_poll_connect(s.conn);
    if (s.connected_to >= 0) {
        FUZZ_CHECK(polled == 1);
        return;
    }
    if (s.queue.empty()) {
        FUZZ_CHECK(polled == 0);
        connect_sent_again(s);
        return;
    }
    waiting read = s.queue.front();
    s.queue.pop_front();
    bool reply = read.bytes.size() >= 8 && read.bytes.compare(0, 8, std::string(8, '\0')) == 0;
    if (!reply) {
        FUZZ_CHECK(polled == 0);
        connect_sent_again(s);
        return;
    }
    FUZZ_CHECK(polled == 1);
    FUZZ_CHECK(zanvo_getpeer(s.conn) == s.address[read.from]);
    s.connected_to = read.from;
    s.queue.clear(); // from now on the conn's own pump reads its port
}

// Every channel reads what the conn sent it: connect packets at the listener, the conn's
// messages (and acknowledgements) only at the channel that answered.
void read_all(session &s) {
    for (int i = 0; i < channels; ++i) {
        datagram d;
        std::size_t connects = 0;
        for (int n = 0; n < 40 && take(s.channel[i], d); ++n) {
            FUZZ_CHECK(d.sender == s.conn_address);
            if (d.bytes.size() == 12 && d.bytes.compare(0, 8, connect_magic) == 0) {
                FUZZ_CHECK(i == listener && d.bytes == s.packet);
                ++connects;
                continue;
            }
            FUZZ_CHECK(i == s.connected_to && d.bytes.size() > 4);
            std::uint32_t word = read_le32(d.bytes);
            if (word == 0)
                FUZZ_CHECK(d.bytes.size() == 8);
            else
                FUZZ_CHECK(word <= s.messages && d.bytes.substr(4) == "m" + std::to_string(word));
        }
        if (i == listener) {
            FUZZ_CHECK(connects == s.connects_waiting);
            s.connects_waiting = 0;
        }
    }
}

void host_sends(session &s) {
    if (s.connected_to < 0)
        return;
    std::string message = "m" + std::to_string(s.messages + 1);
    if (zanvo_send_rdm(s.conn, message.data(), static_cast<std::int32_t>(message.size())) == 0)
        ++s.messages;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    bring_up({ZANVO_DRIVER_LOCAL_HOST});
    use_fake_clock();
    fake_now = 5000; // past the resend rate: a queued message leaves at once
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    leak_check leaks;
    input_reader in(data, size);
    session s;
    set_up(s, in);
    for (int step = 0; step < 400 && !in.empty(); ++step) {
        switch (in.byte() % 8) {
        case 0:
        case 1:
        case 2:
            answer(s, in);
            break;
        case 3:
        case 4:
            poll(s);
            break;
        case 5:
            read_all(s);
            break;
        case 6:
            host_sends(s);
            break;
        default:
            // Only an idle conn connects; this one never is again.
            FUZZ_CHECK(zanvo_connect(s.conn, listen_address) == -1);
            break;
        }
    }
    read_all(s);
    FUZZ_CHECK(zanvo_closeconn(s.conn) == 0);
    for (zanvo_channel *channel : s.channel)
        FUZZ_CHECK(zanvo_closechannel(channel) == 0);
    return 0;
}
