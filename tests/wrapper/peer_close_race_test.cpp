// An accepted conn closing on one thread while its listener answers the same peer's repeated
// connect packets on another: the listener never uses the channel the conn has closed.
#include "wrapper_fixture.h"

#include <atomic>
#include <thread>

namespace zanvo::test {
namespace {

TEST_F(WrapperTest, ClosingAnAcceptedConnWhileItsListenerPolls) {
    for (int round = 0; round < 50; ++round) {
        raw_peer pair = accept_raw(static_cast<std::uint32_t>(round));
        ASSERT_EQ(zanvo_assigntarget(pair.peer, "5000"), 0);
        std::atomic<bool> closed{false};
        std::thread closer([&] {
            zanvo_closeconn(pair.conn);
            closed = true;
        });
        std::vector<zanvo_conn *> renewed;
        for (int i = 0; i < 200 && !(closed && i > 20); ++i) {
            put(pair.peer, connect_packet(static_cast<std::uint32_t>(round)));
            if (zanvo_conn *conn = zanvo_poll_listen(pair.listener))
                renewed.push_back(conn);
            drain(pair.peer);
        }
        closer.join();
        EXPECT_LE(renewed.size(), 1u);
        for (zanvo_conn *conn : renewed)
            EXPECT_EQ(zanvo_closeconn(conn), 0);
        EXPECT_EQ(zanvo_closeconn(pair.listener), 0);
        EXPECT_EQ(zanvo_closechannel(pair.peer), 0);
    }
}

} // namespace
} // namespace zanvo::test
