// Fuzzes poll_listen on a Local Host listener. Four bare channels send it connect packets (with
// few or many ids, cut short or with bytes after them) and any other bytes; between them the host
// polls, now and then with one allocation failing, closes accepted conns, and closes and reopens
// the listener. The harness keeps the listener port's queue itself (a Local Host port holds 16
// datagrams) and checks each poll against the datagrams it must have read, up to ten, read past
// when they are no connect packet or a repeat:
// - a connect packet from a new (sender, id) pair gives a new connected conn whose peer is the
//   sender, and ends the poll; a repeated pair of an open conn gives none; anything else gives
//   none;
// - with an allocation failing the poll may give no conn, and the pair is then open to either;
//   when the failing allocation was the accepted conn's own record, nothing was read at all;
// - every answer a sender gets is 8 zero bytes, from a channel other than the listener's, and no
//   sender gets more answers than connect packets were read from it;
// - closing everything leaves no block allocated.
#include "drivers/local_host/local_host.h"
#include "fuzz_support.h"
#include "wire_rig.h"
#include "wrapper/wrapper_state.h"

#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace zanvo;
using namespace zanvo::fuzz;

constexpr int senders = 4;
constexpr std::size_t port_queue = 16;
constexpr std::size_t reads_per_poll = 10;
const char *const listen_address = "7000";

using pair = std::pair<std::string, std::uint32_t>; // sender address, connect id

struct waiting {
    int sender;
    std::string bytes;
};

struct accepted {
    zanvo_conn *conn;
    pair peer;
    bool current; // accepted by the listener that is open now
};

struct session {
    zanvo_conn *listener = nullptr;
    zanvo_channel *channel[senders] = {};
    std::string address[senders];
    std::deque<waiting> queue; // what waits at the listener's port, oldest first
    std::vector<accepted> conns;
    std::set<pair> either; // pairs whose outcome the harness cannot know
    int answers_due[senders] = {};
};

void open_listener(session &s) {
    s.listener = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, listen_address);
    FUZZ_CHECK(s.listener && zanvo_listen(s.listener) == 0);
}

// The current listener forgets everything when it closes; its conns stay open.
void close_listener(session &s) {
    FUZZ_CHECK(zanvo_closeconn(s.listener) == 0);
    s.listener = nullptr;
    s.queue.clear(); // the port went away with its last channel
    s.either.clear();
    for (accepted &a : s.conns)
        a.current = false;
}

bool open_pair(const session &s, const pair &p) {
    for (const accepted &a : s.conns)
        if (a.current && a.peer == p)
            return true;
    return false;
}

void send(session &s, int sender, std::string bytes) {
    if (bytes.size() > 512)
        bytes.resize(512);
    send_text(s.channel[sender], bytes);
    if (s.listener && s.queue.size() < port_queue)
        s.queue.push_back({sender, bytes});
}

void sender_sends(session &s, input_reader &in) {
    int sender = in.byte() % senders;
    std::uint8_t kind = in.byte();
    std::string bytes;
    if (kind % 4 == 3) {
        bytes = in.bytes(in.byte() % 40);
    } else {
        std::uint32_t id = kind % 4 == 2 ? in.u32() : in.byte() % 3;
        bytes = connect_packet(id);
        std::uint8_t cut = in.byte();
        if (cut < 40)
            bytes.resize(cut % 12); // too short
        else if (cut < 80)
            bytes += in.bytes(cut % 8); // longer: the driver hands over the first 12 bytes
        else if (cut < 100)
            bytes[cut % 8] ^= 0x20; // not the magic
    }
    send(s, sender, bytes);
}

// Datagrams waiting at the listener's port, counted on the Local Host port itself.
std::size_t waiting_at_listener(const session &s) {
    auto *channel = static_cast<loopback_channel *>(state_of(s.listener)->channel->driver_data);
    const loopback_port *port = channel->own_port;
    return static_cast<std::size_t>((port->write_index - port->read_index + local_host_ring_slots) %
                                    local_host_ring_slots);
}

