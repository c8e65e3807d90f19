/*
 * Runs four threads against the library at once, first on a plain counter behind one library lock,
 * then on the channel list and a shared Local Host port. The workers report trouble through an
 * atomic count, and the main thread checks the totals after joining them.
 */
#include "channels/channels.h"
#include "core/hooks.h"
#include "support/library_fixture.h"

#include <atomic>
#include <thread>
#include <vector>

namespace zanvo {
namespace {

using ThreadsTest = test::LibraryTest;

TEST_F(ThreadsTest, DefaultLockExcludes) {
    lock_handle lock = nullptr;
    ASSERT_TRUE(make_lock(&lock));
    long counter = 0; // deliberately plain: only the lock keeps the increments apart
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                lock_guard hold(lock);
                ++counter;
            }
        });
    }
    // Joining first makes the plain read of counter below well defined and ensures that no thread
    // still uses the lock when it is dropped.
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(counter, 4 * 20000);
    drop_lock(&lock);
}

TEST_F(ThreadsTest, ChannelsOpenAndCloseFromSeveralThreads) {
    ASSERT_EQ(zanvo_initdriver(1), 1);
    ASSERT_EQ(zanvo_initdriver(9), 1);
    // Stays open throughout, so messages sent to port 700 can still be received after the workers
    // have closed their own channels.
    zanvo_channel *shared = zanvo_openchannel(9, "700");
    ASSERT_NE(shared, nullptr);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // Local Host channels share port records; No network ones only the list.
                zanvo_channel *a = zanvo_openchannel(9, i % 2 ? "700" : nullptr);
                zanvo_channel *b = zanvo_openchannel(1, "");
                if (!a || !b) {
                    ++failures;
                    continue;
                }
                zanvo_assigntarget(a, "700");
                unsigned char byte = static_cast<unsigned char>(t);
                // The result is not counted as a failure: 4 * 500 = 2000 sends aim at port 700,
                // and nothing receives until the threads are joined.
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

} // namespace
} // namespace zanvo
