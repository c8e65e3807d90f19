#include "base/hooks.h"
#include "support/clock_ahead.h"
#include "support/library_fixture.h"

#include <chrono>
#include <thread>

namespace zanvo {
namespace {

TEST(TimeHookTest, InitInstallsTheDefaultClockThatCountsWallMilliseconds) {
    ASSERT_EQ(zanvo_init(), 0);
    ASSERT_EQ(time_hook, default_time_hook);
    std::int32_t before = time_hook();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::int32_t after = time_hook();
    // Sleeping burns no processor time, so a processor-time clock would barely move here.
    std::int32_t elapsed = static_cast<std::int32_t>(static_cast<std::uint32_t>(after) -
                                                     static_cast<std::uint32_t>(before));
    EXPECT_GE(elapsed, 190);
    EXPECT_LT(elapsed, 2000);
    zanvo_shutdown();
    ASSERT_EQ(zanvo_init(), 0);
    EXPECT_GE(time_hook(), after) << "a new init does not reset the clock";
    zanvo_shutdown();
}

// The library clock is the low 32 bits of the milliseconds: past 2^31 it reads negative, past 2^32
// it starts again from 0, and a difference taken in 32 bits is the time between the readings all
// the way. (The C runtime's clock() on Windows stops at 2^31 - 1 ticks instead.)
TEST(TimeHookTest, TheDefaultClockWrapsAt32BitsAndKeepsCounting) {
    test::platform_clock_moved moved;
    const std::int64_t two_to_31 = std::int64_t{1} << 31;
    for (std::int64_t edge : {two_to_31, 2 * two_to_31, 3 * two_to_31}) {
        SCOPED_TRACE(edge);
        moved.set_to(edge - 300);
        std::int32_t before = default_time_hook();
        moved.move_by(600);
        std::int32_t after = default_time_hook();
        auto low_bits = [](std::int64_t ms) {
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(ms));
        };
        // Allow for the real time a slow machine takes between the readings.
        std::uint32_t since_set =
            static_cast<std::uint32_t>(before) - static_cast<std::uint32_t>(low_bits(edge - 300));
        EXPECT_LT(since_set, 200u);
        std::uint32_t between =
            static_cast<std::uint32_t>(after) - static_cast<std::uint32_t>(before);
        EXPECT_GE(between, 600u);
        EXPECT_LT(between, 2000u);
        // The readings straddle the edge: the sign changes at odd multiples of 2^31.
        EXPECT_EQ(before < 0, edge == 2 * two_to_31);
        EXPECT_EQ(after < 0, edge != 2 * two_to_31);
    }
}

TEST(TimeHookTest, AHookInstalledBeforeInitIsKept) {
    auto fake = []() -> std::int32_t { return 42; };
    time_hook = fake;
    ASSERT_EQ(zanvo_init(), 0);
    EXPECT_EQ(time_hook(), 42);
    zanvo_shutdown();
    EXPECT_EQ(time_hook, nullptr);
}

} // namespace
} // namespace zanvo
