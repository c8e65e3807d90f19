// A peer of the router network test written on POSIX sockets alone, without the library: it
// speaks the conn protocol by hand, so that what a one-port listener sends is checked against
// the wire format and not against the library's own client.
//
//   plain_peer connect ADDRESS COUNT SECONDS   connects to a listener at ADDRESS ('a.b.c.d:port')
//                                              and exchanges COUNT messages each way
//   plain_peer listen PORT COUNT SECONDS       a one-port listener by hand for one client: the
//                                              reply and the conn leave from PORT itself
//   plain_peer probe ADDRESS SECONDS           checks a router between here and probe-answer:
//   plain_peer probe-answer PORT SECONDS       the answer from PORT must arrive, the one sent to
//                                              the same sender from another port must not
//
// The messages are those of lossy_peer (exchange_message.h), so either end checks the other's
// bytes. Prints the conn's peer and a summary line; exit 0 on success, 1 on failure, 2 on a wrong
// command line.
#include "exchange_message.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>

namespace {

using clock_type = std::chrono::steady_clock;
using zanvo_network_test::message;

constexpr unsigned char connect_magic[8] = {'c', 'o', 'n', 'n', 'e', 'c', 't', 0};
constexpr std::uint32_t send_window = 16; // the library's default receiving window
constexpr auto resend_after = std::chrono::milliseconds(100);
constexpr auto linger = std::chrono::seconds(2); // answers the other side's last resends

const char *role = "plain";

bool parse_address(const char *text, sockaddr_in &out) {
    std::string s(text);
    std::size_t colon = s.find(':');
    if (colon == std::string::npos)
        return false;
    out = {};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<std::uint16_t>(std::atoi(s.c_str() + colon + 1)));
    return inet_pton(AF_INET, s.substr(0, colon).c_str(), &out.sin_addr) == 1;
}

