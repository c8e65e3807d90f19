// zanvo-bench --settings: the settings in force after zanvo_init, and where they came from. A host
// sees only the 25 functions, so the report reads each setting the way a host can: from what the
// library does. A raw channel of the same driver plays the peer of a conn and watches its
// datagrams (the wire formats of docs/protocol.md):
//   out queue    messages a conn takes while nothing is acknowledged
//   in queue     the highest power of two whose data packet a conn acknowledges at first
//   resend rate  the time between two transmissions of a packet that is never acknowledged
//   adaptive     whether, after one quick acknowledgement, an unacknowledged packet goes again
//                long before the resend rate
//   one-port     whether a UDP listener answers a new peer from its own port (one-port
//                listeners) or from a fresh one
//   UDP port     the port of a channel opened with an empty binding
// The source follows from ZANVO_CONFIG as init reads it: not set or empty (the built-in settings),
// or naming the file that was read (init fails when it names no file it can read). Every timing
// is bounded, so the report comes within a few seconds whatever the file says: a resend rate
// beyond what is watched is given as "more than" it.
#include "workloads.h"
#include "wrapper/wire.h"

#include "zanvo.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace bench {
namespace {

using clock_type = std::chrono::steady_clock;
constexpr std::int32_t most_probed_window = 8192; // a wider window is reported as "more than"
constexpr int longest_watched_rate = 1300; // ms; the built-in 1000 with room for a busy machine
constexpr long beyond_watch = -2;          // a gap() that saw no repeat within the watch

// Once init has read it: init fails when ZANVO_CONFIG names a file it cannot read.
std::string source_of_settings() {
    const char *named = std::getenv("ZANVO_CONFIG");
    if (!named)
        return "built-in (ZANVO_CONFIG is not set)";
    if (!*named)
        return "built-in (ZANVO_CONFIG is empty)";
    return std::string("the file ") + named + ", named by ZANVO_CONFIG";
}

struct conn_probe {
    explicit conn_probe(int d) : driver(d) {}
    conn_probe(const conn_probe &) = delete;
    conn_probe &operator=(const conn_probe &) = delete;

    int driver;
    std::string address; // the listener's
    zanvo_conn *listener = nullptr, *conn = nullptr;
    zanvo_channel *peer = nullptr;
    std::string replied_from; // the sender of the connect reply
    unsigned char datagram[16384] = {};

    // Sockets take a moment; Local Host hands datagrams over within the send.
    void settle() const {
        if (driver == udp_driver)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The next datagram at the raw peer, waiting up to `ms`; its length or -1.
    int take(int ms) {
        auto end = clock_type::now() + std::chrono::milliseconds(ms);
        char sender[128];
        do {
            zanvo_conn_stats(conn, nullptr, nullptr); // lets the conn send what is due
            std::int32_t got = zanvo_receive(peer, datagram, sizeof datagram, sender);
            if (got >= 0)
                return got;
            settle();
        } while (clock_type::now() < end);
        return -1;
    }
    void put(const unsigned char *data, int length) { zanvo_send(peer, data, length); }
    void ack(std::uint32_t sequence) {
        unsigned char a[zanvo::ack_packet_size];
        zanvo::write_ack_packet(a, sequence);
        put(a, zanvo::ack_packet_size);
    }
    static std::uint32_t number(const unsigned char *d) { return zanvo::get_le32(d); }

    // A listener and, through a connect packet from the raw peer, a conn accepted for it.
    bool open() {
        for (int port = 24930; port < 25000 && !listener; ++port) {
            address =
                driver == udp_driver ? "127.0.0.1:" + std::to_string(port) : std::to_string(port);
            listener = zanvo_openconn(driver, address.c_str());
        }
        peer = zanvo_openchannel(driver, nullptr);
        if (!listener || zanvo_listen(listener) != 0 || !peer ||
            zanvo_assigntarget(peer, address.c_str()) != 0)
            return false;
        unsigned char connect[zanvo::connect_packet_size];
        zanvo::write_connect_packet(connect, 0x5e770001u);
        char sender[128];
        for (int attempt = 0; attempt < 200 && !conn; ++attempt) {
            put(connect, sizeof connect);
            for (int poll = 0; poll < 50 && !conn; ++poll, settle())
                conn = zanvo_poll_listen(listener);
        }
        for (int attempt = 0; conn && attempt < 2000; ++attempt, settle())
            if (zanvo_receive(peer, datagram, sizeof datagram, sender) == 8) {
                replied_from = sender;
                return zanvo_assigntarget(peer, sender) == 0;
            }
        return false;
    }
    ~conn_probe() {
        if (conn)
            zanvo_closeconn(conn);
        if (listener)
            zanvo_closeconn(listener);
        if (peer)
            zanvo_closechannel(peer);
    }

    // Data packets numbered 1, 2, 4, ...: acknowledged while inside the receiving window.
    std::int32_t in_queue() {
        std::int32_t largest = 0;
        for (std::uint32_t n = 1; n <= (1u << 30); n *= 2) {
            unsigned char packet[5] = {
                static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24), 'p'};
            put(packet, 5);
            bool acked = false;
            for (int got; !acked && (got = take(50)) >= 0;)
                acked = got == 8 && number(datagram) == 0 && number(datagram + 4) == n;
            if (!acked)
                break;
            largest = static_cast<std::int32_t>(n);
        }
        return largest;
    }

