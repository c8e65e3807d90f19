// Every allocation of channel open, conn open, listen and accept over UDP, failed in turn: the
// documented result, no block left allocated, no socket left open, and the work done once memory
// is back. The loops fail allocation 1, 2, ... until the operation succeeds, whatever their number.
#include "udp_fixture.h"

#include "conns/conns.h"
#include "support/descriptors.h"
#include "wrapper/wrapper_state.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace zanvo::test {
namespace {

// What the process holds: heap blocks and descriptors. Equal snapshots: nothing leaked.
struct holdings {
    std::int64_t blocks = mem_test::live_blocks();
    std::int64_t descriptors = open_descriptors();
};

void expect_same(const holdings &before, std::int64_t n) {
    holdings now;
    EXPECT_EQ(now.blocks, before.blocks) << "blocks left after failing allocation " << n;
    EXPECT_EQ(now.descriptors, before.descriptors) << "sockets left after failing allocation " << n;
}

class UdpAllocFailure : public UdpTest {};

TEST_F(UdpAllocFailure, ChannelOpenGivesNoChannel) {
    int port = free_port();
    for (std::string binding : {std::string(), loopback(port)}) {
        std::int64_t failed = for_each_failing_allocation([&](std::int64_t n) {
            holdings before;
            arm_failure(n);
            zanvo_channel *channel =
                zanvo_openchannel(ZANVO_DRIVER_UDP, binding.empty() ? nullptr : binding.c_str());
            bool reached = disarm_failure(n);
            EXPECT_EQ(channel == nullptr, reached) << binding << " " << n;
            if (channel) {
                EXPECT_EQ(zanvo_closechannel(channel), 0);
            }
            expect_same(before, n);
            return reached;
        });
        EXPECT_GE(failed, 1) << binding;
    }
}

TEST_F(UdpAllocFailure, ConnOpenGivesNoConn) {
    std::int64_t failed = for_each_failing_allocation([&](std::int64_t n) {
        holdings before;
        arm_failure(n);
        zanvo_conn *conn = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
        bool reached = disarm_failure(n);
        EXPECT_EQ(conn == nullptr, reached) << n;
        EXPECT_EQ(conn_count(), reached ? 0 : 1);
        if (conn) {
            EXPECT_EQ(zanvo_closeconn(conn), 0);
        }
        expect_same(before, n);
        return reached;
    });
    EXPECT_GE(failed, 4); // the record, the state, its two queues, the channel
}

TEST_F(UdpAllocFailure, ListenGivesMinusOneAndTheConnCanListenLater) {
    std::int64_t failed = for_each_failing_allocation([&](std::int64_t n) {
        holdings before;
        zanvo_conn *conn = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
        EXPECT_NE(conn, nullptr);
        if (!conn)
            return false;
        arm_failure(n);
        std::int32_t result = zanvo_listen(conn);
        bool reached = disarm_failure(n);
        EXPECT_EQ(result, reached ? -1 : 0) << n;
        if (reached) {
            EXPECT_EQ(zanvo_listen(conn), 0) << "still idle after failing allocation " << n;
        }
        EXPECT_EQ(zanvo_poll_listen(conn), nullptr);
        EXPECT_EQ(zanvo_closeconn(conn), 0);
        expect_same(before, n);
        return reached;
    });
    EXPECT_GE(failed, 1);
}

// Whether a reply reaches the client: an accept sends its reply before poll_listen returns, and
// over loopback it is at the client's socket at once; a bounded number of looks, without sending
// anything, allows for a slow machine.
bool answered(zanvo_conn *client) {
    zanvo_channel *channel = state_of(client)->channel;
    for (int look = 0; look < 50; ++look) {
        if (zanvo_query(channel) == 1)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Polls a client whose conn the listener has made until it is connected; its repeated connect
// packets must make no second conn.
bool connects_to_known_peer(zanvo_conn *listener, zanvo_conn *client) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (zanvo_poll_connect(client) == 1)
            return true;
        EXPECT_EQ(zanvo_poll_listen(listener), nullptr);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// Sends one message each way over a connected pair; true when both arrived intact.
bool one_message_each_way(zanvo_conn *a, zanvo_conn *b) {
    if (zanvo_send_rdm(a, "ping", 4) != 0 || zanvo_send_rdm(b, "pong!", 5) != 0)
        return false;
    char buffer[16];
    bool a_got = false, b_got = false;
    // The first packets leave once the library clock has passed one resend interval.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((!a_got || !b_got) && std::chrono::steady_clock::now() < deadline) {
        std::int32_t got = zanvo_receive_rdm(b, buffer, sizeof buffer);
        if (got != 0)
            b_got = got == 4 && std::string(buffer, 4) == "ping";
        got = zanvo_receive_rdm(a, buffer, sizeof buffer);
        if (got != 0)
            a_got = got == 5 && std::string(buffer, 5) == "pong!";
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return a_got && b_got;
}

// Each allocation of an accept failed in turn, each round in a fresh library with a fresh listener
// and client (so that no spare record is left from an earlier poll). What comes of the client's
// connect packet depends only on which allocation fails: the conn's record and its list entry are
// had before the packet is read, so without them it waits and the next poll accepts it; any later
// failure consumes it unanswered, and the client's next connect packet (every poll_connect without
// a reply sends one) makes its conn. No failure answers the client: a reply from a conn that is
// then dropped would connect the client to a closed channel, to which it would resend forever.
class UdpAcceptFailure : public UdpTest {};

TEST_F(UdpAcceptFailure, PollListenGivesNoConnAndTheClientConnectsOnARetry) {
    std::vector<std::int64_t> waited, consumed, tolerated;
    std::int64_t failed = for_each_failing_allocation([&](std::int64_t n) {
        zanvo_shutdown();
        holdings before;
        EXPECT_EQ(zanvo_init(), 0);
        EXPECT_EQ(zanvo_initdriver(ZANVO_DRIVER_UDP), 1);
        const std::string address = loopback(free_port());
        zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_UDP, address.c_str());
        zanvo_conn *client = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
        EXPECT_TRUE(listener && client);
        if (!listener || !client)
            return false;
        EXPECT_EQ(zanvo_listen(listener), 0);
        EXPECT_EQ(zanvo_connect(client, address.c_str()), 0);
        EXPECT_TRUE(wait_readable(state_of(listener)->channel)) << "no connect packet";

        arm_failure(n);
        zanvo_conn *accepted = zanvo_poll_listen(listener);
        const bool reached = disarm_failure(n);
        if (reached && accepted) {
            tolerated.push_back(n);
        } else if (reached) {
            EXPECT_EQ(conn_count(), 2) << n;
            accepted = zanvo_poll_listen(listener);
            if (accepted) {
                waited.push_back(n);
            } else {
                consumed.push_back(n);
                EXPECT_FALSE(answered(client)) << "answered by the accept that failed at " << n;
                accepted = accept_client(listener, client);
                EXPECT_NE(accepted, nullptr) << "no accept on the retry after failing " << n;
            }
        }
        if (accepted) {
            // Its repeated connect packets make no second conn.
            EXPECT_TRUE(connects_to_known_peer(listener, client)) << n;
            EXPECT_TRUE(one_message_each_way(client, accepted)) << n;
        }
        for (zanvo_conn *conn : {accepted, client, listener}) {
            if (conn) {
                EXPECT_EQ(zanvo_closeconn(conn), 0);
            }
        }
        // Exactly what was held before the library was made: what a close leaves behind (the
        // listener's list of peers, say) is out of shutdown's reach.
        zanvo_shutdown();
        expect_same(before, n);
        EXPECT_EQ(zanvo_init(), 0);
        EXPECT_EQ(zanvo_initdriver(ZANVO_DRIVER_UDP), 1);
        return reached;
    });
    // The record and its list entry wait; the state, its two queues, the peer entry, its
    // address and the channel consume the packet; the listener's index of peers may fail and leave
    // the listener to search its list, and the conn is made all the same.
    EXPECT_EQ(waited, (std::vector<std::int64_t>{1, 2}));
    EXPECT_GE(consumed.size(), 6u);
    EXPECT_EQ(static_cast<std::int64_t>(waited.size() + consumed.size() + tolerated.size()),
              failed);
}

} // namespace
} // namespace zanvo::test
