// Auto-numbering as a freshly loaded library sees it: this program holds this one test only.
#include "support/library_fixture.h"

namespace zanvo {
namespace {

TEST(LocalHostFreshTest, AutoNumbersStartAtOneAndNeverGoBack) {
    ASSERT_EQ(zanvo_init(), 0);
    ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 1);
    zanvo_channel *one = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, nullptr);
    zanvo_channel *two = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, nullptr);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_STREQ(zanvo_getlocaladdress(one), "1");
    EXPECT_STREQ(zanvo_getlocaladdress(two), "2");
    EXPECT_EQ(zanvo_closechannel(two), 0);
    two = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, nullptr);
    EXPECT_STREQ(zanvo_getlocaladdress(two), "2") << "the counter's own number is free again";
    EXPECT_EQ(zanvo_closechannel(one), 0);
    zanvo_channel *three = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, nullptr);
    EXPECT_STREQ(zanvo_getlocaladdress(three), "3") << "numbers below the counter stay unused";
    EXPECT_EQ(zanvo_shutdown(), 0);

    // The counter outlives shutdown and a new init.
    ASSERT_EQ(zanvo_init(), 0);
    ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 1);
    zanvo_channel *again = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, nullptr);
    EXPECT_STREQ(zanvo_getlocaladdress(again), "3");
    EXPECT_EQ(zanvo_shutdown(), 0);
}

} // namespace
} // namespace zanvo
