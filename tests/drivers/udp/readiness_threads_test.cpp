// The readiness snapshot shared by channels used from several threads, one channel per thread:
// every datagram arrives once, in order, while another thread opens and closes channels; and a
// thread's own receives decide when it asks the system, whatever other threads ask.
#include "drivers/udp/readiness_snapshot.h"
#include "readiness_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace zanvo::test {
namespace {

constexpr int workers = 4;
constexpr int per_worker = 1000;
constexpr int in_flight = 32; // well inside a socket's receive buffer

using ReadinessThreads = UdpTest;

TEST_F(ReadinessThreads, ChannelsOnManyThreadsTakeEveryDatagramInOrder) {
    // Worker i sends on out[i] to in[(i + 1) % workers] and takes what worker i - 1 sent on in[i].
    ASSERT_EQ(open_idle_channels(snapshot_channels_least).size(),
              static_cast<std::size_t>(snapshot_channels_least));
    std::vector<zanvo_channel *> in(workers), out(workers);
    for (int i = 0; i < workers; ++i) {
        in[i] = open_loopback();
        out[i] = open_loopback();
        ASSERT_TRUE(in[i] && out[i]);
    }
    for (int i = 0; i < workers; ++i)
        ASSERT_EQ(zanvo_assigntarget(out[i], zanvo_getlocaladdress(in[(i + 1) % workers])), 0);

    std::atomic<int> taken[workers] = {};
    std::atomic<bool> stop{false};
    std::vector<std::string> faults(workers);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto worker = [&](int i) {
        int sent = 0;
        int from = (i + workers - 1) % workers;
        char buffer[64];
        while (taken[i] < per_worker || sent < per_worker) {
            if (std::chrono::steady_clock::now() > deadline) {
                faults[i] = "timed out: sent " + std::to_string(sent) + ", taken " +
                            std::to_string(taken[i]);
                return;
            }
            int next = (i + 1) % workers;
            if (sent < per_worker && sent - taken[next].load() < in_flight) {
                std::string text = std::to_string(i) + ":" + std::to_string(sent + 1);
                if (zanvo_send(out[i], text.data(), static_cast<std::int32_t>(text.size())) == 0)
                    ++sent;
            }
            // Receives alternate between the two channels, so that the snapshot answers some.
            if (zanvo_receive(out[i], buffer, sizeof buffer, nullptr) >= 0) {
                faults[i] = "a datagram on a channel nobody sends to";
                return;
            }
            std::int32_t got = zanvo_receive(in[i], buffer, sizeof buffer, nullptr);
            if (got < 0)
                continue;
            std::string expected = std::to_string(from) + ":" + std::to_string(taken[i] + 1);
            if (std::string(buffer, static_cast<std::size_t>(got)) != expected) {
                faults[i] = "expected " + expected + ", got " +
                            std::string(buffer, static_cast<std::size_t>(got));
                return;
            }
            ++taken[i];
        }
    };
    // Channels come and go beside the workers: the set changes under their snapshots.
    std::thread churn([&] {
        char buffer[8];
        while (!stop) {
            std::this_thread::yield();
            zanvo_channel *c = open_loopback();
            if (c) {
                zanvo_receive(c, buffer, sizeof buffer, nullptr);
                zanvo_query(c);
                zanvo_closechannel(c);
            }
        }
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i)
        threads.emplace_back(worker, i);
    for (std::thread &t : threads)
        t.join();
    stop = true;
    churn.join();
    for (int i = 0; i < workers; ++i) {
        EXPECT_EQ(faults[i], "") << "worker " << i;
        EXPECT_EQ(taken[i], per_worker) << "worker " << i;
    }
}

// A send that lands while another thread takes a snapshot, after the test saw its target empty,
// still makes the target's next receive ask the system. Another thread takes snapshots all the
// while; the main thread sends and then receives on another channel and on the target, which must
// give the datagram every time.
TEST_F(ReadinessThreads, ADatagramSentDuringAnotherThreadsSnapshotIsTakenByTheNextReceive) {
    ASSERT_EQ(open_idle_channels(snapshot_channels_least).size(),
              static_cast<std::size_t>(snapshot_channels_least));
    zanvo_channel *a = open_loopback();
    zanvo_channel *b = open_loopback();
    zanvo_channel *c = open_loopback();
    zanvo_channel *d = open_loopback();
    zanvo_channel *e = open_loopback();
    ASSERT_TRUE(a && b && c && d && e);
    ASSERT_EQ(zanvo_assigntarget(a, zanvo_getlocaladdress(b)), 0);
    std::atomic<bool> stop{false};
    std::thread snapshots([&] {
        char buffer[8];
        while (!stop) {
            zanvo_receive(d, buffer, sizeof buffer, nullptr);
            zanvo_receive(e, buffer, sizeof buffer, nullptr);
        }
    });
    int missed = 0;
    int rounds = 0;
    std::string fault;
    char buffer[8];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (; rounds < 1000000 && std::chrono::steady_clock::now() < end; ++rounds) {
        if (zanvo_send(a, "x", 1) != 0 || zanvo_receive(c, buffer, sizeof buffer, nullptr) != -1) {
            fault = "the send failed or the idle channel gave a datagram";
            break;
        }
        if (zanvo_receive(b, buffer, sizeof buffer, nullptr) == 1)
            continue;
        ++missed; // it comes within the snapshot's life
        bool late = false;
        for (int i = 0; i < 100 && !late; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            late = zanvo_receive(b, buffer, sizeof buffer, nullptr) == 1;
        }
        if (!late) {
            fault = "the datagram never came";
            break;
        }
    }
    stop = true;
    snapshots.join();
    EXPECT_EQ(fault, "");
    EXPECT_EQ(missed, 0) << "of " << rounds << " rounds";
}

// One thread polls one channel in a loop while another sweeps thirty others, taking snapshots
// all the while: each datagram from outside that waits on the polled channel is taken by the
// polling thread's next receive, as that thread's previous one, on the same channel, found nothing.
TEST_F(ReadinessThreads, AThreadPollingOneChannelSeesEachDatagramAtItsNextTry) {
    ASSERT_EQ(open_idle_channels(snapshot_channels_least).size(),
              static_cast<std::size_t>(snapshot_channels_least));
    std::vector<zanvo_channel *> swept = open_idle_channels(30);
    zanvo_channel *polled = open_loopback();
    ASSERT_EQ(swept.size(), 30u);
    ASSERT_NE(polled, nullptr);
    std::atomic<bool> stop{false};
    std::thread sweeper([&] {
        char buffer[8];
        while (!stop) {
            for (zanvo_channel *channel : swept)
                zanvo_receive(channel, buffer, sizeof buffer, nullptr);
        }
    });
    outsider stranger;
    int rounds = 0, missed = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (; rounds < 300 && std::chrono::steady_clock::now() < end; ++rounds) {
        EXPECT_EQ(receive_text(polled), "<nothing>");
        std::string text = "round " + std::to_string(rounds);
        stranger.send(polled, text);
        if (receive_text(polled) == text)
            continue;
        ++missed; // it still comes, within the snapshot's life
        std::string late;
        for (int i = 0; i < 200 && late != text; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            late = receive_text(polled);
        }
        EXPECT_EQ(late, text);
    }
    stop = true;
    sweeper.join();
    EXPECT_EQ(missed, 0) << "of " << rounds << " rounds";
}

} // namespace
} // namespace zanvo::test
