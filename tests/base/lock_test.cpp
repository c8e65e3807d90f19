#include "base/hooks.h"
#include "channels/channels.h"
#include "support/library_fixture.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zanvo {
namespace {

using ThreadsTest = test::LibraryTest;

// Four threads take the lock until each has held it often and the lock has been asked for while
// held many times (so the threads really overlapped), within a bounded time.
TEST_F(ThreadsTest, DefaultLockExcludes) {
    lock_handle lock = nullptr;
    ASSERT_TRUE(make_lock(&lock));
    constexpr int thread_count = 4;
    constexpr long least_rounds = 20000;   // per thread
    constexpr long least_contended = 2000; // acquisitions that another thread was waiting for
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    long counter = 0;            // deliberately plain: only the lock keeps the increments apart
    std::atomic<int> asking{0};  // threads between asking for the lock and giving it back
    std::atomic<int> holders{0}; // threads inside the lock: never more than one
    std::atomic<int> ready{0};
    std::atomic<long> contended{0}, two_holders{0}, rounds{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&] {
            ready.fetch_add(1);
            while (ready.load() < thread_count) { // start together
            }
            for (long mine = 0; !stop.load(std::memory_order_relaxed); ++mine) {
                asking.fetch_add(1);
                {
                    lock_guard hold(lock);
                    if (holders.fetch_add(1) != 0)
                        two_holders.fetch_add(1);
                    if (asking.load() > 1)
                        contended.fetch_add(1);
                    ++counter;
                    holders.fetch_sub(1);
                }
                asking.fetch_sub(1);
                rounds.fetch_add(1);
                if (mine >= least_rounds && (contended.load() >= least_contended ||
                                             std::chrono::steady_clock::now() > deadline))
                    stop.store(true);
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_GE(contended.load(), least_contended) << "the threads never overlapped";
    EXPECT_EQ(two_holders.load(), 0);
    EXPECT_EQ(counter, rounds.load());
    EXPECT_GE(counter, least_rounds);
    drop_lock(&lock);
}

TEST_F(ThreadsTest, ChannelsOpenAndCloseFromSeveralThreads) {
    ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_NO_NETWORK), 1);
    ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 1);
    zanvo_channel *shared = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, "700");
    ASSERT_NE(shared, nullptr);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // Local Host channels share port records; No network ones only the list.
                zanvo_channel *a =
                    zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, i % 2 ? "700" : nullptr);
                zanvo_channel *b = zanvo_openchannel(ZANVO_DRIVER_NO_NETWORK, "");
                if (!a || !b) {
                    ++failures;
                    continue;
                }
                zanvo_assigntarget(a, "700");
                unsigned char byte = static_cast<unsigned char>(t);
                zanvo_send(a, &byte, 1);
                if (zanvo_closechannel(a) != 0 || zanvo_closechannel(b) != 0)
                    ++failures;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(channel_count(), 1);
    unsigned char buffer[4];
    int received = 0;
    while (zanvo_receive(shared, buffer, sizeof buffer, nullptr) == 1)
        ++received;
    EXPECT_EQ(received, 16) << "the shared port's ring fills up and stays consistent";
    EXPECT_EQ(zanvo_closechannel(shared), 0);
}

TEST_F(ThreadsTest, LocalHostSendAndReceiveOnOnePortFromTwoThreads) {
    ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 1);
    zanvo_channel *receiver = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, "710");
    zanvo_channel *sender = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, nullptr);
    ASSERT_NE(receiver, nullptr);
    ASSERT_NE(sender, nullptr);
    ASSERT_EQ(zanvo_assigntarget(sender, "710"), 0);
    constexpr int count = 5000;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 0; i < count; ++i) {
            int datagram[8]; // the number, repeated
            for (int &word : datagram)
                word = i;
            zanvo_send(sender, datagram, sizeof datagram);
        }
        done = true;
    });
    // Datagrams are dropped while the ring is full, but every one taken is whole and they come in
    // the order sent.
    int received = 0;
    int last = -1;
    bool intact = true;
    for (;;) {
        bool finished = done.load();
        int buffer[16];
        std::int32_t n = zanvo_receive(receiver, buffer, sizeof buffer, nullptr);
        if (n < 0) {
            if (finished)
                break;
            std::this_thread::yield(); // lets the producer run where threads share one core
            continue;
        }
        ++received;
        intact = intact && n == 8 * static_cast<std::int32_t>(sizeof(int));
        for (int k = 1; k < 8; ++k)
            intact = intact && buffer[k] == buffer[0];
        intact = intact && buffer[0] > last;
        last = buffer[0];
    }
    producer.join();
    EXPECT_TRUE(intact);
    EXPECT_GT(received, 0);
    EXPECT_LE(received, count);
    EXPECT_EQ(zanvo_query(receiver), 0);
}

} // namespace
} // namespace zanvo