    // Messages taken until the window is full; nothing is acknowledged meanwhile.
    std::int32_t out_queue() {
        std::int32_t taken = 0;
        while (taken <= most_probed_window && zanvo_send_rdm(conn, "m", 1) == 0)
            ++taken;
        return taken;
    }

    // Milliseconds between two transmissions of `sequence` in a row, from its `from`-th one seen
    // (1 or more), each within `limit` of the one before;
    // beyond_watch when one does not come within limit of the one before (or of the call).
    long gap(std::uint32_t sequence, int limit, int from) {
        clock_type::time_point last{};
        int seen = 0;
        for (;;) {
            auto end = clock_type::now() + std::chrono::milliseconds(limit);
            bool came = false;
            while (!came && clock_type::now() < end) {
                int got =
                    take(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              end - clock_type::now())
                                              .count()) +
                         1);
                came = got > 4 && number(datagram) == sequence;
            }
            if (!came)
                return beyond_watch;
            auto now = clock_type::now();
            if (++seen > from)
                return static_cast<long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
            last = now;
        }
    }
};

void report_driver(int driver, const char *name) {
    if (zanvo_initdriver(driver) != 1) {
        std::printf("%-11s disabled: the driver does not detect\n", name);
        return;
    }
    conn_probe probe(driver);
    if (!probe.open()) {
        std::printf("%-11s (no conn could be made to probe)\n", name);
        return;
    }
    std::int32_t in = probe.in_queue();
    std::int32_t out = probe.out_queue();
    // Message 1 is never acknowledged: the time between its transmissions is the resend rate
    // (with adaptive resends too, which wait the ceiling before any round trip is measured).
    // The first one may have waited behind the whole window at the peer: timed from the second.
    long rate = probe.gap(1, longest_watched_rate, 2);
    // On a fresh conn, whose round trip nothing has measured yet (the window above, acknowledged
    // late, would make it seconds): one message acknowledged at once (a round trip of about
    // nothing) and one never: with adaptive resends the second goes again near the floor.
    const int watch = rate > 0 ? static_cast<int>(2 * rate) + 100 : longest_watched_rate;
    long second = -1;
    if (conn_probe fresh(driver); fresh.open()) {
        zanvo_send_rdm(fresh.conn, "q", 1);
        for (int got; (got = fresh.take(watch)) >= 0;)
            if (got > 4 && fresh.number(fresh.datagram) == 1) {
                fresh.ack(1);
                break;
            }
        zanvo_send_rdm(fresh.conn, "s", 1);
        second = fresh.gap(2, watch, 1);
    }
    // Beyond the watch, fixed resends would not have come yet: a repeat within it is adaptive.
    const char *adaptive = rate == beyond_watch     ? (second >= 0 ? "on" : "off")
                           : rate < 0 || second < 0 ? "?"
                           : rate <= 60             ? "cannot tell at so short a rate"
                           : second * 2 < rate      ? "on"
                                                    : "off";
    std::string window = out > most_probed_window
                             ? "more than " + std::to_string(most_probed_window)
                             : std::to_string(out);
    std::string rate_text = rate == beyond_watch
                                ? "more than " + std::to_string(longest_watched_rate) + " ms"
                            : rate < 0 ? "?"
                                       : "about " + std::to_string(rate > 0 ? rate - 1 : 0) + " ms";
    std::printf("%-11s out queue %s, in queue %d, resend rate %s, adaptive resends %s\n", name,
                window.c_str(), in, rate_text.c_str(), adaptive);
    if (driver == udp_driver) {
        // The listener is bound at 127.0.0.1:port; its replies come from ":port" of any address.
        std::string port = probe.address.substr(probe.address.rfind(':'));
        bool shared = probe.replied_from.size() >= port.size() &&
                      probe.replied_from.compare(probe.replied_from.size() - port.size(),
                                                 port.size(), port) == 0;
        std::printf("UDP         one-port listeners %s\n", shared ? "on" : "off");
    }
}

} // namespace

int settings_report() {
    if (std::int32_t result = zanvo_init(); result != 0) {
        if (result == ZANVO_INIT_SETTINGS_UNREADABLE)
            std::fprintf(stderr,
                         "zanvo-bench: zanvo_init gave %d: ZANVO_CONFIG names %s, which is no "
                         "regular file that can be read\n",
                         static_cast<int>(result), std::getenv("ZANVO_CONFIG"));
        else
            std::fprintf(stderr, "zanvo-bench: zanvo_init failed (%d)\n", static_cast<int>(result));
        return 1;
    }
    std::printf("Settings in force after zanvo_init, read off what the library does.\n"
                "Source: %s\n",
                source_of_settings().c_str());
    report_driver(local_host_driver, "Local Host");
    report_driver(udp_driver, "UDP");
    if (zanvo_initdriver(udp_driver) == 1) {
        zanvo_channel *channel = zanvo_openchannel(udp_driver, "");
        if (channel)
            std::printf("UDP port    %s (a channel with an empty binding)\n",
                        zanvo_getlocaladdress(channel));
        else
            std::printf("UDP port    (the default port is held by another program)\n");
        if (channel)
            zanvo_closechannel(channel);
    }
    zanvo_shutdown();
    return 0;
}

} // namespace bench