void poll(session &s, std::int64_t failing) {
    if (!s.listener)
        return;
    if (failing)
        mem_test::fail_nth(failing);
    zanvo_conn *conn = zanvo_poll_listen(s.listener);
    mem_test::fail_nth(0);

    if (s.queue.empty()) {
        FUZZ_CHECK(!conn);
        return;
    }
    const std::size_t left = waiting_at_listener(s);
    FUZZ_CHECK(left <= s.queue.size());
    const std::size_t read = s.queue.size() - left;
    if (!conn && failing && read == 0)
        return; // no memory for the accepted conn's record: the driver was not polled
    FUZZ_CHECK(read >= 1 && read <= reads_per_poll);
    // Where the poll stopped before its reads ran out, it stopped at a connect packet.
    const bool ran_out = read == reads_per_poll || left == 0;
    for (std::size_t n = 0; n < read; ++n) {
        waiting datagram = s.queue.front();
        s.queue.pop_front();
        const bool last = n + 1 == read;
        bool valid =
            datagram.bytes.size() >= 12 && datagram.bytes.compare(0, 8, fuzz::connect_magic) == 0;
        if (!valid) {
            FUZZ_CHECK(!last || (!conn && ran_out));
            continue;
        }
        ++s.answers_due[datagram.sender];
        pair p{s.address[datagram.sender], read_connect_id(datagram.bytes)};
        if (open_pair(s, p)) {
            // A repeat: answered again, no second conn, and read past (a failing allocation
            // may stop the poll there).
            FUZZ_CHECK(!last || (!conn && (ran_out || failing)));
            continue;
        }
        if (!last) {
            FUZZ_CHECK(s.either.count(p)); // only a pair the listener knew is read past
            continue;
        }
        if (!conn) {
            FUZZ_CHECK(failing || (s.either.count(p) && ran_out));
            s.either.insert(p);
            return;
        }
        FUZZ_CHECK(std::string(zanvo_getpeer(conn)) == p.first);
        for (const accepted &a : s.conns)
            FUZZ_CHECK(a.conn != conn);
        s.either.erase(p);
        s.conns.push_back({conn, p, true});
        return;
    }
    FUZZ_CHECK(!conn);
}

void close_accepted(session &s, input_reader &in) {
    if (s.conns.empty())
        return;
    std::size_t which = in.byte() % s.conns.size();
    accepted a = s.conns[which];
    s.conns.erase(s.conns.begin() + static_cast<std::ptrdiff_t>(which));
    FUZZ_CHECK(zanvo_closeconn(a.conn) == 0);
    // Whether a later connect packet of this pair makes a new conn is the listener's choice.
    if (a.current)
        s.either.insert(a.peer);
}

void sender_reads(session &s, input_reader &in) {
    int sender = in.byte() % senders;
    datagram d;
    for (int n = 0; n < 32 && take(s.channel[sender], d); ++n) {
        FUZZ_CHECK(d.bytes == std::string(8, '\0'));
        FUZZ_CHECK(d.sender != listen_address);
        FUZZ_CHECK(s.answers_due[sender] > 0);
        --s.answers_due[sender];
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    bring_up({ZANVO_DRIVER_LOCAL_HOST});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    leak_check leaks;
    input_reader in(data, size);
    session s;
    open_listener(s);
    for (int i = 0; i < senders; ++i) {
        s.channel[i] = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, nullptr);
        FUZZ_CHECK(s.channel[i] && zanvo_assigntarget(s.channel[i], listen_address) == 0);
        s.address[i] = zanvo_getlocaladdress(s.channel[i]);
    }
    for (int step = 0; step < 400 && !in.empty(); ++step) {
        switch (in.byte() % 8) {
        case 0:
        case 1:
        case 2:
            sender_sends(s, in);
            break;
        case 3:
        case 4:
            poll(s, 0);
            break;
        case 5:
            poll(s, 1 + in.byte() % 8);
            break;
        case 6:
            close_accepted(s, in);
            break;
        default:
            if (in.byte() % 4 == 0) {
                if (s.listener)
                    close_listener(s);
                else
                    open_listener(s);
            } else {
                sender_reads(s, in);
            }
            break;
        }
    }
    for (const accepted &a : s.conns)
        FUZZ_CHECK(zanvo_closeconn(a.conn) == 0);
    if (s.listener)
        FUZZ_CHECK(zanvo_closeconn(s.listener) == 0);
    for (zanvo_channel *channel : s.channel)
        FUZZ_CHECK(zanvo_closechannel(channel) == 0);
    return 0;
}
