// Every allocation of openconn, listen, poll_listen, send_rdm and the pump's store of a payload,
// failed in turn: the documented result, nothing leaked, and the work done once memory is back.
#include "channels/channels.h"
#include "conns/conns.h"
#include "drivers/builtin_drivers.h"
#include "wrapper/handshake.h"
#include "wrapper_fixture.h"

namespace zanvo::test {
namespace {

class AllocationTest : public WrapperTest {};

TEST_F(AllocationTest, OpenconnNamesTheFailedStepAndLeavesNothing) {
    std::vector<std::int32_t> results;
    std::int64_t failed = for_each_failing_allocation([&](std::int64_t n) {
        zanvo_conn record{};
        record.driver_id = ZANVO_DRIVER_LOCAL_HOST;
        record.driver = &local_host_driver;
        std::int64_t before = mem_test::live_blocks();
        arm_failure(n);
        std::int32_t result = wrapper_openconn(&record, "5000");
        bool reached = disarm_failure(n);
        if (result == 0) {
            wrapper_closeconn(&record);
            EXPECT_FALSE(reached);
        } else {
            results.push_back(result);
            EXPECT_STREQ(record.peer_address, "");
        }
        EXPECT_EQ(mem_test::live_blocks(), before) << n;
        EXPECT_EQ(channel_count(), 0);
        return reached;
    });
    ASSERT_GE(failed, 4);
    // A queue size below 1 is refused like a failed allocation of that queue.
    for (conn_settings sizes : {conn_settings{16, 0, 1000}, conn_settings{0, 16, 1000}}) {
        zanvo_conn record{};
        record.driver_id = ZANVO_DRIVER_LOCAL_HOST;
        record.driver = &local_host_driver;
        conn_settings *kept = local_host_driver.settings;
        local_host_driver.settings = &sizes;
        std::int64_t before = mem_test::live_blocks();
        EXPECT_EQ(wrapper_openconn(&record, "5000"), 2);
        EXPECT_EQ(mem_test::live_blocks(), before);
        local_host_driver.settings = kept;
    }
    EXPECT_EQ(results[0], 1); // the state
    EXPECT_EQ(results[1], 2); // the in queue
    EXPECT_EQ(results[2], 2); // the out queue
    for (std::size_t i = 3; i < results.size(); ++i)
        EXPECT_EQ(results[i], 3) << i; // the channel

    // Through the exported call every failure gives no conn.
    for_each_failing_allocation([&](std::int64_t n) {
        arm_failure(n);
        zanvo_conn *conn = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, "5000");
        bool reached = disarm_failure(n);
        EXPECT_EQ(conn != nullptr, !reached);
        if (conn)
            zanvo_closeconn(conn);
        EXPECT_EQ(conn_count(), 0);
        return reached;
    });
}

TEST_F(AllocationTest, ListenFailureLeavesTheConnIdle) {
    zanvo_conn *conn = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, "5000");
    std::int64_t failed = for_each_failing_allocation([&](std::int64_t n) {
        arm_failure(n);
        std::int32_t result = zanvo_listen(conn);
        bool reached = disarm_failure(n);
        EXPECT_EQ(result, reached ? -1 : 0);
        EXPECT_EQ(conn->state, reached ? conn_idle : conn_listening);
        return reached;
    });
    EXPECT_GE(failed, 1);
}

// Whatever allocation fails, the peer's next connect packet is answered and makes its conn, also
// when the core could not keep the conn the Wrapper had made.
TEST_F(AllocationTest, PollListenFailureIsRepairedByTheNextConnectPacket) {
    zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, "5000");
    ASSERT_EQ(zanvo_listen(listener), 0);
    zanvo_channel *client = raw("6000", "5000");
    std::uint32_t id = 100;
    std::int64_t failed = for_each_failing_allocation([&](std::int64_t n) {
        ++id;
        put(client, connect_packet(id));
        std::int64_t before = mem_test::live_blocks();
        std::int32_t conns = conn_count();
        arm_failure(n);
        zanvo_conn *conn = zanvo_poll_listen(listener);
        bool reached = disarm_failure(n);
        if (reached) {
            EXPECT_EQ(conn, nullptr);
            EXPECT_EQ(conn_count(), conns);
            // A peer entry may stay behind (entries live as long as the listener); nothing else.
            EXPECT_LE(mem_test::live_blocks() - before, 2) << n;
            drain(client);
            put(client, connect_packet(id));
            conn = zanvo_poll_listen(listener);
        }
        EXPECT_NE(conn, nullptr) << n;
        std::optional<datagram> reply = take(client);
        EXPECT_TRUE(reply && reply->data == connect_reply) << n;
        if (conn && reply) {
            EXPECT_EQ(reply->sender, conn_port(conn));
        }
        if (conn)
            zanvo_closeconn(conn);
        return reached;
    });
    EXPECT_GE(failed, 8);
}

TEST_F(AllocationTest, SendRdmFailureQueuesAndSendsNothing) {
    raw_peer pair = accept_raw();
    fake_now = 1001;
    arm_failure(1);
    EXPECT_EQ(zanvo_send_rdm(pair.conn, "m", 1), -1);
    EXPECT_TRUE(disarm_failure(1));
    std::int32_t out = -1;
    EXPECT_EQ(zanvo_conn_stats(pair.conn, nullptr, &out), 0);
    EXPECT_EQ(out, 0);
    EXPECT_FALSE(take(pair.peer));
    EXPECT_EQ(zanvo_send_rdm(pair.conn, "m", 1), 0);
    std::optional<datagram> sent = take(pair.peer);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->data, data_packet(1, "m"));
}

TEST_F(AllocationTest, AStoredPayloadThatFailsIsDroppedUnackedAndComesWithTheResend) {
    raw_peer pair = accept_raw();
    put(pair.peer, data_packet(1, "again"));
    arm_failure(1);
    char buffer[16];
    EXPECT_EQ(zanvo_receive_rdm(pair.conn, buffer, sizeof buffer), 0);
    EXPECT_TRUE(disarm_failure(1));
    EXPECT_FALSE(take(pair.peer)); // no acknowledgement
    put(pair.peer, data_packet(1, "again"));
    EXPECT_EQ(zanvo_receive_rdm(pair.conn, buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "again");
    std::optional<datagram> ack = take(pair.peer);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->data, ack_packet(1));
}

} // namespace
} // namespace zanvo::test
