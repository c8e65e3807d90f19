// Conns of one one-port listener used from different threads, one conn per thread, while the
// listener goes on accepting and conns of it close, or while strangers' junk arrives: every
// message arrives once, in order.
#include "base/hooks.h"
#include "one_port_fixture.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zanvo::test {
namespace {

constexpr int pairs = 3;
// Under the slow legs (Wine, ThreadSanitizer) the eight pairs under junk send fewer.
constexpr int per_pair = 300;
// Messages a side may send ahead of what its peer has delivered: the receiving window (16) never
// overflows, so only a datagram lost on the way waits for a resend.
constexpr int ahead = 8;

// One end of a pair: sends count messages of direction out and takes count of direction in,
// in order. taken[out] counts what this end delivered, taken[in] what its peer did; settled[out]
// is set once this end has done both and has nothing unacknowledged. An end goes on pumping until
// both ends are settled, so that a resend of the peer's (whose acknowledgement was lost) is still
// answered. Gives an empty text, or what went wrong.
std::string run_end(zanvo_conn *conn, int out, std::atomic<int> *taken, std::atomic<bool> *settled,
                    int count = per_pair) {
    std::vector<unsigned char> message(largest_message), expected(largest_message),
        received(largest_message + 1);
    int sent = 0;
    // Bounded by the pair's progress: a loaded machine, Wine or a sanitizer slows it down, and
    // with the built-in resend rate each window that overflows waits a second.
    progress_deadline deadline(std::chrono::seconds(10), std::chrono::seconds(200));
    while (!settled[0] || !settled[1]) {
        if (!deadline.running(sent + taken[0] + taken[1] + settled[0] + settled[1]))
            return "timed out (" + deadline.why() + "): sent " + std::to_string(sent) + ", taken " +
                   std::to_string(taken[out]) + (settled[out] ? ", settled" : "");
        if (sent < count && sent - taken[1 - out] < ahead) {
            fill_message(sent + 1, out, message.data());
            if (zanvo_send_rdm(conn, message.data(), message_length(sent + 1)) == 0)
                ++sent;
        }
        int length = zanvo_receive_rdm(conn, received.data(), static_cast<int>(received.size()));
        if (length < 0)
            return "receive_rdm gave -1";
        if (length > 0) {
            int number = taken[out] + 1;
            if (number > count)
                return "a message beyond the last one arrived";
            fill_message(number, 1 - out, expected.data());
            if (length != message_length(number) ||
                std::memcmp(received.data(), expected.data(), static_cast<std::size_t>(length)) !=
                    0)
                return "message " + std::to_string(number) + " differs";
            ++taken[out];
        }
        std::int32_t unacknowledged = 0;
        zanvo_conn_stats(conn, nullptr, &unacknowledged);
        if (sent == count && taken[out] == count && unacknowledged == 0)
            settled[out] = true;
    }
    return "";
}

class OnePortThreads : public OnePortTest {
  protected:
    // Clients of the library connected to the listener, and the conns it accepted for them.
    void connect_pairs(std::vector<zanvo_conn *> &clients, std::vector<zanvo_conn *> &accepted) {
        for (std::size_t i = 0; i < clients.size(); ++i) {
            clients[i] = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
            ASSERT_NE(clients[i], nullptr);
            ASSERT_EQ(zanvo_connect(clients[i], loopback(port_).c_str()), 0);
            accepted[i] = accept_client(listener_, clients[i]);
            ASSERT_NE(accepted[i], nullptr);
        }
    }
};

TEST_F(OnePortThreads, ConnsOfOneListenerOnManyThreads) {
    std::vector<zanvo_conn *> clients(pairs), accepted(pairs);
    ASSERT_NO_FATAL_FAILURE(connect_pairs(clients, accepted));
    // One more accepted conn that closes while the others work: it leaves the shared socket
    // under their receives.
    raw_peer leaving(port_);
    zanvo_conn *closing = accept_raw(leaving, 1);
    ASSERT_NE(closing, nullptr);

    std::vector<std::string> faults(2 * pairs);
    std::vector<std::thread> threads;
    std::atomic<int> taken[pairs][2] = {};
    std::atomic<bool> settled[pairs][2] = {};
    for (int i = 0; i < pairs; ++i) {
        threads.emplace_back(
            [&, i] { faults[2 * i] = run_end(clients[i], 0, taken[i], settled[i]); });
        threads.emplace_back(
            [&, i] { faults[2 * i + 1] = run_end(accepted[i], 1, taken[i], settled[i]); });
    }
    // Meanwhile the listener accepts peers (each one joins the socket's sorting table) and its
    // peers' datagrams arrive, some for the conn that closes.
    std::vector<std::unique_ptr<raw_peer>> late;
    for (int i = 0; i < 20; ++i) {
        late.push_back(std::make_unique<raw_peer>(port_));
        EXPECT_NE(accept_raw(*late.back(), 1), nullptr);
        leaving.send_data(1, "for the closing conn");
        if (i == 10) {
            EXPECT_EQ(zanvo_closeconn(closing), 0);
        }
    }
    for (std::thread &thread : threads)
        thread.join();
    for (const std::string &fault : faults)
        EXPECT_EQ(fault, "");
}

// Eight conns of one listener, each pumped by a thread of its own (and each client by another),
// while strangers' junk keeps arriving at the socket: every receive that finds its queue empty
// reads the socket, so reads of different threads meet, and a thread whose datagram is in
// another's read waits for it. Every message arrives once, in order.
TEST_F(OnePortThreads, EightThreadsUnderJunkSeeEveryMessageOnceInOrder) {
    constexpr int eight = 8;
    const int count = scaled_size(per_pair, 50);
    std::vector<zanvo_conn *> clients(eight), accepted(eight);
    ASSERT_NO_FATAL_FAILURE(connect_pairs(clients, accepted));
    std::vector<std::string> faults(2 * eight);
    std::atomic<int> taken[eight][2] = {};
    std::atomic<bool> settled[eight][2] = {};
    std::atomic<int> ended{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < eight; ++i) {
        for (int side = 0; side < 2; ++side) {
            zanvo_conn *conn = side == 0 ? clients[i] : accepted[i];
            threads.emplace_back([&, i, side, conn] {
                faults[2 * i + side] = run_end(conn, side, taken[i], settled[i], count);
                ++ended;
            });
        }
    }
    // A stranger's datagrams, 12 bytes of junk every 50 us or so, until every end is done.
    raw_peer stranger(port_);
    int junk = 0;
    for (; ended < 2 * eight; ++junk) {
        stranger.send(std::vector<unsigned char>(12, 'j'));
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    for (std::thread &thread : threads)
        thread.join();
    for (const std::string &fault : faults)
        EXPECT_EQ(fault, "");
    EXPECT_GT(junk, 0);
}

// Lock hooks over the default spin lock that can hold a one-port socket's lock on one thread
// while another accepts: the lock made by the listen of a '=' listener is the socket's.
namespace gate {
lock_hook_set defaults;
lock_handle socket_lock = nullptr;
bool recording = false;
std::thread::id acceptor;
// 0 off; 1 armed: the acceptor's next release of the socket's lock (its receive of the connect
// packet) hands the lock to the holder; 2 the holder may take it; 3 it holds it; 4 the acceptor
// asked for it while it was held.
std::atomic<int> phase{0};

void create(lock_handle *handle) {
    defaults.create_lock(handle);
    if (recording)
        socket_lock = *handle;
}
void take(lock_handle handle) {
    if (handle == socket_lock && std::this_thread::get_id() == acceptor && phase.load() == 3)
        phase.store(4);
    spin_acquire(handle);
}
void give(lock_handle handle) {
    spin_release(handle);
    int armed = 1;
    if (handle != socket_lock || std::this_thread::get_id() != acceptor ||
        !phase.compare_exchange_strong(armed, 2))
        return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (phase.load() == 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}
} // namespace gate

// A conn that the listener accepts joins the socket's sorting table, which every read of the
// socket walks: the join waits while another thread holds the socket's lock. The holder takes the
// lock between the accepting call's receive of the connect packet and its join, and gives it back
// once the accepting thread asks for it, or after a bound: an accept that returns while the lock
// is held joined without it.
using OnePortLock = UdpTest;

TEST_F(OnePortLock, AConnJoinsItsSharedSocketUnderTheSocketsLock) {
    gate::defaults = lock_hooks;
    lock_hooks.create_lock = gate::create;
    lock_hooks.lock = gate::take;
    lock_hooks.unlock = gate::give;
    gate::acceptor = std::this_thread::get_id();
    zanvo_conn *listener = nullptr;
    int port = 0;
    for (int attempt = 0; attempt < 20 && !listener; ++attempt) {
        port = free_port();
        listener = zanvo_openconn(ZANVO_DRIVER_UDP, ("=" + loopback(port)).c_str());
    }
    ASSERT_NE(listener, nullptr);
    gate::recording = true;
    ASSERT_EQ(zanvo_listen(listener), 0);
    gate::recording = false;
    ASSERT_NE(gate::socket_lock, nullptr);

    raw_peer peer(port);
    peer.send_connect(7);
    platform::socket_handle socket = zanvo::state_of(channel_of(listener))->socket;
    for (int i = 0; i < 2000 && platform::udp_readable(socket) <= 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<bool> accepted{false};
    std::atomic<bool> held_at_accept{false};
    std::thread holder([&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (gate::phase.load() != 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        if (gate::phase.load() != 2)
            return;
        spin_acquire(gate::socket_lock);
        gate::phase.store(3);
        // Long enough for an accept that does not wait to finish, even under a sanitizer.
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (gate::phase.load() == 3 && !accepted.load() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        held_at_accept = accepted.load();
        spin_release(gate::socket_lock);
    });
    gate::phase.store(1);
    zanvo_conn *conn = zanvo_poll_listen(listener);
    accepted = true;
    holder.join();
    int reached = gate::phase.exchange(0);
    lock_hooks = gate::defaults;
    gate::socket_lock = nullptr;
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(reached, 4) << "the holder never held the lock while the accept ran";
    EXPECT_FALSE(held_at_accept) << "the accept joined while another thread held the lock";
}

} // namespace
} // namespace zanvo::test
