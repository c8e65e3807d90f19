// One end of the liveness network test (liveness_network.sh): a host of the installed interface
// whose settings come from the file ZANVO_CONFIG names. Each side pumps its conn once per 10 ms
// frame and reports times on the steady clock, which every namespace of the machine shares.
//
//   liveness_peer now                          prints the steady clock in ms
//   liveness_peer survivor ADDRESS PIDFILE T   listens at ADDRESS (one-port, '=...'); exchanges
//                                              a message per frame with its client until 50 have
//                                              arrived, then kills the client (SIGKILL, its pid
//                                              read from PIDFILE) and sends on: its conn must be
//                                              lost at the first pump past the timeout T (ms)
//                                              after the client's last sign of life (a message
//                                              or a release), and send nothing more (the command in
//                                              LIVENESS_WIRE_COUNT prints the datagrams sent to
//                                              the dead address so far)
//   liveness_peer victim ADDRESS PIDFILE       connects, writes its pid, exchanges until killed
//   liveness_peer quitter ADDRESS TIMEFILE     connects, exchanges 20 messages, writes the clock
//                                              to TIMEFILE and closes the conn
//   liveness_peer left ADDRESS TIMEFILE LIMIT  listens; its conn must be lost as closed by the
//                                              peer within LIMIT ms of the time in TIMEFILE
//   liveness_peer idle-listen|idle-connect ADDRESS SILENCE
//                                              one message each way, SILENCE seconds of pumping
//                                              without a message, then one more each way; exit 0
//                                              when it arrived within 10 s, 3 when not
//   liveness_peer moved-listen|moved-connect ADDRESS T MARKFILE
//                                              a message per frame each way until the conn is
//                                              lost (the script cuts the route and writes the
//                                              time to MARKFILE), as the survivor's; then the
//                                              client connects anew and the listener accepts the
//                                              fresh conn, the old one still lost, and one
//                                              message goes each way
//   liveness_peer soak-listen|soak-connect ADDRESS PEERS SECONDS
//                                              PEERS conns that talk and pause by turns for
//                                              SECONDS; none may be lost (liveness_soak.sh)
// Exit 0 when every check held, 1 when one failed (said on the standard error), 2 on a wrong
// command line.
#include "exchange_message.h"
#include "liveness_side.h"
#include "zanvo.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
using zanvo_network_test::message;
using zanvo_network_test::now_ms;
using zanvo_network_test::read_number;
using zanvo_network_test::wire_count;
using zanvo_network_test::write_number;

constexpr auto frame = std::chrono::milliseconds(10);
const char *role = "liveness";

bool fail(const std::string &why) {
    std::fprintf(stderr, "%s: %s\n", role, why.c_str());
    return false;
}

// A one-port listener at address, and the first conn it accepts within 30 s.
zanvo_conn *accept_one(const char *address, zanvo_conn **listener) {
    std::string binding = std::string("=") + address;
    *listener = zanvo_openconn(ZANVO_DRIVER_UDP, binding.c_str());
    if (!*listener || zanvo_listen(*listener) != 0)
        return nullptr;
    for (auto give_up = clock_type::now() + std::chrono::seconds(30); clock_type::now() < give_up;
         std::this_thread::sleep_for(std::chrono::milliseconds(1)))
        if (zanvo_conn *conn = zanvo_poll_listen(*listener))
            return conn;
    return nullptr;
}

