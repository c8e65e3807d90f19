// Which driver slots run under conn_lock: open and close hold it around the driver's openconn
// and closeconn; polling for a new peer, and releasing one that got no record, run without it.
#include "conn_fixture.h"

#include "base/hooks.h"
#include "conns/conns.h"

#include <map>
#include <string>

namespace zanvo::test {
namespace {

// Wraps the installed lock hooks to count the locks held right now.
lock_hook_set installed{};
int held = 0;
void counting_lock(lock_handle handle) {
    installed.lock(handle);
    ++held;
}
void counting_unlock(lock_handle handle) {
    --held;
    installed.unlock(handle);
}

class ConnLockTest : public ScriptedConnTest {
  protected:
    void SetUp() override {
        ScriptedConnTest::SetUp();
        installed = lock_hooks;
        lock_hooks.lock = counting_lock;
        lock_hooks.unlock = counting_unlock;
        held = 0;
        // Slot name to the number of locks held at each of its calls.
        script.on_call = [this](const std::string &line) {
            locks_at[line.substr(0, line.find(' '))].push_back(held);
        };
    }
    std::map<std::string, std::vector<int>> locks_at;
};

TEST_F(ConnLockTest, OnlyOpenAndCloseHoldTheLockAroundTheDriver) {
    conn_record *conn = zanvo_openconn(number, "bind");
    ASSERT_NE(conn, nullptr);
    script.openconn_result = 2;
    EXPECT_EQ(zanvo_openconn(number, "bind"), nullptr);
    script.openconn_result = 0;
    EXPECT_EQ(held, 0);

    conn_record *listener = zanvo_openconn(number, "bind");
    ASSERT_NE(listener, nullptr);
    ASSERT_EQ(zanvo_listen(listener), 0);
    script.poll_listen_results = {1};
    conn_record *accepted = zanvo_poll_listen(listener);
    ASSERT_NE(accepted, nullptr);
    arm_failure(1);
    EXPECT_EQ(zanvo_poll_listen(listener), nullptr); // no record for it: the driver is not polled
    disarm_failure(1);
    EXPECT_EQ(held, 0);

    ASSERT_EQ(zanvo_connect(conn, "peer"), 0);
    script.poll_connect_results = {1};
    ASSERT_EQ(zanvo_poll_connect(conn), 1);
    std::int32_t count = 0;
    zanvo_send_rdm(conn, "x", 1);
    zanvo_receive_rdm(conn, &count, sizeof count);
    zanvo_query_rdm(conn);
    zanvo_ignore_rdm(conn);
    zanvo_conn_stats(conn, &count, &count);
    EXPECT_EQ(zanvo_closeconn(accepted), 0);
    EXPECT_EQ(zanvo_closeconn(conn), 0);
    EXPECT_EQ(held, 0);

    using counts = std::vector<int>;
    EXPECT_EQ(locks_at["openconn"], (counts{1, 1, 1}));
    EXPECT_EQ(locks_at["closeconn"], (counts{1, 1}));
    for (const char *unlocked : {"listen", "poll_listen", "connect", "poll_connect", "send_rdm",
                                 "receive_rdm", "query_rdm", "ignore_rdm", "conn_stats"}) {
        SCOPED_TRACE(unlocked);
        ASSERT_FALSE(locks_at[unlocked].empty());
        for (int locks : locks_at[unlocked])
            EXPECT_EQ(locks, 0);
    }
}

} // namespace
} // namespace zanvo::test
