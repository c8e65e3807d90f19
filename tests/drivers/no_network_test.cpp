/*
 * Pins down a driver that carries no data: its channels accept each binding, target and send tried
 * here but deliver nothing, and its conns open but refuse to listen, connect, send or receive.
 * Buffers are filled with a known letter before each receive, so a stray write would show.
 */
#include "channels/channel_record.h"
#include "support/library_fixture.h"

#include <cstring>
#include <string>

namespace zanvo {
namespace {

class NoNetworkTest : public test::LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_NO_NETWORK), 1);
    }
};

TEST_F(NoNetworkTest, ChannelsAcceptEverythingAndMoveNothing) {
    // The cast gives the null the same type as the texts, without which the list has no common
    // element type.
    for (const char *binding : {static_cast<const char *>(nullptr), "", "1.2.3.4:5", "junk"}) {
        zanvo_channel *channel = zanvo_openchannel(ZANVO_DRIVER_NO_NETWORK, binding);
        ASSERT_NE(channel, nullptr);
        EXPECT_STREQ(zanvo_getlocaladdress(channel), "(n/a)");
        std::string target(127, 't');
        EXPECT_EQ(zanvo_assigntarget(channel, target.c_str()), 0);
        // The target is looked up in the channel's record, since no datagram could show that it
        // was stored whole.
        EXPECT_STREQ(channel->target, target.c_str());
        EXPECT_EQ(zanvo_send(channel, "abc", 3), 0);
        EXPECT_EQ(zanvo_query(channel), 0);
        char buffer[8];
        char sender[16];
        std::memset(buffer, 'b', sizeof buffer);
        std::memset(sender, 's', sizeof sender);
        // The result is 0 with both buffers untouched, where Local Host returns -1 when nothing
        // waits.
        EXPECT_EQ(zanvo_receive(channel, buffer, sizeof buffer, sender), 0);
        EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'b'));
        EXPECT_EQ(std::string(sender, sizeof sender), std::string(sizeof sender, 's'));
        EXPECT_EQ(zanvo_closechannel(channel), 0);
    }
}

TEST_F(NoNetworkTest, ConnsOpenAndStayIdle) {
    zanvo_conn *conn = zanvo_openconn(ZANVO_DRIVER_NO_NETWORK, "anything");
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(zanvo_listen(conn), -1);
    EXPECT_EQ(zanvo_connect(conn, "x"), -1);
    EXPECT_EQ(zanvo_poll_listen(conn), nullptr);
    EXPECT_EQ(zanvo_poll_connect(conn), -1);
    EXPECT_EQ(zanvo_getpeer(conn), nullptr);
    EXPECT_EQ(zanvo_connect_wait_time(conn, "x", 5), -1);
    EXPECT_EQ(zanvo_send_rdm(conn, "m", 1), -1);
    char buffer[4] = {'k', 'k', 'k', 'k'};
    EXPECT_EQ(zanvo_receive_rdm(conn, buffer, sizeof buffer), -1);
    EXPECT_EQ(std::string(buffer, 4), "kkkk");
    EXPECT_EQ(zanvo_query_rdm(conn), 0);
    EXPECT_EQ(zanvo_ignore_rdm(conn), 0);
    // Starting at 7 proves that the zeros were written by the call. Either pointer may be null
    // when only one count is wanted.
    std::int32_t in = 7;
    std::int32_t out = 7;
    EXPECT_EQ(zanvo_conn_stats(conn, &in, nullptr), 0);
    EXPECT_EQ(in, 0);
    EXPECT_EQ(zanvo_conn_stats(conn, nullptr, &out), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(zanvo_closeconn(conn), 0);
}

} // namespace
} // namespace zanvo
