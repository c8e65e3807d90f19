// A send to a port where nobody listens brings back the system's "port unreachable" report. It
// must not end the next receive on the sending socket: the datagram that waits there is taken by
// that receive, on a channel of its own socket and on a one-port listener's shared socket. (Windows
// turns the report into a failure of the socket's next receive unless told not to; Linux keeps it
// for sockets that ask for error reports, which these do not.)
#include "one_port_fixture.h"

#include <memory>
#include <string>

namespace zanvo::test {
namespace {

// A port that was bound a moment ago and is closed now: a send there is answered "unreachable".
int closed_port() {
    return free_port();
}

// Gives the report time to come back to the socket that sent.
void let_the_report_arrive() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

using PortUnreachable = OnePortTest;

TEST_F(PortUnreachable, ThePlainChannelsNextReceiveTakesTheDatagramThatWaits) {
    zanvo_channel *a = open_loopback();
    zanvo_channel *b = open_loopback();
    ASSERT_TRUE(a && b);
    ASSERT_EQ(zanvo_assigntarget(a, loopback(closed_port()).c_str()), 0);
    ASSERT_EQ(zanvo_assigntarget(b, zanvo_getlocaladdress(a)), 0);
    // Twice over: the report of the second send comes after a receive has run once.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(zanvo_send(a, "lost", 4), 0);
        let_the_report_arrive();
        ASSERT_EQ(zanvo_send(b, "after", 5), 0);
        char buffer[16];
        char sender[128] = "";
        std::int32_t got = zanvo_receive(a, buffer, sizeof buffer, sender);
        ASSERT_EQ(got, 5) << "round " << round;
        EXPECT_EQ(std::string(buffer, 5), "after");
        EXPECT_STREQ(sender, zanvo_getlocaladdress(b));
    }
}

// An accepted conn sends to a peer that has gone; the report comes back to the listener's socket,
// whose next read must still sort what waits there to the other conns.
TEST_F(PortUnreachable, AOnePortListenersNextReadSortsWhatWaits) {
    auto gone = std::make_unique<raw_peer>(port_);
    raw_peer stays(port_);
    zanvo_conn *to_gone = accept_raw(*gone, 1);
    zanvo_conn *to_stays = accept_raw(stays, 1);
    ASSERT_TRUE(to_gone && to_stays);
    gone.reset();
    for (std::uint32_t message = 1; message <= 2; ++message) {
        // Straight onto the socket: the pump of a send would read the report itself.
        ASSERT_EQ(channel_send(channel_of(to_gone), "lost", 4), 0);
        let_the_report_arrive();
        std::string text = "message " + std::to_string(message);
        stays.send_data(message, text);
        char buffer[64];
        // The socket was last read before the wait: the first receive reads it.
        std::int32_t got = zanvo_receive_rdm(to_stays, buffer, sizeof buffer);
        ASSERT_EQ(got, static_cast<std::int32_t>(text.size())) << "message " << message;
        EXPECT_EQ(std::string(buffer, text.size()), text);
    }
}

} // namespace
} // namespace zanvo::test
