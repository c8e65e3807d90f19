// Two Wrapper conns over the fault-injecting driver exchange a long stream each way: everything
// arrives exactly once, in order and intact, both windows drain, and closing frees everything.
//
// ZANVO_SOAK_MESSAGES sets the number of messages each way (default 100000, about 1 s in the plain
// build and 10 s under AddressSanitizer).
#include "fault_driver.h"
#include "registry/registry.h"
#include "stream_side.h"
#include "support/progress.h"
#include "wrapper_fixture.h"

#include <chrono>
#include <cstdlib>
#include <random>

namespace zanvo::test {
namespace {

constexpr long default_messages = 100000;

long soak_messages() {
    const char *text = std::getenv("ZANVO_SOAK_MESSAGES");
    long n = text ? std::atol(text) : 0;
    return n > 0 ? n : default_messages;
}

class SoakTest : public WrapperTest {};

TEST_F(SoakTest, StreamsSurviveLossDuplicationReorderingAndJunk) {
    std::int32_t faulty = register_driver(0, &fault_driver());
    ASSERT_NE(faulty, 0);
    ASSERT_EQ(zanvo_initdriver(faulty), 1);
    reset_faults({.loss = 0.30,
                  .duplicate = 0.10,
                  .reorder = 0.05,
                  .truncate = 0.02,
                  .garbage = 0.02,
                  .stranger = 0.02},
                 20240601u);
    std::int64_t baseline = mem_test::live_blocks();
    const long total = soak_messages();
    // Gives up when neither side has taken a message for a while (longer in the slow legs).
    progress_deadline deadline(std::chrono::seconds(20), std::chrono::seconds(500));

    zanvo_conn *listener = zanvo_openconn(faulty, "5000");
    ASSERT_NE(listener, nullptr);
    ASSERT_EQ(zanvo_listen(listener), 0);
    side a(1, 2), b(2, 1);
    a.conn = zanvo_openconn(faulty, nullptr);
    ASSERT_EQ(zanvo_connect(a.conn, "5000"), 0);
    // The listener keeps answering until the client has its reply: lost replies are repeated for
    // the known peer, and no second conn is ever made.
    bool a_connected = false;
    int extra_conns = 0;
    for (int poll = 0; poll < 1000 && !a_connected; ++poll) {
        if (zanvo_conn *conn = zanvo_poll_listen(listener)) {
            if (b.conn)
                ++extra_conns;
            else
                b.conn = conn;
        }
        a_connected = zanvo_poll_connect(a.conn) == 1;
    }
    ASSERT_TRUE(a_connected);
    ASSERT_NE(b.conn, nullptr);
    EXPECT_EQ(extra_conns, 0);

    long rounds = run_to_the_end(a, b, total, 50'000'000, [&] {
        fake_now += 150;
        return deadline.running(a.received + b.received);
    });
    ASSERT_GE(rounds, 0);
    ASSERT_EQ(deadline.why(), "") << "a got " << a.received << ", b got " << b.received;
    EXPECT_EQ(a.received, total);
    EXPECT_EQ(b.received, total);
    EXPECT_EQ(a.outstanding(), 0);
    EXPECT_EQ(b.outstanding(), 0);
    const fault_counts &seen = faults_seen();
    EXPECT_GT(seen.lost, total / 4);
    EXPECT_GT(seen.duplicated, total / 20);
    EXPECT_GT(seen.reordered + seen.truncated + seen.garbage + seen.strangers, 0);
    std::printf("%ld messages each way in %ld rounds; %lld datagrams sent, %lld lost, %lld "
                "duplicated, %lld reordered, %lld truncated, %lld garbage, %lld strangers\n",
                total, rounds, static_cast<long long>(seen.sent), static_cast<long long>(seen.lost),
                static_cast<long long>(seen.duplicated), static_cast<long long>(seen.reordered),
                static_cast<long long>(seen.truncated), static_cast<long long>(seen.garbage),
                static_cast<long long>(seen.strangers));

    EXPECT_EQ(zanvo_closeconn(a.conn), 0);
    EXPECT_EQ(zanvo_closeconn(b.conn), 0);
    EXPECT_EQ(zanvo_closeconn(listener), 0);
    EXPECT_EQ(mem_test::live_blocks(), baseline);
}

} // namespace
} // namespace zanvo::test