std::string text_of(const sockaddr_in &a) {
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

bool same_address(const sockaddr_in &a, const sockaddr_in &b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// A non-blocking UDP socket bound to PORT of every address (0: any free port); -1 on failure.
int open_socket(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void send_to(int fd, const sockaddr_in &to, const void *data, std::size_t length) {
    sendto(fd, data, length, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

// One datagram waiting within WAIT, or -1; its sender in FROM.
long receive(int fd, unsigned char *buffer, std::size_t size, sockaddr_in &from,
             std::chrono::milliseconds wait) {
    socklen_t length = sizeof from;
    long got = recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr *>(&from), &length);
    if (got >= 0)
        return got;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0)
        return -1;
    length = sizeof from;
    return recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr *>(&from), &length);
}

std::uint32_t read_le(const unsigned char *p) {
    return p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

bool is_connect_packet(const unsigned char *p, long length) {
    return length == 12 && std::memcmp(p, connect_magic, 8) == 0;
}

// Both directions of one conn over a socket whose peer is known: data packets (sequence number
// least significant byte first, from 1, then the message) resent until acknowledged, an ack
// (4 zero bytes and the sequence bytes) for every data packet received, delivery by number.
class exchange {
  public:
    exchange(int fd, sockaddr_in peer, std::uint32_t count, bool listening)
        : fd_(fd), peer_(peer), count_(count), listening_(listening) {}

    bool done() const { return oldest_unacked_ > count_ && next_expected_ > count_; }
    std::uint32_t sent() const { return next_send_ - 1; }
    std::uint32_t released() const { return oldest_unacked_ - 1; }
    long dropped() const { return dropped_; }
    std::uint32_t received() const { return next_expected_ - 1; }
    const std::string &fault() const { return fault_; }

    // One turn: send what the window allows and what is due again, then take what arrives.
    bool turn() {
        auto now = clock_type::now();
        while (next_send_ <= count_ && next_send_ - oldest_unacked_ < send_window) {
            std::string m = message(next_send_);
            std::string packet(4, '\0');
            for (int i = 0; i < 4; ++i)
                packet[static_cast<std::size_t>(i)] = static_cast<char>(next_send_ >> (8 * i));
            out_[next_send_++] = {packet + m, now - resend_after - resend_after, false};
        }
        for (auto &[sequence, slot] : out_)
            if (!slot.acked && now - slot.last_sent > resend_after) {
                send_to(fd_, peer_, slot.packet.data(), slot.packet.size());
                slot.last_sent = now;
            }
        static unsigned char buffer[65536];
        sockaddr_in from{};
        for (int n = 0; n < 64; ++n) {
            long got =
                receive(fd_, buffer, sizeof buffer, from, std::chrono::milliseconds(n ? 0 : 2));
            if (got < 0)
                break;
            if (!take(buffer, got, from))
                return false;
        }
        while (!out_.empty() && out_.begin()->first == oldest_unacked_ &&
               out_.begin()->second.acked) {
            out_.erase(out_.begin());
            ++oldest_unacked_;
        }
        return true;
    }

  private:
    struct out_slot {
        std::string packet;
        clock_type::time_point last_sent;
        bool acked;
    };

    bool fail(std::string why) {
        fault_ = std::move(why);
        return false;
    }

    bool take(const unsigned char *p, long length, const sockaddr_in &from) {
        if (!same_address(from, peer_)) {
            // Behind the router nothing but the peer can reach this socket.
            return fail("a datagram from " + text_of(from) + ", not the peer");
        }
        if (listening_ && is_connect_packet(p, length)) {
            static const unsigned char reply[8] = {};
            send_to(fd_, peer_, reply, sizeof reply); // its reply was lost: answered again
            return true;
        }
        if (length < 4)
            return fail("a datagram of " + std::to_string(length) + " bytes");
        std::uint32_t sequence = read_le(p);
        if (sequence == 0) {
            if (length != 8) {
                // Not an ack: the protocol drops it. Counted, so that a run whose peer has no
                // reason to send one (no liveness settings) can require none.
                ++dropped_;
                return true;
            }
            std::uint32_t acked = read_le(p + 4);
            auto slot = out_.find(acked);
            if (slot != out_.end())
                slot->second.acked = true;
            else if (acked >= next_send_)
                return fail("an ack of " + std::to_string(acked) + ", never sent");
            return true; // a repeat, or an ack of 0: a late connect reply
        }
        if (length == 4)
            return fail("data packet " + std::to_string(sequence) + " without payload");
        if (sequence > count_)
            return fail("data packet " + std::to_string(sequence) + ", beyond the last");
        const unsigned char ack[8] = {0, 0, 0, 0, p[0], p[1], p[2], p[3]};
        send_to(fd_, peer_, ack, sizeof ack);
        if (sequence >= next_expected_)
            held_.emplace(sequence, std::string(reinterpret_cast<const char *>(p + 4),
                                                static_cast<std::size_t>(length - 4)));
        for (auto next = held_.find(next_expected_); next != held_.end();
             next = held_.find(next_expected_)) {
            if (next->second != message(next_expected_))
                return fail("message " + std::to_string(next_expected_) + " arrived wrong (" +
                            std::to_string(next->second.size()) + " bytes)");
            held_.erase(next);
            ++next_expected_;
        }
        return true;
    }

    int fd_;
    sockaddr_in peer_;
    std::uint32_t count_;
    bool listening_;
    std::map<std::uint32_t, out_slot> out_;
    std::uint32_t next_send_ = 1, oldest_unacked_ = 1;
    std::map<std::uint32_t, std::string> held_;
    std::uint32_t next_expected_ = 1;
    std::string fault_;
    long dropped_ = 0; // zero-headed datagrams of another length than 8, dropped unread
};

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Runs the exchange with PEER over FD until it is done and a while after (the other side may
// still resend what it has not seen acknowledged), or until the deadline; closes FD.
int run_exchange(int fd, const sockaddr_in &peer, std::uint32_t count, bool listening,
                 clock_type::time_point start, clock_type::time_point deadline) {
    std::printf("%s: conn with %s\n", role, text_of(peer).c_str());
    std::fflush(stdout);
    exchange conn(fd, peer, count, listening);
    const double handshake_seconds = seconds_since(start);
    while (!conn.done() && clock_type::now() < deadline)
        if (!conn.turn())
            break;
    const double exchange_seconds = seconds_since(start) - handshake_seconds;
    bool complete = conn.done() && conn.fault().empty();
    for (auto end = clock_type::now() + linger; complete && clock_type::now() < end;)
        complete = conn.turn();
    if (!conn.fault().empty())
        std::fprintf(stderr, "%s: %s\n", role, conn.fault().c_str());
    std::printf("%s: %s; sent %u, %u acknowledged, received %u in order, %ld zero-headed "
                "dropped; handshake %.2f s, exchange %.2f s\n",
                role, complete ? "complete" : "INCOMPLETE", conn.sent(), conn.released(),
                conn.received(), conn.dropped(), handshake_seconds, exchange_seconds);
    close(fd);
    return complete ? 0 : 1;
}

int plain_connect(const sockaddr_in &listener, std::uint32_t count,
                  clock_type::time_point deadline) {
    const auto start = clock_type::now();
    int fd = open_socket(0);
    if (fd < 0)
        return std::fprintf(stderr, "%s: no socket\n", role), 1;
    std::uint32_t id = std::random_device{}();
    unsigned char packet[12];
    std::memcpy(packet, connect_magic, 8);
    for (int i = 0; i < 4; ++i)
        packet[8 + i] = static_cast<unsigned char>(id >> (24 - 8 * i)); // most significant first
    // The connect packet goes again every 100 ms until 8 zero bytes come back, from anyone:
    // from then on the conn is with the sender of that reply.
    sockaddr_in peer{};
    bool connected = false;
    while (!connected && clock_type::now() < deadline) {
        send_to(fd, listener, packet, sizeof packet);
        auto next = clock_type::now() + std::chrono::milliseconds(100);
        unsigned char buffer[64];
        while (!connected && clock_type::now() < next) {
            long got = receive(fd, buffer, sizeof buffer, peer, std::chrono::milliseconds(10));
            connected = got == 8 && std::memcmp(buffer, "\0\0\0\0\0\0\0\0", 8) == 0;
        }
    }
    if (!connected) {
        close(fd);
        return std::fprintf(stderr, "%s: no reply from %s\n", role, text_of(listener).c_str()), 1;
    }
    return run_exchange(fd, peer, count, false, start, deadline);
}

int plain_listen(std::uint16_t port, std::uint32_t count, clock_type::time_point deadline) {
    const auto start = clock_type::now();
    int fd = open_socket(port);
    if (fd < 0)
        return std::fprintf(stderr, "%s: cannot bind port %u\n", role, port), 1;
    unsigned char buffer[64];
    sockaddr_in peer{};
    bool accepted = false;
    while (!accepted && clock_type::now() < deadline)
        accepted = is_connect_packet(
            buffer, receive(fd, buffer, sizeof buffer, peer, std::chrono::milliseconds(10)));
    if (!accepted) {
        close(fd);
        return std::fprintf(stderr, "%s: no connect packet on port %u\n", role, port), 1;
    }
    static const unsigned char reply[8] = {};
    send_to(fd, peer, reply, sizeof reply);
    return run_exchange(fd, peer, count, true, start, deadline);
}

int probe(const sockaddr_in &answerer, clock_type::time_point deadline) {
    int fd = open_socket(0);
    if (fd < 0)
        return std::fprintf(stderr, "%s: no socket\n", role), 1;
    unsigned char buffer[64];
    sockaddr_in from{};
    bool answered = false;
    while (!answered && clock_type::now() < deadline) {
        send_to(fd, answerer, "probe", 5);
        long got = receive(fd, buffer, sizeof buffer, from, std::chrono::milliseconds(100));
        answered = got == 4 && std::memcmp(buffer, "same", 4) == 0 && same_address(from, answerer);
        if (got == 5 && std::memcmp(buffer, "stray", 5) == 0) {
            close(fd);
            return std::fprintf(stderr, "%s: the stray answer from %s came through\n", role,
                                text_of(from).c_str()),
                   1;
        }
    }
    // The stray answer left before the one that came: it had its time to arrive. Wait a little
    // more all the same, for anything at all.
    long late =
        answered ? receive(fd, buffer, sizeof buffer, from, std::chrono::milliseconds(500)) : -1;
    close(fd);
    if (!answered)
        return std::fprintf(stderr, "%s: no answer from %s\n", role, text_of(answerer).c_str()), 1;
    if (late == 5 && std::memcmp(buffer, "stray", 5) == 0)
        return std::fprintf(stderr, "%s: the stray answer from %s came through\n", role,
                            text_of(from).c_str()),
               1;
    std::printf("%s: the answer from %s came, the stray one did not\n", role,
                text_of(answerer).c_str());
    return 0;
}

int probe_answer(std::uint16_t port, clock_type::time_point deadline) {
    int fd = open_socket(port), stray = open_socket(0);
    if (fd < 0 || stray < 0)
        return std::fprintf(stderr, "%s: cannot bind port %u\n", role, port), 1;
    unsigned char buffer[64];
    sockaddr_in from{};
    bool probed = false;
    while (!probed && clock_type::now() < deadline)
        probed = receive(fd, buffer, sizeof buffer, from, std::chrono::milliseconds(10)) == 5 &&
                 std::memcmp(buffer, "probe", 5) == 0;
    if (probed) {
        // First from a port the prober never sent to, then from the one it did.
        send_to(stray, from, "stray", 5);
        usleep(20000);
        send_to(fd, from, "same", 4);
        std::printf("%s: probe from %s\n", role, text_of(from).c_str());
    }
    close(fd);
    close(stray);
    return probed ? 0 : (std::fprintf(stderr, "%s: no probe on port %u\n", role, port), 1);
}

int usage() {
    std::fprintf(stderr, "usage: plain_peer connect ADDRESS COUNT SECONDS | listen PORT COUNT "
                         "SECONDS | probe ADDRESS SECONDS | probe-answer PORT SECONDS\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4)
        return usage();
    const std::string mode = argv[1];
    role = argv[1];
    const bool exchanging = mode == "connect" || mode == "listen";
    if (exchanging && argc != 5)
        return usage();
    if (!exchanging && argc != 4)
        return usage();
    const int seconds = std::atoi(argv[argc - 1]);
    const long count = exchanging ? std::atol(argv[3]) : 0;
    if (seconds < 1 || seconds > 3600 || (exchanging && (count < 1 || count > 1000000))) {
        std::fprintf(stderr, "plain_peer: SECONDS 1 to 3600 and COUNT 1 to 1000000\n");
        return 2;
    }
    const auto deadline = clock_type::now() + std::chrono::seconds(seconds);
    sockaddr_in address{};
    const int port = std::atoi(argv[2]);
    if (mode == "connect" || mode == "probe") {
        if (!parse_address(argv[2], address)) {
            std::fprintf(stderr, "plain_peer: ADDRESS is 'a.b.c.d:port' (got %s)\n", argv[2]);
            return 2;
        }
    } else if (mode == "listen" || mode == "probe-answer") {
        if (port < 1 || port > 65535) {
            std::fprintf(stderr, "plain_peer: PORT is 1 to 65535 (got %s)\n", argv[2]);
            return 2;
        }
    } else {
        return usage();
    }
    if (mode == "connect")
        return plain_connect(address, static_cast<std::uint32_t>(count), deadline);
    if (mode == "listen")
        return plain_listen(static_cast<std::uint16_t>(port), static_cast<std::uint32_t>(count),
                            deadline);
    if (mode == "probe")
        return probe(address, deadline);
    return probe_answer(static_cast<std::uint16_t>(port), deadline);
}
