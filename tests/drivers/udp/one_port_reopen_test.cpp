// A one-port listener closed and opened again on its address while conns it accepted live: the new
// listener takes over the socket they share, accepts from it, and every old conn keeps hearing its
// peer (a second socket on the port would take some of their datagrams, or not bind at all).
#include "one_port_fixture.h"

#include "conns/conns.h"
#include "support/descriptors.h"

#include <memory>
#include <string>
#include <vector>

namespace zanvo::test {
namespace {

// Enough peers that a system splitting the port's datagrams between two sockets by sender would
// give the second socket some of them (all twelve on one side: 1 in 4,096).
constexpr int old_peers = 12;

class OnePortReopen : public UdpTest {
  protected:
    void TearDown() override {
        udp_oneport = 0;
        UdpTest::TearDown();
    }

    // A listener on the binding, or null.
    static zanvo_conn *listen_on(const std::string &binding) {
        zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_UDP, binding.c_str());
        if (listener && zanvo_listen(listener) != 0) {
            zanvo_closeconn(listener);
            return nullptr;
        }
        return listener;
    }

    zanvo_conn *accept_raw(zanvo_conn *listener, raw_peer &peer, std::uint32_t id) {
        return test::accept_raw(listener, port_, peer, id);
    }

    // Opens a listener on the binding, accepts old_peers peers, closes it and opens it again with
    // the same binding while their conns live; then a new peer connects to the new listener and
    // each old peer's data reaches its old conn, whose messages reach it.
    void reopen_keeps_the_old_conns(const std::string &binding) {
        zanvo_conn *listener = listen_on(binding);
        ASSERT_NE(listener, nullptr) << binding;
        std::vector<std::unique_ptr<raw_peer>> peers;
        std::vector<zanvo_conn *> conns;
        for (int i = 0; i < old_peers; ++i) {
            peers.push_back(std::make_unique<raw_peer>(port_));
            conns.push_back(accept_raw(listener, *peers.back(), 1));
            ASSERT_NE(conns.back(), nullptr) << binding;
        }
        ASSERT_EQ(zanvo_closeconn(listener), 0);
        listener = listen_on(binding);
        ASSERT_NE(listener, nullptr) << binding << ": no reopen while the old conns live";
        EXPECT_STREQ(zanvo_getlocaladdress(channel_of(listener)), loopback(port_).c_str());

        raw_peer newcomer(port_);
        zanvo_conn *accepted = accept_raw(listener, newcomer, 1);
        ASSERT_NE(accepted, nullptr) << binding;
        newcomer.send_data(1, "new");
        EXPECT_EQ(receive_message(accepted), "new") << binding;

        for (int i = 0; i < old_peers; ++i) {
            std::string text = "old " + std::to_string(i);
            peers[static_cast<std::size_t>(i)]->send_data(1, text);
            EXPECT_EQ(receive_message(conns[static_cast<std::size_t>(i)]), text)
                << binding << ": the old conn went deaf";
        }
        // An old peer's data is no connect packet: the new listener took none of it.
        EXPECT_EQ(zanvo_poll_listen(listener), nullptr);
        ASSERT_EQ(zanvo_send_rdm(conns[0], "back!", 5), 0);
        std::vector<unsigned char> datagram;
        for (int i = 0; i < 30 && datagram.size() != 9; ++i) { // past the 8-byte ack
            zanvo_conn_stats(conns[0], nullptr, nullptr);
            datagram = peers[0]->take(nullptr, std::chrono::milliseconds(100));
        }
        ASSERT_EQ(datagram.size(), 9u) << binding;
        EXPECT_EQ(std::string(datagram.begin() + 4, datagram.end()), "back!");
        for (zanvo_conn *conn : conns)
            ASSERT_EQ(zanvo_closeconn(conn), 0);
        ASSERT_EQ(zanvo_closeconn(accepted), 0);
        ASSERT_EQ(zanvo_closeconn(listener), 0);
    }

