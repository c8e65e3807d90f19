// Out of memory in each allocation of conn open and of accept: the call fails cleanly, nothing
// stays allocated, and a refused accept gives the driver back what it built in scratch_conn.
#include "conn_fixture.h"

#include "conns/conns.h"

namespace zanvo::test {
namespace {

using ConnAllocFailureTest = ScriptedConnTest;

TEST_F(ConnAllocFailureTest, OpenFailsCleanlyAtEachAllocation) {
    const std::int64_t baseline = mem_test::live_blocks();
    const std::int64_t failed = for_each_failing_allocation([&](std::int64_t n) {
        SCOPED_TRACE(n);
        script.calls.clear();
        arm_failure(n);
        conn_record *conn = zanvo_openconn(number, "bind");
        if (!disarm_failure(n)) {
            EXPECT_NE(conn, nullptr); // every allocation went through
            return false;
        }
        EXPECT_EQ(conn, nullptr);
        EXPECT_TRUE(script.calls.empty()) << "the driver was asked before memory was had";
        EXPECT_EQ(conn_count(), 0);
        EXPECT_EQ(mem_test::live_blocks(), baseline);
        return true;
    });
    EXPECT_GE(failed, 1);
    EXPECT_EQ(conn_count(), 1);
}

TEST_F(ConnAllocFailureTest, AcceptReleasesTheProducedConnAtEachAllocation) {
    conn_record *listener = conn_in(conn_listening); // peer text k1
    ASSERT_NE(listener, nullptr);
    int token = 0;
    script.produced_data = &token;
    const std::int64_t baseline = mem_test::live_blocks();
    const std::int64_t failed = for_each_failing_allocation([&](std::int64_t n) {
        SCOPED_TRACE(n);
        script.calls.clear();
        script.closed_conns.clear();
        script.poll_listen_results = {1};
        arm_failure(n);
        conn_record *accepted = zanvo_poll_listen(listener);
        if (!disarm_failure(n)) {
            EXPECT_NE(accepted, nullptr);
            EXPECT_TRUE(script.closed_conns.empty());
            return false;
        }
        EXPECT_EQ(accepted, nullptr);
        EXPECT_EQ(script.count("closeconn "), 1);
        if (script.closed_conns.size() == 1) {
            const conn_view &closed = script.closed_conns[0];
            EXPECT_EQ(closed.record, &scratch_conn);
            EXPECT_EQ(closed.driver, &driver_);
            EXPECT_EQ(closed.state, conn_connected);
            EXPECT_EQ(closed.driver_data, &token);
            EXPECT_EQ(closed.peer_address,
                      std::string("k").append(std::to_string(n + 1))); // one per poll
        }
        EXPECT_EQ(listener->state, conn_listening);
        EXPECT_EQ(conn_count(), 1);
        EXPECT_EQ(mem_test::live_blocks(), baseline);
        return true;
    });
    EXPECT_GE(failed, 1);
    EXPECT_EQ(conn_count(), 2);
}

} // namespace
} // namespace zanvo::test
