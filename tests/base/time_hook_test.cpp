#include "base/hooks.h"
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