// A conn connected to address within 30 s, polling every 20 ms.
zanvo_conn *connect_to(const char *address) {
    zanvo_conn *conn = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
    if (!conn || zanvo_connect(conn, address) != 0)
        return nullptr;
    for (int polls = 0; polls < 1500; ++polls) {
        if (zanvo_poll_connect(conn) == 1)
            return conn;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    zanvo_closeconn(conn);
    return nullptr;
}

// One direction's messages, checked in order; one frame's work on the conn. Gives the result of
// zanvo_conn_stats at the frame's end, or -1 when a message arrived wrong.
// A frame whose pumps delivered a message or released one (the out count fell below what it was
// plus what the frame sent) heard the peer: the library heard it last between that frame's start
// and end.
struct stream {
    zanvo_conn *conn;
    std::uint32_t sent = 0, received = 0;
    std::int32_t out = 0;
    std::int64_t last_sign = -1, last_sign_end = -1;   // the last frame that heard the peer
    std::int64_t wait_began = -1, wait_began_end = -1; // the last frame that began a wait
    std::int64_t started = -1, ended = -1;             // the last frame

    std::int32_t turn(bool send) {
        static char buffer[16384];
        std::int64_t start = now_ms();
        std::uint32_t received_before = received;
        std::int32_t out_before = out, out_at_start = out;
        if (send) {
            std::string m = message(sent + 1);
            if (zanvo_send_rdm(conn, m.data(), static_cast<std::int32_t>(m.size())) == 0) {
                ++sent;
                ++out_before;
            }
        }
        std::int32_t got;
        while ((got = zanvo_receive_rdm(conn, buffer, sizeof buffer)) > 0) {
            std::string expected = message(received + 1);
            if (got != static_cast<std::int32_t>(expected.size()) ||
                std::memcmp(buffer, expected.data(), expected.size()) != 0) {
                fail("message " + std::to_string(received + 1) + " arrived wrong");
                return -1;
            }
            ++received;
        }
        std::int32_t result = zanvo_conn_stats(conn, nullptr, &out);
        started = start;
        ended = now_ms();
        if (received != received_before || out < out_before) {
            last_sign = start;
            last_sign_end = ended;
        }
        if (out_at_start == 0 && out > 0) { // nothing was waiting for an answer before this frame
            wait_began = start;
            wait_began_end = ended;
        }
        return result;
    }
};

// Runs frames that send until the conn is lost or the deadline; then checks that the loss came
// with the first pump past the timeout after the peer's last sign of life, or after the conn
// began to wait for an answer when that came later (an ack that leaves nothing outstanding ends
// the wait; the next message begins a new one), and prints the times from `since`. Bounds by the
// frames' own times, so that a busy machine that holds this process back does not count: a frame
// that began more than the timeout after the end of the frame that started the silence must not
// find the conn alive, and the frame that finds it lost must end at least the timeout after that
// frame began (each reading may lie a millisecond or two from the library's clock).
bool until_lost(stream &s, std::int64_t timeout, std::int64_t since, const char *what,
                std::int32_t expected, clock_type::time_point deadline) {
    std::int64_t lost_at = -1, lost_end = -1, last_live = -1;
    std::int32_t result = 0;
    while (clock_type::now() < deadline) {
        if ((result = s.turn(true)) != 0) {
            lost_at = s.started;
            lost_end = s.ended;
            break;
        }
        last_live = s.started;
        std::this_thread::sleep_for(frame);
    }
    std::printf(
        "%s: lost (%d) %lld ms after %s, %lld ms after the peer's last sign of life, the "
        "pump before %lld ms after it, the last wait began %lld ms after it (timeout %lld)\n",
        role, result, static_cast<long long>(lost_at - since), what,
        static_cast<long long>(lost_at - s.last_sign),
        static_cast<long long>(last_live - s.last_sign),
        static_cast<long long>(s.wait_began - s.last_sign), static_cast<long long>(timeout));
    if (result != expected)
        return fail("not lost as expected (" + std::to_string(expected) + ")");
    if (expected != ZANVO_CONN_LOST_SILENT)
        return true;
    std::int64_t silence_began = std::max(s.last_sign, s.wait_began);
    std::int64_t silence_began_end = std::max(s.last_sign_end, s.wait_began_end);
    if (last_live > silence_began_end + timeout + 2)
        return fail("a pump past the timeout still found the conn alive");
    if (lost_end < silence_began + timeout - 2)
        return fail("lost before the timeout");
    return true;
}

bool survivor(const char *address, const char *pid_file, std::int64_t timeout) {
    zanvo_conn *listener = nullptr;
    zanvo_conn *conn = accept_one(address, &listener);
    if (!conn)
        return fail("no client");
    std::string peer = zanvo_getpeer(conn);
    stream s{conn};
    auto give_up = clock_type::now() + std::chrono::seconds(60);
    while (s.received < 50 && clock_type::now() < give_up) {
        if (s.turn(true) != 0)
            return fail("the conn was lost while its peer lived");
        std::this_thread::sleep_for(frame);
    }
    std::int64_t pid = read_number(pid_file);
    if (s.received < 50 || pid <= 0 || kill(static_cast<pid_t>(pid), SIGKILL) != 0)
        return fail("the exchange or the kill did not happen");
    std::int64_t killed = now_ms();
    std::printf("%s: killed at %lld\n", role, static_cast<long long>(killed));
    bool lost = until_lost(s, timeout, killed, "the kill", ZANVO_CONN_LOST_SILENT, give_up);
    long long at_loss = wire_count();
    // A lost conn sends nothing more: three seconds of frames that try to send, then count.
    for (auto end = clock_type::now() + std::chrono::seconds(3); clock_type::now() < end;
         std::this_thread::sleep_for(frame))
        s.turn(true);
    long long after = wire_count();
    std::printf("%s: peer %s killed; datagrams to it %lld at the loss, %lld three seconds "
                "later\n",
                role, peer.c_str(), at_loss, after);
    if (!lost)
        return false;
    if (at_loss < 0 || after != at_loss)
        return fail("datagrams went to the dead address after the loss (or none were counted)");
    zanvo_closeconn(conn);
    zanvo_closeconn(listener);
    return true;
}

bool victim(const char *address, const char *pid_file) {
    zanvo_conn *conn = connect_to(address);
    if (!conn || !write_number(pid_file, getpid()))
        return fail("no conn");
    stream s{conn};
    for (auto give_up = clock_type::now() + std::chrono::seconds(60); clock_type::now() < give_up;
         std::this_thread::sleep_for(frame))
        if (s.turn(true) != 0)
            return fail("lost before it was killed");
    return fail("never killed");
}

bool quitter(const char *address, const char *time_file) {
    zanvo_conn *conn = connect_to(address);
    if (!conn)
        return fail("no conn");
    stream s{conn};
    for (auto give_up = clock_type::now() + std::chrono::seconds(30);
         (s.received < 20 || s.sent < 20) && clock_type::now() < give_up;
         std::this_thread::sleep_for(frame))
        if (s.turn(s.sent < 20) != 0)
            return fail("lost before it quit");
    std::int64_t closed = now_ms();
    zanvo_closeconn(conn);
    return write_number(time_file, closed) || fail("cannot write the close time");
}

bool left(const char *address, const char *time_file, std::int64_t limit) {
    zanvo_conn *listener = nullptr;
    zanvo_conn *conn = accept_one(address, &listener);
    if (!conn)
        return fail("no client");
    stream s{conn};
    std::int32_t result = 0;
    std::int64_t lost_at = -1;
    for (auto give_up = clock_type::now() + std::chrono::seconds(30); clock_type::now() < give_up;
         std::this_thread::sleep_for(frame)) {
        std::int64_t before = now_ms();
        if ((result = s.turn(s.sent < 20)) != 0) {
            lost_at = before;
            break;
        }
    }
    std::int64_t closed = read_number(time_file);
    std::printf("%s: lost (%d) %lld ms after the peer closed; %u messages received\n", role, result,
                static_cast<long long>(lost_at - closed), s.received);
    if (result != ZANVO_CONN_LOST_CLOSED)
        return fail("not lost as closed by the peer");
    if (lost_at - closed > limit)
        return fail("lost later than " + std::to_string(limit) + " ms after the close");
    return true;
}

// One message each way, silence, one more each way.
int idle(bool listening, const char *address, int silence) {
    zanvo_conn *listener = nullptr;
    zanvo_conn *conn = listening ? accept_one(address, &listener) : connect_to(address);
    if (!conn)
        return fail("no conn"), 1;
    stream s{conn};
    auto exchange = [&](std::uint32_t count, std::chrono::seconds limit) {
        auto give_up = clock_type::now() + limit;
        while ((s.sent < count || s.received < count) && clock_type::now() < give_up) {
            // The listener answers: it sends its message once the client's has arrived.
            if (s.turn(s.sent < count && (!listening || s.received >= count)) != 0)
                return false;
            std::this_thread::sleep_for(frame);
        }
        return s.sent == count && s.received == count;
    };
    if (!exchange(1, std::chrono::seconds(20)))
        return fail("the first exchange did not happen"), 1;
    long long before = wire_count();
    for (auto end = clock_type::now() + std::chrono::seconds(silence); clock_type::now() < end;
         std::this_thread::sleep_for(frame))
        if (s.turn(false) != 0)
            return fail("lost during the silence"), 1;
    if (before >= 0) // what LIVENESS_WIRE_COUNT counts (the bench: bytes sent)
        std::printf("%s: wire %lld during %d s of silence\n", role, wire_count() - before, silence);
    bool arrived = exchange(2, std::chrono::seconds(10));
    std::printf("%s: after %d s of silence the next message %s\n", role, silence,
                arrived ? "arrived both ways" : "did not arrive both ways within 10 s");
    return arrived ? 0 : 3;
}

bool moved(bool listening, const char *address, std::int64_t timeout, const char *mark_file) {
    zanvo_conn *listener = nullptr;
    zanvo_conn *conn = listening ? accept_one(address, &listener) : connect_to(address);
    if (!conn)
        return fail("no conn");
    // The script cuts the route once both ends say this, and writes the time.
    std::printf("%s: exchanging with %s\n", role, zanvo_getpeer(conn));
    std::fflush(stdout);
    stream s{conn};
    bool lost = until_lost(s, timeout, now_ms(), "the exchange began", ZANVO_CONN_LOST_SILENT,
                           clock_type::now() + std::chrono::seconds(60));
    std::int64_t cut = read_number(mark_file);
    std::printf("%s: the route was cut %lld ms before the peer's last sign of life; %u "
                "received\n",
                role, static_cast<long long>(s.last_sign - cut), s.received);
    if (!lost)
        return false;
    // A fresh conn: the client connects anew; the listener accepts it while the old stays lost.
    zanvo_conn *fresh = listening ? nullptr : connect_to(address);
    for (auto give_up = clock_type::now() + std::chrono::seconds(30);
         listening && !fresh && clock_type::now() < give_up;
         std::this_thread::sleep_for(std::chrono::milliseconds(1)))
        fresh = zanvo_poll_listen(listener);
    if (!fresh)
        return fail("no fresh conn");
    std::printf("%s: fresh conn with %s\n", role, zanvo_getpeer(fresh));
    stream t{fresh};
    for (auto give_up = clock_type::now() + std::chrono::seconds(20);
         (t.sent < 1 || t.received < 1) && clock_type::now() < give_up;
         std::this_thread::sleep_for(frame))
        if (t.turn(t.sent < 1) != 0)
            return fail("the fresh conn was lost");
    if (t.sent < 1 || t.received < 1)
        return fail("no message each way on the fresh conn");
    if (zanvo_conn_stats(conn, nullptr, nullptr) != ZANVO_CONN_LOST_SILENT)
        return fail("the old conn is not lost any more");
    // Answer the peer's last acknowledgements for a moment before closing.
    for (auto end = clock_type::now() + std::chrono::seconds(1); clock_type::now() < end;
         std::this_thread::sleep_for(frame))
        t.turn(false);
    return true;
}

// The soak: PEERS conns at once, each alternating between talk (a message per 100 ms) and silence
// (up to 20 s), as game sessions and their pauses do, for SECONDS; no conn may be lost meanwhile,
// and every message arrives once, in order. The client closes its conns at the end.
bool soak(bool listening, const char *address, int peers, int seconds) {
    zanvo_conn *listener = nullptr;
    std::vector<stream> conns;
    std::vector<std::int64_t> switch_at;
    std::vector<bool> talking, ended;
    if (listening) {
        std::string binding = std::string("=") + address;
        listener = zanvo_openconn(ZANVO_DRIVER_UDP, binding.c_str());
        if (!listener || zanvo_listen(listener) != 0)
            return fail("cannot listen");
    }
    auto give_up = clock_type::now() + std::chrono::seconds(60);
    while (static_cast<int>(conns.size()) < peers && clock_type::now() < give_up) {
        zanvo_conn *conn = listening ? zanvo_poll_listen(listener) : connect_to(address);
        if (conn)
            conns.push_back(stream{conn});
        else if (!listening)
            return fail("no conn");
    }
    if (static_cast<int>(conns.size()) < peers)
        return fail("only " + std::to_string(conns.size()) + " conns");
    std::uint32_t random = listening ? 1u : 2u;
    auto next_random = [&random](std::uint32_t range) {
        random = random * 1103515245u + 12345u;
        return static_cast<std::int64_t>((random >> 8) % range);
    };
    std::int64_t now = now_ms();
    for (std::size_t i = 0; i < conns.size(); ++i) {
        switch_at.push_back(now + next_random(5000));
        talking.push_back(true);
        ended.push_back(false);
    }
    const std::int64_t end = now + seconds * 1000LL;
    long long turns = 0;
    std::int64_t last_report = now;
    while ((now = now_ms()) < end) {
        for (std::size_t i = 0; i < conns.size(); ++i) {
            if (now >= switch_at[i]) {
                talking[i] = !talking[i];
                switch_at[i] = now + (talking[i] ? 1000 + next_random(9000) : next_random(20000));
            }
            if (ended[i])
                continue;
            bool send = talking[i] && turns % 10 == 0;
            std::int32_t lost = conns[i].turn(send);
            // The other side's soak may end a moment sooner: its farewell ends this conn too.
            if (lost == ZANVO_CONN_LOST_CLOSED && now > end - 10000) {
                ended[i] = true;
                continue;
            }
            if (lost)
                return fail("conn " + std::to_string(i) + " lost (" + std::to_string(lost) +
                            ") while its peer lives, after " +
                            std::to_string((now - (end - seconds * 1000LL)) / 1000) + " s");
        }
        if (listening)
            zanvo_poll_listen(listener);
        if (now - last_report >= 60000) {
            last_report = now;
            std::printf("%s: %lld s, every conn alive\n", role,
                        static_cast<long long>((now - (end - seconds * 1000LL)) / 1000));
            std::fflush(stdout);
        }
        ++turns;
        std::this_thread::sleep_for(frame);
    }
    long long sent = 0, received = 0;
    for (const stream &s : conns) {
        sent += s.sent;
        received += s.received;
    }
    std::printf("%s: %d conns for %d s, none lost; %lld messages sent, %lld received in order\n",
                role, peers, seconds, sent, received);
    for (const stream &s : conns)
        zanvo_closeconn(s.conn);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    role = argc > 1 ? argv[1] : role;
    if (command == "now" && argc == 2) {
        std::printf("%lld\n", static_cast<long long>(now_ms()));
        return 0;
    }
    auto usage = [] {
        std::fprintf(stderr, "usage: liveness_peer now | survivor ADDRESS PIDFILE T | victim "
                             "ADDRESS PIDFILE | quitter ADDRESS TIMEFILE | left ADDRESS TIMEFILE "
                             "LIMIT | idle-listen|idle-connect ADDRESS SILENCE | "
                             "moved-listen|moved-connect ADDRESS T MARKFILE | "
                             "soak-listen|soak-connect ADDRESS PEERS SECONDS\n");
        return 2;
    };
    if (argc < 4)
        return usage();
    if (zanvo_init() != 0 || zanvo_initdriver(ZANVO_DRIVER_UDP) != 1)
        return fail("the UDP driver does not initialise"), 1;
    bool ok;
    if (command == "survivor" && argc == 5)
        ok = survivor(argv[2], argv[3], std::atoll(argv[4]));
    else if (command == "victim" && argc == 4)
        ok = victim(argv[2], argv[3]);
    else if (command == "quitter" && argc == 4)
        ok = quitter(argv[2], argv[3]);
    else if (command == "left" && argc == 5)
        ok = left(argv[2], argv[3], std::atoll(argv[4]));
    else if ((command == "soak-listen" || command == "soak-connect") && argc == 5)
        ok = soak(command == "soak-listen", argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    else if ((command == "idle-listen" || command == "idle-connect") && argc == 4) {
        int status = idle(command == "idle-listen", argv[2], std::atoi(argv[3]));
        zanvo_shutdown();
        return status;
    } else if ((command == "moved-listen" || command == "moved-connect") && argc == 5)
        ok = moved(command == "moved-listen", argv[2], std::atoll(argv[3]), argv[4]);
    else
        return usage();
    zanvo_shutdown();
    return ok ? 0 : 1;
}
