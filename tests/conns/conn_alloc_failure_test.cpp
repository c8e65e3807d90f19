// Out of memory in each allocation of conn open and of accept: the call fails cleanly and nothing
// stays allocated.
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

// The accepted conn's record is had before the driver is polled: once the driver has answered a
// peer, nothing is left that could fail. Without it the driver is not asked at all, so its packet
// waits for the next poll, which accepts it.
TEST_F(ConnAllocFailureTest, AcceptWithoutMemoryLeavesThePacketForTheNextPoll) {
    conn_record *listener = conn_in(conn_listening); // peer text k1
    ASSERT_NE(listener, nullptr);
    int token = 0;
    script.produced_data = &token;
    const std::int64_t baseline = mem_test::live_blocks();
    const std::int64_t failed = for_each_failing_allocation([&](std::int64_t n) {
        SCOPED_TRACE(n);
        script.calls.clear();
        script.poll_listen_results = {1};
        arm_failure(n);
        conn_record *accepted = zanvo_poll_listen(listener);
        if (!disarm_failure(n)) {
            EXPECT_NE(accepted, nullptr);
            return false;
        }
        EXPECT_EQ(accepted, nullptr);
        EXPECT_TRUE(script.calls.empty()) << "the driver was polled without a record to keep";
        EXPECT_EQ(listener->state, conn_listening);
        EXPECT_EQ(conn_count(), 1);
        EXPECT_EQ(mem_test::live_blocks(), baseline);
        return true;
    });
    EXPECT_GE(failed, 2); // the record and its list entry
    EXPECT_TRUE(script.closed_conns.empty());
    EXPECT_EQ(conn_count(), 2);
}

// An idle listener keeps one record and list entry between its polls, so that a host polling it
// every frame costs the heap nothing; closing the listener gives them back.
TEST_F(ConnAllocFailureTest, IdlePollsAllocateNothingAndTheClosedListenerKeepsNothing) {
    const std::int64_t before = mem_test::live_blocks();
    conn_record *listener = conn_in(conn_listening);
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(zanvo_poll_listen(listener), nullptr);
    mem_test::reset_count();
    for (int poll = 0; poll < 10; ++poll)
        EXPECT_EQ(zanvo_poll_listen(listener), nullptr);
    EXPECT_EQ(mem_test::attempts(), 0);
    EXPECT_EQ(zanvo_closeconn(listener), 0);
    EXPECT_EQ(mem_test::live_blocks(), before);
}

} // namespace
} // namespace zanvo::test
