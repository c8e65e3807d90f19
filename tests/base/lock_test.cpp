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

// A thread takes datagrams off a port while another sends to it and a third asks whether any is
// waiting: every datagram taken is whole, and they come in the order sent. The sender goes on
// until the receiver has taken its share, so receives and queries always overlap sends, and
// ThreadSanitizer sees any access to the port's queue made without its lock in every run,
// whatever the machine's timing.
TEST_F(ThreadsTest, LocalHostSendReceiveAndQueryOnOnePortFromThreeThreads) {
    ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 1);
    zanvo_channel *receiver = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, "710");
    zanvo_channel *sender = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, nullptr);
    ASSERT_NE(receiver, nullptr);
    ASSERT_NE(sender, nullptr);
    ASSERT_EQ(zanvo_assigntarget(sender, "710"), 0);
    constexpr int wanted = 2000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::atomic<int> taken{0};
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (std::int64_t i = 0;
             taken.load() < wanted && std::chrono::steady_clock::now() < deadline; ++i) {
            std::int64_t datagram[4]; // the number, repeated
            for (std::int64_t &word : datagram)
                word = i;
            zanvo_send(sender, datagram, sizeof datagram);
        }
        done = true;
    });
    std::atomic<bool> odd_answer{false};
    std::thread asker([&] {
        while (!done.load()) {
            std::int32_t waiting = zanvo_query(receiver);
            if (waiting != 0 && waiting != 1)
                odd_answer = true;
        }
    });
    // Datagrams are dropped while the ring is full, but every one taken is whole and they come in
    // the order sent.
    int received = 0;
    std::int64_t last = -1;
    bool intact = true;
    for (;;) {
        bool finished = done.load();
        std::int64_t buffer[8];
        std::int32_t n = zanvo_receive(receiver, buffer, sizeof buffer, nullptr);
        if (n < 0) {
            if (finished)
                break;
            std::this_thread::yield(); // lets the producer run where threads share one core
            continue;
        }
        taken.store(++received);
        intact = intact && n == 4 * static_cast<std::int32_t>(sizeof(std::int64_t));
        for (int k = 1; k < 4; ++k)
            intact = intact && buffer[k] == buffer[0];
        intact = intact && buffer[0] > last;
        last = buffer[0];
    }
    producer.join();
    asker.join();
    EXPECT_TRUE(intact);
    EXPECT_FALSE(odd_answer.load());
    EXPECT_GE(received, wanted) << "the receiver took its share before the deadline";
    EXPECT_EQ(zanvo_query(receiver), 0);
}

// What one holder of the default lock writes, the next holder reads: the lock orders the writes
// of the threads that take it in turn. The threads share nothing but the lock and what it guards,
// so under ThreadSanitizer a lock that excludes without ordering is a data race in every run.
TEST_F(ThreadsTest, DefaultLockHandsEachHoldersWritesToTheNext) {
    lock_handle lock = nullptr;
    ASSERT_TRUE(make_lock(&lock));
    constexpr int thread_count = 4;
    constexpr long rounds = 5000; // per thread
    struct guarded {
        long count;    // rounds so far
        long checksum; // the sum of the counts seen, as each holder leaves it
    } shared{0, 0};    // deliberately plain: only the lock orders the threads' accesses
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&] {
            for (long i = 0; i < rounds; ++i) {
                lock_guard hold(lock);
                shared.checksum += ++shared.count;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    constexpr long total = thread_count * rounds;
    EXPECT_EQ(shared.count, total);
    EXPECT_EQ(shared.checksum, total * (total + 1) / 2);
    drop_lock(&lock);
}

} // namespace
} // namespace zanvo
