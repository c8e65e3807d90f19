/*
 * Drives the channel calls against a scripted driver registered as number 20, which logs the calls
 * it gets as text and returns the results a test puts in script. The fixture registers and detects
 * that driver before each test and then empties the log. The tests read the log, the channel count
 * and the fields of the opened record to show what reaches the driver, in which order, and what is
 * left when an open is refused or memory runs out.
 */
#include "channels/channels.h"
#include "registry/registry.h"
#include "support/library_fixture.h"
#include "support/scripted_driver.h"

#include <string>
#include <vector>

namespace zanvo {
namespace {

using test::script;

class ChannelsTest : public test::LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        script.reset();
        driver = test::scripted_driver(0);
        ASSERT_EQ(register_driver(20, &driver), 20);
        ASSERT_EQ(zanvo_initdriver(20), 1);
        // Whatever registration and detection logged is dropped, so a test can compare the log
        // from its first entry on.
        script.calls.clear();
    }
    // Registered by address, so it has to outlive the registration; a test may still swap one of
    // its functions afterwards, as the close test does.
    driver_record driver;
};

TEST_F(ChannelsTest, OpenGivesAFreshRecordAndPassesTheBinding) {
    zanvo_channel *channel = zanvo_openchannel(20, nullptr);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->driver_id, 20);
    EXPECT_EQ(channel->driver, &driver);
    EXPECT_STREQ(channel->target, "") << "no target until one is assigned";
    EXPECT_STREQ(zanvo_getlocaladdress(channel), "c1");
    EXPECT_NE(zanvo_openchannel(20, "here"), nullptr);
    EXPECT_EQ(script.calls, (std::vector<std::string>{"openchannel (null)", "openchannel here"}));
    EXPECT_EQ(zanvo_getlocaladdress(nullptr), nullptr);
}

TEST_F(ChannelsTest, RefusedOpensLeaveNothingBehind) {
    EXPECT_EQ(zanvo_openchannel(21, ""), nullptr) << "unregistered";
    EXPECT_EQ(zanvo_openchannel(4, ""), nullptr) << "placeholder without channel slots";
    script.openchannel_result = 7;
    EXPECT_EQ(zanvo_openchannel(20, ""), nullptr) << "driver refused";
    EXPECT_EQ(channel_count(), 0);
    // Only the third open got as far as the driver, and its empty binding leaves the entry ending
    // in a blank.
    EXPECT_EQ(script.calls, (std::vector<std::string>{"openchannel "}));
}

TEST_F(ChannelsTest, CloseReachesTheDriverOnceAfterUnlinking) {
    zanvo_channel *channel = zanvo_openchannel(20, "");
    ASSERT_NE(channel, nullptr);
    // The driver's close runs after the record left the list: it sees the list without it.
    static std::int32_t count_seen_by_driver;
    // No count is ever -1, so a close that never reached the driver would fail the check for 0.
    count_seen_by_driver = -1;
    // The lambda captures nothing and so hands its reading out through a static variable.
    driver.closechannel = [](channel_record *) -> std::int32_t {
        count_seen_by_driver = channel_count();
        script.calls.push_back("closechannel");
        return 0;
    };
    EXPECT_EQ(zanvo_closechannel(channel), 0);
    EXPECT_EQ(count_seen_by_driver, 0);
    EXPECT_EQ(zanvo_closechannel(channel), 1) << "already closed";
    EXPECT_EQ(zanvo_closechannel(nullptr), 1);
    EXPECT_EQ(script.count("closechannel"), 1);
}

TEST_F(ChannelsTest, TargetIsCopiedBeforeTheDriverSeesItAndKeptOnRefusal) {
    zanvo_channel *channel = zanvo_openchannel(20, "");
    ASSERT_NE(channel, nullptr);
    script.assigntarget_result = -3;
    EXPECT_EQ(zanvo_assigntarget(channel, "somewhere"), -3);
    EXPECT_STREQ(channel->target, "somewhere");
    EXPECT_EQ(script.calls.back(), "assigntarget somewhere");

    std::string longer(300, 'x');
    script.assigntarget_result = 0;
    EXPECT_EQ(zanvo_assigntarget(channel, longer.c_str()), 0);
    EXPECT_EQ(std::string(channel->target), std::string(127, 'x')) << "cut at 127 characters";
    // The address was "c1" on opening; a copy of the 300 characters running on into it would have
    // left an 'x' here.
    EXPECT_EQ(channel->local_address[0], 'c') << "nothing written past the field";
}

TEST_F(ChannelsTest, SendReceiveQueryPassResultsThrough) {
    zanvo_channel *channel = zanvo_openchannel(20, "");
    ASSERT_NE(channel, nullptr);
    char buffer[8];
    char sender[128];
    script.calls.clear();
    // Each round makes four calls, so the first four log entries checked below belong to the value
    // 0.
    for (std::int32_t value : {0, 1, -1, 12345}) {
        SCOPED_TRACE(value);
        script.send_result = value;
        script.receive_result = value;
        script.query_result = value;
        EXPECT_EQ(zanvo_send(channel, buffer, 5), value);
        EXPECT_EQ(zanvo_receive(channel, buffer, sizeof buffer, sender), value);
        EXPECT_EQ(zanvo_receive(channel, buffer, sizeof buffer, nullptr), value);
        EXPECT_EQ(zanvo_query(channel), value);
    }
    EXPECT_EQ(script.calls[0], "send c1 5");
    EXPECT_EQ(script.calls[1], "receive c1 8 sender");
    EXPECT_EQ(script.calls[2], "receive c1 8 nosender");
    EXPECT_EQ(script.calls[3], "query c1");
}

TEST_F(ChannelsTest, ShutdownClosesEveryChannelNewestFirst) {
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(zanvo_openchannel(20, ""), nullptr);
    script.calls.clear();
    EXPECT_EQ(zanvo_shutdown(), 0);
    // The driver's exit comes after the last close, so no channel is closed on a driver that has
    // already been shut down.
    EXPECT_EQ(script.calls, (std::vector<std::string>{"closechannel c3", "closechannel c2",
                                                      "closechannel c1", "exit#0"}));
}

TEST_F(ChannelsTest, EveryAllocationOfOpenAndCloseIsChecked) {
    const std::int64_t live = mem_test::live_blocks();
    // Round n lets allocation n fail and reports whether opening got that far. A failure that was
    // reached must refuse the channel; otherwise the channel is closed again, and either way the
    // count and the live blocks must be back where they began.
    std::int64_t failed = test::for_each_failing_allocation([&](std::int64_t n) {
        test::arm_failure(n);
        zanvo_channel *channel = zanvo_openchannel(20, "");
        bool reached = test::disarm_failure(n);
        if (reached) {
            EXPECT_EQ(channel, nullptr);
        } else if (channel) {
            EXPECT_EQ(zanvo_closechannel(channel), 0);
        }
        EXPECT_EQ(channel_count(), 0);
        EXPECT_EQ(mem_test::live_blocks(), live) << "allocation " << n;
        return reached;
    });
    EXPECT_GE(failed, 1);

    zanvo_channel *channel = zanvo_openchannel(20, "");
    ASSERT_NE(channel, nullptr);
    mem_test::fail_all();
    EXPECT_EQ(zanvo_closechannel(channel), 0) << "closing allocates nothing";
    // Zero attempts says more than the successful close: no allocation was even tried and its
    // failure passed over.
    EXPECT_EQ(mem_test::attempts(), 0);
    mem_test::fail_nth(0);
}

} // namespace
} // namespace zanvo