    int port_ = 0;
};

TEST_F(OnePortReopen, AListenerOpenedAgainTakesOverTheSocketOfItsConns) {
    port_ = free_port();
    reopen_keeps_the_old_conns("=" + loopback(port_));
    // The socket closed with its last member: the port is free for a socket of its own.
    zanvo_channel *plain = zanvo_openchannel(ZANVO_DRIVER_UDP, loopback(port_).c_str());
    EXPECT_NE(plain, nullptr) << "the shared socket outlived its members";
    zanvo_closechannel(plain);
    reopen_keeps_the_old_conns("=+" + loopback(port_));
}

TEST_F(OnePortReopen, TheOneportSettingReopensAListenerOfAnyBinding) {
    udp_oneport = 1;
    port_ = free_port();
    reopen_keeps_the_old_conns(loopback(port_));
}

// What is no reopen stays as it was: a second listener beside one that still listens, or on
// another address of the port, binds a socket of its own, which the unshared port refuses; and
// once the last old conn has closed, a reopen binds a fresh socket.
TEST_F(OnePortReopen, OnlyAClosedListenersAddressIsTakenOver) {
    port_ = free_port();
    zanvo_conn *listener = listen_on("=" + loopback(port_));
    ASSERT_NE(listener, nullptr);
    raw_peer peer(port_);
    zanvo_conn *conn = accept_raw(listener, peer, 1);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(zanvo_openconn(ZANVO_DRIVER_UDP, ("=" + loopback(port_)).c_str()), nullptr)
        << "took over the socket of a listener that still listens";
    ASSERT_EQ(zanvo_closeconn(listener), 0);
    EXPECT_EQ(zanvo_openconn(ZANVO_DRIVER_UDP, ("=" + any_address(port_)).c_str()), nullptr)
        << "took over a socket bound to another address";
    EXPECT_EQ(zanvo_openconn(ZANVO_DRIVER_UDP, loopback(port_).c_str()), nullptr)
        << "a binding without '=' took over the socket";
    ASSERT_EQ(zanvo_closeconn(conn), 0);
    std::int64_t before = open_descriptors();
    listener = listen_on("=" + loopback(port_));
    ASSERT_NE(listener, nullptr);
    if (before >= 0) {
        EXPECT_EQ(open_descriptors(), before + 1) << "no fresh socket after the last conn closed";
    }
    zanvo_conn *again = accept_raw(listener, peer, 2);
    ASSERT_NE(again, nullptr);
    peer.send_data(1, "fresh");
    EXPECT_EQ(receive_message(again), "fresh");
}

// Each allocation of the driver's init failed in turn. Without its work sets nothing is
// initialised; without memory for the list of sockets to take over, a reopen fails as a second
// bind does (NULL); the old conn keeps its peer in every case and nothing is left allocated.
TEST_F(OnePortReopen, AnInitWithoutMemoryForTheListStillShares) {
    port_ = free_port();
    int refused = 0;
    std::int64_t failed = for_each_failing_allocation([&](std::int64_t n) {
        zanvo_shutdown();
        std::int64_t blocks = mem_test::live_blocks();
        EXPECT_EQ(zanvo_init(), 0);
        arm_failure(n);
        std::int32_t initialised = zanvo_initdriver(ZANVO_DRIVER_UDP);
        bool reached = disarm_failure(n);
        if (initialised == 1) {
            zanvo_conn *listener = listen_on("=" + loopback(port_));
            EXPECT_NE(listener, nullptr) << n;
            raw_peer peer(port_);
            zanvo_conn *conn = listener ? accept_raw(listener, peer, 1) : nullptr;
            if (conn) {
                EXPECT_EQ(zanvo_closeconn(listener), 0);
                refused += listen_on("=" + loopback(port_)) == nullptr;
                peer.send_data(1, "kept");
                EXPECT_EQ(receive_message(conn), "kept") << n;
            }
        }
        zanvo_shutdown();
        EXPECT_EQ(mem_test::live_blocks(), blocks) << n;
        EXPECT_EQ(zanvo_init(), 0);
        EXPECT_EQ(zanvo_initdriver(ZANVO_DRIVER_UDP), 1);
        return reached;
    });
    EXPECT_GE(failed, 2);
    EXPECT_EQ(refused, 1) << "the list's lock is the one allocation a reopen needs";
}

} // namespace
} // namespace zanvo::test
