// Reliable conns over UDP on 127.0.0.1 within one process.
#include "udp_fixture.h"

#include <string>
#include <vector>

namespace zanvo::test {
namespace {

class UdpConn : public UdpTest {
  protected:
    void SetUp() override {
        UdpTest::SetUp();
        port_ = free_port();
        listener_ = zanvo_openconn(ZANVO_DRIVER_UDP, any_address(port_).c_str());
        ASSERT_NE(listener_, nullptr);
        ASSERT_EQ(zanvo_listen(listener_), 0);
        client_ = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
        ASSERT_NE(client_, nullptr);
        ASSERT_EQ(zanvo_connect(client_, loopback(port_).c_str()), 0);
        accepted_ = accept_client(listener_, client_);
        ASSERT_NE(accepted_, nullptr);
    }
    int port_ = 0;
    zanvo_conn *listener_ = nullptr;
    zanvo_conn *client_ = nullptr;
    zanvo_conn *accepted_ = nullptr;
};

TEST_F(UdpConn, PeersAreTheAddressesOfTheOtherEnd) {
    std::string client_peer = zanvo_getpeer(client_);
    std::string accepted_peer = zanvo_getpeer(accepted_);
    // The client talks to a fresh channel of the listener's, on a port of its own.
    EXPECT_EQ(client_peer.rfind("127.0.0.1:", 0), 0u) << client_peer;
    EXPECT_NE(client_peer, loopback(port_));
    EXPECT_EQ(accepted_peer.rfind("127.0.0.1:", 0), 0u) << accepted_peer;
    EXPECT_EQ(zanvo_getpeer(listener_), nullptr);
}

TEST_F(UdpConn, MessagesArriveInOrderBothWays) {
    // One process: the two ends take turns, each call pumping its own end.
    std::vector<unsigned char> message(largest_message), buffer(largest_message);
    const int count = 300; // includes three of the largest size
    int sent[2] = {0, 0}, taken[2] = {0, 0};
    zanvo_conn *ends[2] = {client_, accepted_};
    // Bounded by time: the library sends its first packets only once its clock has passed the
    // first resend interval.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((taken[0] < count || taken[1] < count) && std::chrono::steady_clock::now() < deadline) {
        for (int side = 0; side < 2; ++side) {
            if (sent[side] < count) {
                fill_message(sent[side] + 1, side, message.data());
                if (zanvo_send_rdm(ends[side], message.data(), message_length(sent[side] + 1)) == 0)
                    ++sent[side];
            }
            int length = zanvo_receive_rdm(ends[side], buffer.data(), largest_message);
            ASSERT_GE(length, 0);
            if (length == 0)
                continue;
            int number = ++taken[side];
            fill_message(number, 1 - side, message.data());
            ASSERT_EQ(length, message_length(number)) << "side " << side << " message " << number;
            ASSERT_EQ(std::memcmp(buffer.data(), message.data(), static_cast<size_t>(length)), 0)
                << "side " << side << " message " << number;
        }
    }
    EXPECT_EQ(taken[0], count);
    EXPECT_EQ(taken[1], count);
}

TEST_F(UdpConn, LargestMessageFitsAndOneMoreIsRefused) {
    std::vector<unsigned char> message(largest_message + 1, 0x5A);
    EXPECT_EQ(zanvo_send_rdm(client_, message.data(), largest_message + 1), -1);
    ASSERT_EQ(zanvo_send_rdm(client_, message.data(), largest_message), 0);
    std::vector<unsigned char> buffer(largest_message);
    int length = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (length == 0 && std::chrono::steady_clock::now() < deadline) {
        length = zanvo_receive_rdm(accepted_, buffer.data(), largest_message);
        zanvo_receive_rdm(client_, buffer.data(), largest_message); // takes the ack
    }
    ASSERT_EQ(length, largest_message);
    EXPECT_EQ(buffer, std::vector<unsigned char>(largest_message, 0x5A));
}

TEST_F(UdpConn, ClosingEveryConnLeavesNothing) {
    EXPECT_EQ(zanvo_closeconn(accepted_), 0);
    EXPECT_EQ(zanvo_closeconn(client_), 0);
    EXPECT_EQ(zanvo_closeconn(listener_), 0);
    // The listener's port is free again.
    zanvo_channel *c = zanvo_openchannel(ZANVO_DRIVER_UDP, loopback(port_).c_str());
    EXPECT_NE(c, nullptr);
}

} // namespace
} // namespace zanvo::test
