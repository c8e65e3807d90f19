// The kernel timer that spares idle receives a clock read (platform/expiry.h), and what its word
// does to the receive rules' judgement of an earlier test.
#include "drivers/udp/receive_rules.h"
#include "platform/expiry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zanvo::test {
namespace {

using namespace platform;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::int64_t armed_ns = 20000000; // 20 ms

// Never unexpired once its time has passed: the last moment it was seen unexpired lies within
// its time, with room for a loaded machine (a faulty unit, microseconds or seconds for
// nanoseconds, misses that room or never expires). A second arming while the first waits keeps
// the first; one after an expiry is a new arming, unexpired.
TEST(ExpiryTimer, AnArmingIsUnexpiredOnlyWithinItsTime) {
    static expiry_timer timer; // as the driver holds it: a static
    if (!expiry_open(&timer))
        GTEST_SKIP() << "no such timer on this system: receives read the clock";
    EXPECT_FALSE(expiry_unexpired(&timer, no_expiry_mark));
    for (int round = 0; round < 3; ++round) {
        auto armed = steady_clock::now();
        std::uint64_t mark = expiry_arm(&timer, armed_ns);
        ASSERT_NE(mark, no_expiry_mark);
        EXPECT_EQ(expiry_arm(&timer, 50 * armed_ns), mark) << "the sooner arming stays";
        auto last_unexpired = steady_clock::duration::zero();
        for (auto give_up = armed + std::chrono::seconds(10); steady_clock::now() < give_up;) {
            auto now = steady_clock::now() - armed; // read before the look: never later than it
            if (!expiry_unexpired(&timer, mark))
                break;
            last_unexpired = now;
            std::this_thread::sleep_for(milliseconds(1));
        }
        EXPECT_FALSE(expiry_unexpired(&timer, mark)) << "round " << round;
        EXPECT_LT(last_unexpired, milliseconds(20 + 1000)) << "round " << round;
        std::uint64_t next = expiry_arm(&timer, armed_ns);
        EXPECT_NE(next, mark);
        EXPECT_TRUE(expiry_unexpired(&timer, next));
        EXPECT_FALSE(expiry_unexpired(&timer, mark));
        while (expiry_unexpired(&timer, next) &&
               steady_clock::now() < armed + std::chrono::seconds(20))
            std::this_thread::sleep_for(milliseconds(1));
    }
    expiry_close(&timer);
}

// The timer's word decides rule 1 without the clock; rules 2 and 3 still come first.
TEST(ReceiveRules, ATimersWordDecidesTheAgeOfAnEarlierTest) {
    int channel = 0, other = 0;
    const std::int64_t long_ago = INT64_MIN / 4, just_now = INT64_MAX / 4; // as the clock reads
    const struct {
        const char *what;
        std::int64_t began_ns;
        bool sent;
        const void *previous_empty;
        timer_says timer;
        verdict expected;
    } cases[] = {
        {"unexpired, whatever the date", long_ago, false, &other, timer_says::unexpired,
         verdict::stands},
        {"expired, whatever the date", just_now, false, &other, timer_says::expired,
         verdict::too_old},
        {"unexpired, sent to since", long_ago, true, &other, timer_says::unexpired,
         verdict::ask_system},
        {"unexpired, the same channel found nothing last", long_ago, false, &channel,
         timer_says::unexpired, verdict::ask_system},
        {"expired, sent to since", just_now, true, &other, timer_says::expired,
         verdict::ask_system},
        {"no timer: the clock, long ago", long_ago, false, &other, timer_says::unknown,
         verdict::too_old},
    };
    for (const auto &c : cases) {
        note_answer(c.previous_empty, c.previous_empty == nullptr);
        EXPECT_EQ(judge_earlier_test(&channel, c.began_ns, c.sent, c.timer), c.expected) << c.what;
    }
}

} // namespace
} // namespace zanvo::test
