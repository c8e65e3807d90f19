// Every allocation of channel open, conn open, listen and accept over UDP, failed in turn: the
// documented result, no block left allocated, no socket left open, and the work done once memory
// is back. The loops fail allocation 1, 2, ... until the operation succeeds, whatever their number.
#include "udp_fixture.h"

#include "conns/conns.h"
#include "support/descriptors.h"

#include <cstdint>
#include <filesystem>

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
                zanvo_openchannel(udp, binding.empty() ? nullptr : binding.c_str());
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
        zanvo_conn *conn = zanvo_openconn(udp, nullptr);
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
        zanvo_conn *conn = zanvo_openconn(udp, nullptr);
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

// A client whose connect packet met a failing accept, and what became of it.
struct failed_accept {
    bool reached = false;         // the armed allocation was reached: the accept failed
    bool answered_anyway = false; // the client had its reply from the failed accept
    zanvo_conn *conn = nullptr;   // what poll_listen gave
};

// Polls the listener with allocation n failing until the client's connect packet has been read:
// until the armed allocation is reached or a conn comes out (the packet may take a moment).
failed_accept accept_failing(zanvo_conn *listener, zanvo_conn *client, std::int64_t n) {
    failed_accept result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!result.reached && !result.conn && std::chrono::steady_clock::now() < deadline) {
        arm_failure(n);
        result.conn = zanvo_poll_listen(listener);
        result.reached = disarm_failure(n);
        if (!result.reached && !result.conn)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (result.reached) {
        // Either the packet waits still (the record of the conn could not be made, so the driver
        // was not polled) and the next poll accepts it, or it was consumed and nothing more waits.
        result.conn = zanvo_poll_listen(listener);
        if (result.conn)
            return result;
        // A reply is on its way at once over loopback, if one was sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        result.answered_anyway = zanvo_poll_connect(client) == 1;
    }
    return result;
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

class UdpAcceptFailure : public UdpTest {
  protected:
    void SetUp() override {
        UdpTest::SetUp();
        port_ = free_port();
        listener_ = zanvo_openconn(udp, (":" + std::to_string(port_)).c_str());
        ASSERT_NE(listener_, nullptr);
        ASSERT_EQ(zanvo_listen(listener_), 0);
    }
    void TearDown() override {
        if (listener_) {
            EXPECT_EQ(zanvo_closeconn(listener_), 0);
        }
        UdpTest::TearDown();
    }

    // Each allocation of the accept failed in turn, each time for a new client; body(attempt, conn
    // of the client) judges a client whose reply came from the failed accept itself.
    template <typename Judge> std::int64_t fail_each_accept_allocation(Judge judge_answered) {
        return for_each_failing_allocation([&](std::int64_t n) {
            holdings before;
            zanvo_conn *client = zanvo_openconn(udp, nullptr);
            EXPECT_NE(client, nullptr);
            if (!client)
                return false;
            EXPECT_EQ(zanvo_connect(client, loopback(port_).c_str()), 0);
            std::int32_t conns = conn_count();
            failed_accept first = accept_failing(listener_, client, n);
            zanvo_conn *accepted = first.conn;
            if (first.reached && !first.conn) {
                EXPECT_EQ(conn_count(), conns) << n;
                if (first.answered_anyway) {
                    judge_answered(n, client);
                } else {
                    // The client's next connect packet (each poll_connect without a reply sends
                    // one) makes its conn.
                    accepted = accept_client(listener_, client);
                    EXPECT_NE(accepted, nullptr) << "no accept on the retry after failing "
                                                 << "allocation " << n;
                }
            }
            if (accepted == first.conn && accepted) {
                // Accepted by the first poll or the next one: the client takes the reply, and its
                // repeats make no second conn.
                EXPECT_TRUE(connects_to_known_peer(listener_, client));
            }
            if (accepted) {
                EXPECT_TRUE(one_message_each_way(client, accepted)) << n;
                EXPECT_EQ(zanvo_closeconn(accepted), 0);
            }
            EXPECT_EQ(zanvo_closeconn(client), 0);
            // The listener remembers every peer it accepted, for as long as it lives: an entry,
            // its copy of the address and the first table of the listener's index may stay
            // behind, but no socket.
            holdings after;
            EXPECT_LE(after.blocks - before.blocks, 3) << n;
            EXPECT_EQ(after.descriptors, before.descriptors) << n;
            return first.reached;
        });
    }

    int port_ = 0;
    zanvo_conn *listener_ = nullptr;
};

// Every allocation of an accept failed in turn, each for a new client: poll_listen gives no conn,
// and the client connects on a later poll: either its packet still waits (the record of the conn
// could not be made, so nothing was read) or it was consumed unanswered and the client's next
// connect packet makes its conn. No failure answers the client: a reply from a conn that is then
// dropped would connect the client to a closed channel, to which it would resend forever.
TEST_F(UdpAcceptFailure, PollListenGivesNoConnAndTheClientConnectsOnARetry) {
    int answered = 0;
    std::int64_t failed =
        fail_each_accept_allocation([&](std::int64_t, zanvo_conn *) { ++answered; });
    // the record and its list entry, the state, its queues, the peer entry, its address, the
    // channel
    EXPECT_GE(failed, 7);
    EXPECT_EQ(answered, 0);
    holdings before;
    EXPECT_EQ(zanvo_closeconn(listener_), 0);
    listener_ = nullptr;
    holdings after;
    EXPECT_LT(after.blocks, before.blocks); // the peer entries went with the listener
}

} // namespace
} // namespace zanvo::test
