// One-port listeners over UDP on 127.0.0.1: the listener answers and carries every conn it accepts
// from its own socket, sorting what arrives there by sender.
#include "one_port_fixture.h"

#include "conns/conns.h"
#include "drivers/udp/shared_socket.h"
#include "support/clock_ahead.h"
#include "support/descriptors.h"

#include <memory>
#include <string>
#include <vector>

namespace zanvo::test {
namespace {

std::string take_text(zanvo_channel *channel, std::int32_t room = 256) {
    std::vector<char> buffer(static_cast<std::size_t>(room > 0 ? room : 1));
    char sender[128] = "";
    std::int32_t got = channel_receive(channel, buffer.data(), room, sender);
    return got < 0 ? "<nothing>" : std::string(buffer.data(), static_cast<std::size_t>(got));
}

// Two library conns in one process take turns until each has delivered count messages of the other.
void exchange_in_turns(zanvo_conn *a, zanvo_conn *b, int count) {
    zanvo_conn *ends[2] = {a, b};
    int sent[2] = {0, 0}, taken[2] = {0, 0};
    char buffer[64];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((taken[0] < count || taken[1] < count) && std::chrono::steady_clock::now() < deadline) {
        for (int side = 0; side < 2; ++side) {
            std::string text = std::to_string(side) + ":" + std::to_string(sent[side] + 1);
            if (sent[side] < count && zanvo_send_rdm(ends[side], text.data(),
                                                     static_cast<std::int32_t>(text.size())) == 0)
                ++sent[side];
            std::int32_t got = zanvo_receive_rdm(ends[side], buffer, sizeof buffer);
            ASSERT_GE(got, 0);
            if (got == 0)
                continue;
            std::string expected = std::to_string(1 - side) + ":" + std::to_string(++taken[side]);
            ASSERT_EQ(std::string(buffer, static_cast<std::size_t>(got)), expected);
        }
    }
    EXPECT_EQ(taken[0], count);
    EXPECT_EQ(taken[1], count);
}

using OnePort = OnePortTest;

// A client of the library connects unchanged; the listener's own address is its peer, the
// accepted conn's channel reports the listener's address, and no socket is opened per peer.
TEST_F(OnePort, AcceptedConnsTalkFromTheListenersPort) {
    std::int64_t descriptors = open_descriptors();
    zanvo_conn *client = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(zanvo_connect(client, loopback(port_).c_str()), 0);
    zanvo_conn *accepted = accept_client(listener_, client);
    ASSERT_NE(accepted, nullptr);
    EXPECT_STREQ(zanvo_getpeer(client), loopback(port_).c_str());
    EXPECT_STREQ(zanvo_getlocaladdress(channel_of(accepted)), loopback(port_).c_str());
    if (descriptors >= 0) {
        EXPECT_EQ(open_descriptors(), descriptors + 1) << "only the client's socket is new";
    }
    exchange_in_turns(client, accepted, 200);
}

// The handshake's rules of a listener of today, from peers written by hand: a repeat gets the
// reply again (from the peer's conn, at its pump) and no conn, a new id from a known address and
// a known id from a new address get conns of their own, and what is no connect packet gets
// nothing.
TEST_F(OnePort, HandshakeRulesHold) {
    raw_peer p(port_), q(port_);
    zanvo_conn *first = accept_raw(p, 7);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(zanvo_getpeer(first), p.address());

    p.send_connect(7);
    EXPECT_EQ(poll_for_conn(listener_, std::chrono::milliseconds(50)), nullptr) << "a repeat";
    zanvo_conn_stats(first, nullptr, nullptr);
    EXPECT_TRUE(is_connect_reply(p.take())) << "the repeat was not answered";

    zanvo_conn *second = accept_raw(p, 8);
    zanvo_conn *third = accept_raw(q, 7);
    ASSERT_TRUE(second && third);
    EXPECT_NE(second, first);
    EXPECT_EQ(zanvo_getpeer(third), q.address());

    const auto connect = connect_packet_bytes<std::vector<unsigned char>>(0);
    const struct {
        const char *what;
        std::vector<unsigned char> datagram;
    } strays[] = {
        {"8 bytes", std::vector<unsigned char>(connect.begin(), connect.begin() + 8)},
        {"11 bytes", std::vector<unsigned char>(connect.begin(), connect.begin() + 11)},
        {"13 bytes",
         [&] {
             auto longer = connect;
             longer.push_back(0);
             return longer;
         }()},
        {"another magic",
         [&] {
             auto other = connect;
             other[0] = 'C';
             return other;
         }()},
    };
    for (const auto &stray : strays) {
        raw_peer stranger(port_);
        stranger.send(stray.datagram);
        EXPECT_EQ(poll_for_conn(listener_, std::chrono::milliseconds(50)), nullptr) << stray.what;
        EXPECT_TRUE(stranger.take(nullptr, std::chrono::milliseconds(20)).empty()) << stray.what;
    }
    EXPECT_EQ(conn_count(), 4);
}

// A connect packet from an accepted peer that repeats the one that made its conn (the peer's
// reply was lost) goes to that conn, which answers it from the listener's port, also once the
// listener has closed; the conn goes on as before. One with a new id is a new connect (above).
TEST_F(OnePort, ARepeatedConnectGoesToItsConn) {
    raw_peer p(port_);
    zanvo_conn *conn = accept_raw(p, 7);
    ASSERT_NE(conn, nullptr);
    for (bool listening : {true, false}) {
        if (!listening) {
            ASSERT_EQ(zanvo_closeconn(listener_), 0);
        }
        p.send_connect(7);
        std::this_thread::sleep_for(std::chrono::milliseconds(6)); // the last read has aged
        if (listening) {
            EXPECT_EQ(zanvo_poll_listen(listener_), nullptr);
        }
        zanvo_conn_stats(conn, nullptr, nullptr);
        platform::ipv4_endpoint from;
        EXPECT_TRUE(is_connect_reply(p.take(&from))) << (listening ? "listening" : "closed");
        EXPECT_EQ(from.port, port_);
    }
    p.send_data(1, "still mine");
    EXPECT_EQ(receive_message(conn), "still mine");
}

// A peer whose conn the host closed is a new client to its old connect packet (the same address
// and id): a conn is accepted for it on the shared socket, and its data goes to that conn.
TEST_F(OnePort, APeerWhoseConnClosedConnectsAgainWithItsOldPacket) {
    raw_peer p(port_);
    zanvo_conn *first = accept_raw(p, 7);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(zanvo_closeconn(first), 0);
    zanvo_conn *again = accept_raw(p, 7);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(zanvo_getpeer(again), p.address());
    p.send_data(1, "back");
    EXPECT_EQ(receive_message(again), "back");
    EXPECT_EQ(conn_count(), 2); // the listener and the new conn
}

// A client's data, a 12-byte data packet among it, goes to its conn and never to poll_listen;
// what strangers send is dropped before any conn's pump sees it, so it costs no attempt.
TEST_F(OnePort, DatagramsGoByTheirSender) {
    raw_peer p(port_), stranger(port_);
    zanvo_conn *conn = accept_raw(p, 1);
    ASSERT_NE(conn, nullptr);
    p.send_data(1, "eight by");  // 12 bytes in all, as a connect packet
    for (int i = 0; i < 30; ++i) // three passes' worth of attempts
        stranger.send_data(1, "from a stranger");
    p.send_data(2, "second");
    EXPECT_EQ(poll_for_conn(listener_, std::chrono::milliseconds(50)), nullptr);
    char buffer[64];
    EXPECT_EQ(zanvo_query_rdm(conn), 8) << "one pass took both of the peer's datagrams";
    EXPECT_EQ(zanvo_receive_rdm(conn, buffer, sizeof buffer), 8);
    EXPECT_EQ(std::string(buffer, 8), "eight by");
    EXPECT_EQ(receive_message(conn), "second");
    // Each of the peer's packets was acknowledged once, from the listener's port.
    for (std::uint32_t sequence : {1u, 2u}) {
        platform::ipv4_endpoint from;
        std::vector<unsigned char> ack = p.take(&from);
        ASSERT_EQ(ack.size(), static_cast<std::size_t>(ack_packet_size));
        EXPECT_EQ(get_le32(ack.data()), 0u);
        EXPECT_EQ(get_le32(ack.data() + sequence_size), sequence);
        EXPECT_EQ(from.port, port_);
    }
    EXPECT_TRUE(stranger.take(nullptr, std::chrono::milliseconds(20)).empty());
}

// A conn accepted for an address retires the older conns of that address: each keeps what was
// sorted to it before, but takes nothing more and sends nothing more there (no data, no resend,
// no ack), also once the newer conn has closed; a conn accepted later takes the address over.
TEST_F(OnePort, AnOlderConnOfTheAddressFallsSilent) {
    clock_ahead_scope clock; // new messages leave at once
    raw_peer p(port_);
    zanvo_conn *old = accept_raw(p, 1);
    ASSERT_NE(old, nullptr);
    ASSERT_EQ(zanvo_send_rdm(old, "OLD-1", 5), 0);
    std::vector<unsigned char> first = p.take();
    ASSERT_EQ(std::string(first.begin() + 4, first.end()), "OLD-1");
    p.send_data(1, "to the old"); // sorted to the old conn by the accept's read, not taken yet
    zanvo_conn *newer = accept_raw(p, 2);
    ASSERT_NE(newer, nullptr);

    std::vector<unsigned char> sent_by_old;
    auto pump_old = [&] {
        EXPECT_EQ(zanvo_send_rdm(old, "OLD-2", 5), 0);
        EXPECT_EQ(zanvo_query_rdm(old), 10) << "what it held before stays";
        set_resend_rate(0); // every unacknowledged packet is due at each pump
        zanvo_conn_stats(old, nullptr, nullptr);
        set_resend_rate(default_resend_rate);
    };
    pump_old();
    ASSERT_EQ(zanvo_send_rdm(newer, "NEW-1", 5), 0);
    ASSERT_EQ(zanvo_send_rdm(newer, "NEW-2", 5), 0);
    for (const char *expected : {"NEW-1", "NEW-2"}) {
        platform::ipv4_endpoint from;
        std::vector<unsigned char> datagram = p.take(&from);
        ASSERT_EQ(datagram.size(), 9u);
        EXPECT_EQ(std::string(datagram.begin() + 4, datagram.end()), expected);
        EXPECT_EQ(get_le32(datagram.data()), expected[4] == '1' ? 1u : 2u);
    }
    EXPECT_TRUE(p.take(nullptr, std::chrono::milliseconds(30)).empty()) << "the old conn spoke";

    p.send_data(1, "to the newer");
    EXPECT_EQ(receive_message(newer), "to the newer");
    EXPECT_EQ(p.take().size(), 8u); // the newer conn's ack
    ASSERT_EQ(zanvo_closeconn(newer), 0);
    p.send_data(2, "nobody's");
    std::this_thread::sleep_for(std::chrono::milliseconds(6)); // the last read has aged
    pump_old();
    EXPECT_TRUE(p.take(nullptr, std::chrono::milliseconds(30)).empty()) << "the old conn spoke";

    zanvo_conn *later = accept_raw(p, 3);
    ASSERT_NE(later, nullptr);
    p.send_data(1, "to the later");
    EXPECT_EQ(receive_message(later), "to the later");
}

// The restarted client: a client at a fixed port vanishes with messages in flight, and a new one
// at the same address connects; the host goes on pumping every conn, and the old conn's resends
// fall due before the new conn sends. The new client gets exactly its own conn's messages, in
// order.
TEST_F(OnePort, ARestartedClientGetsOnlyItsOwnMessages) {
    clock_ahead_scope clock;
    int client_port = free_port();
    auto connect_client = [&] {
        zanvo_conn *client = zanvo_openconn(ZANVO_DRIVER_UDP, loopback(client_port).c_str());
        EXPECT_NE(client, nullptr);
        EXPECT_EQ(zanvo_connect(client, loopback(port_).c_str()), 0);
        return client;
    };
    zanvo_conn *gone = connect_client();
    zanvo_conn *old = accept_client(listener_, gone);
    ASSERT_NE(old, nullptr);
    ASSERT_EQ(zanvo_send_rdm(old, "OLD-1", 5), 0);
    ASSERT_EQ(zanvo_send_rdm(old, "OLD-2", 5), 0);
    ASSERT_EQ(zanvo_closeconn(gone), 0); // before it took anything
    zanvo_conn *client = connect_client();
    zanvo_conn *newer = accept_client(listener_, client);
    ASSERT_NE(newer, nullptr);

    std::vector<std::string> got;
    auto tick = [&](zanvo_conn *conn) {
        set_resend_rate(0); // all that is unacknowledged goes again
        zanvo_conn_stats(conn, nullptr, nullptr);
        set_resend_rate(default_resend_rate);
        for (int i = 0; i < 20; ++i) {
            char buffer[64];
            std::int32_t length = zanvo_receive_rdm(client, buffer, sizeof buffer);
            if (length > 0)
                got.emplace_back(buffer, static_cast<std::size_t>(length));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    };
    tick(old);
    for (const char *text : {"NEW-1", "NEW-2", "NEW-3"}) {
        ASSERT_EQ(zanvo_send_rdm(newer, text, 5), 0);
        tick(old);
        tick(newer);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"NEW-1", "NEW-2", "NEW-3"}));
    std::int32_t out = -1;
    zanvo_conn_stats(newer, nullptr, &out);
    EXPECT_EQ(out, 0) << "the new client acknowledged its messages";
}

// Closing the listener stops the accepting only; its conns keep the socket, which closes with the
// last of them.
TEST_F(OnePort, TheSocketClosesWithItsLastConn) {
    std::int64_t before = open_descriptors();
    raw_peer p(port_), q(port_);
    zanvo_conn *a = accept_raw(p, 1);
    zanvo_conn *b = accept_raw(q, 1);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(zanvo_closeconn(listener_), 0);
    raw_peer late(port_);
    late.send_connect(1);
    EXPECT_TRUE(late.take(nullptr, std::chrono::milliseconds(50)).empty());
    p.send_data(1, "after the listener");
    EXPECT_EQ(receive_message(a), "after the listener");
    ASSERT_EQ(zanvo_send_rdm(b, "still here", 10), 0);
    std::vector<unsigned char> datagram;
    for (int i = 0; i < 30 && datagram.size() != 14; ++i) { // the first second holds it back
        zanvo_conn_stats(b, nullptr, nullptr);
        datagram = q.take(nullptr, std::chrono::milliseconds(100));
    }
    ASSERT_EQ(datagram.size(), 14u);
    EXPECT_EQ(std::string(datagram.begin() + 4, datagram.end()), "still here");
    ASSERT_EQ(zanvo_closeconn(a), 0);
    p.send_data(2, "nobody");
    EXPECT_EQ(receive_message(b), "<nothing>");
    if (before >= 0) {
        EXPECT_EQ(open_descriptors(), before + 3) << "the listener's socket closed too early";
    }
    ASSERT_EQ(zanvo_closeconn(b), 0);
    if (before >= 0) {
        EXPECT_EQ(open_descriptors(), before + 2) << "the socket outlived its last conn";
    }
}

// A receive reads at most one batch of the socket: behind a flood of strangers' datagrams, one
// receive on the conn's channel sorts one batch, finds nothing yet and says a datagram was taken
// (so that a pump goes on), and each receive after it one more batch, until the peer's message is
// reached. A pump's receives read a batch each, so one receive_rdm reaches it.
TEST_F(OnePort, AReceiveReadsAtMostOneBatch) {
    raw_peer p(port_), stranger(port_);
    zanvo_conn *conn = accept_raw(p, 1);
    ASSERT_NE(conn, nullptr);
    for (bool pumped : {false, true}) {
        for (int i = 0; i < 150; ++i)
            stranger.send_data(1, "junk");
        p.send_data(1, "behind the junk"); // the channel's receives took it past the conn
        std::this_thread::sleep_for(std::chrono::milliseconds(6)); // all arrived, last read aged
        if (pumped) {
            char buffer[64];
            std::int32_t length = zanvo_receive_rdm(conn, buffer, sizeof buffer);
            EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length > 0 ? length : 0)),
                      "behind the junk");
            continue;
        }
        std::vector<std::string> got;
        for (int calls = 0; calls < 50 && (got.empty() || got.back() == "<nothing>"); ++calls) {
            char sender[128] = "";
            char buffer[64];
            std::int32_t length = channel_receive(channel_of(conn), buffer, sizeof buffer, sender);
            got.push_back(length >= 4
                              ? std::string(buffer + 4, static_cast<std::size_t>(length - 4))
                              : "<nothing>");
            if (length < 0) {
                EXPECT_NE(sender[0], '\0') << "a batch taken is told from nothing waiting";
            }
        }
        EXPECT_EQ(got, (std::vector<std::string>{"<nothing>", "<nothing>", "behind the junk"}))
            << "batches of 64: the third read reaches the 151st datagram";
    }
}

// Each conn's queue holds at most so many datagrams and so many bytes; what does not fit is
// dropped, as a full socket buffer drops.
TEST_F(OnePort, EachConnsQueueIsBounded) {
    raw_peer p(port_);
    zanvo_conn *conn = accept_raw(p, 1);
    ASSERT_NE(conn, nullptr);
    const struct {
        std::size_t length;
        int sent;
        int kept;
    } cases[] = {
        {10, member_queue_datagrams + 40, member_queue_datagrams},
        {16000, 20, member_queue_bytes / 16000},
    };
    for (const auto &c : cases) {
        for (int i = 0; i < c.sent; ++i)
            p.send(std::vector<unsigned char>(c.length, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The listener's receives read the socket a batch each and sort it, the conn's queue
        // untouched meanwhile: a full batch has them read again.
        for (int read = 0; read < 2 * c.sent / 64 + 2; ++read)
            take_text(channel_of(listener_));
        int kept = 0;
        while (take_text(channel_of(conn), 16384) != "<nothing>")
            ++kept;
        EXPECT_EQ(kept, c.kept) << c.length << "-byte datagrams";
    }
}

// What the driver promises of every receive holds on a shared socket too.
class OnePortReceives : public OnePortTest {
  protected:
    void SetUp() override {
        OnePortTest::SetUp();
        p_ = std::make_unique<raw_peer>(port_);
        q_ = std::make_unique<raw_peer>(port_);
        a_ = accept_raw(*p_, 1);
        b_ = accept_raw(*q_, 1);
        ASSERT_TRUE(a_ && b_);
        settle();
    }
    // Both queues empty, the socket just read, b the channel last asked.
    void settle() {
        ASSERT_EQ(take_text(channel_of(a_)), "<nothing>");
        ASSERT_EQ(take_text(channel_of(b_)), "<nothing>");
    }
    std::unique_ptr<raw_peer> p_, q_;
    zanvo_conn *a_ = nullptr;
    zanvo_conn *b_ = nullptr;
};

TEST_F(OnePortReceives, ADatagramThatWaitedFiveMillisecondsIsAlwaysTaken) {
    for (int round = 0; round < 10; ++round) {
        settle();
        p_->send({'w', 'a', 'i', 't', 'e', 'd'});
        auto sent = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - sent <= std::chrono::microseconds(5100))
            take_text(channel_of(b_)); // only other channels asked, as in a server's tick
        EXPECT_EQ(take_text(channel_of(a_)), "waited") << "round " << round;
        settle();
        p_->send({'s', 'l', 'e', 'p', 't'});
        std::this_thread::sleep_for(std::chrono::microseconds(5100));
        EXPECT_EQ(channel_query(channel_of(a_)), 1) << "round " << round;
        EXPECT_EQ(take_text(channel_of(a_)), "slept");
    }
}

// A datagram this process sends to the listener's port is taken by the next receive of the conn it
// is for, whatever was asked in between.
TEST_F(OnePortReceives, WhatThisProcessSentIsTakenByTheNextReceive) {
    zanvo_conn *client = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(zanvo_connect(client, loopback(port_).c_str()), 0);
    zanvo_conn *accepted = accept_client(listener_, client);
    ASSERT_NE(accepted, nullptr);
    for (int round = 0; round < 10; ++round) {
        EXPECT_EQ(take_text(channel_of(accepted)), "<nothing>");
        settle();
        std::string text = "round " + std::to_string(round);
        ASSERT_EQ(
            channel_send(channel_of(client), text.data(), static_cast<std::int32_t>(text.size())),
            0);
        EXPECT_EQ(take_text(channel_of(b_)), "<nothing>");
        if (round % 2) {
            EXPECT_EQ(channel_query(channel_of(accepted)), 1) << "round " << round;
        }
        EXPECT_EQ(take_text(channel_of(accepted)), text) << "round " << round;
    }
}

// A conn asked again after a receive that found nothing reads the socket: a host polling one conn
// in a loop sees each datagram at its next try.
TEST_F(OnePortReceives, AChannelAskedTwiceInARowSeesWhatTheSystemHas) {
    for (int round = 0; round < 20; ++round) {
        settle();
        EXPECT_EQ(take_text(channel_of(a_)), "<nothing>");
        p_->send({'n', 'o', 'w'});
        std::this_thread::sleep_for(std::chrono::microseconds(200)); // on the system's queue
        EXPECT_EQ(take_text(channel_of(a_)), "now") << "round " << round;
    }
}

// The oneport setting makes a listener of any binding one-port; '=' on a conn that connects is
// the same binding without it.
TEST_F(UdpTest, TheOneportSettingAndTheEqualsBindingOfAClient) {
    udp_oneport = 1;
    int port = free_port();
    zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_UDP, loopback(port).c_str());
    ASSERT_NE(listener, nullptr);
    ASSERT_EQ(zanvo_listen(listener), 0);
    int client_port = free_port();
    zanvo_conn *client = zanvo_openconn(ZANVO_DRIVER_UDP, ("=" + loopback(client_port)).c_str());
    ASSERT_NE(client, nullptr);
    EXPECT_STREQ(zanvo_getlocaladdress(channel_of(client)), loopback(client_port).c_str());
    ASSERT_EQ(zanvo_connect(client, loopback(port).c_str()), 0);
    zanvo_conn *accepted = accept_client(listener, client);
    udp_oneport = 0;
    ASSERT_NE(accepted, nullptr);
    EXPECT_STREQ(zanvo_getpeer(client), loopback(port).c_str());
    EXPECT_STREQ(zanvo_getpeer(accepted), loopback(client_port).c_str());
    exchange_in_turns(client, accepted, 50);
}

// '=' is read once and before the reuse prefix; a second '=' is part of the address, which is
// then malformed.
TEST_F(UdpTest, EqualsBindings) {
    int port = free_port();
    const struct {
        std::string binding;
        bool opens;
    } cases[] = {
        {"=" + loopback(port), true},
        {"=+" + loopback(port), true},
        {"==" + loopback(port), false},
        {"+=" + loopback(port), false},
    };
    for (const auto &c : cases) {
        zanvo_conn *conn = zanvo_openconn(ZANVO_DRIVER_UDP, c.binding.c_str());
        EXPECT_EQ(conn != nullptr, c.opens) << c.binding;
        if (conn) {
            EXPECT_STREQ(zanvo_getlocaladdress(channel_of(conn)), loopback(port).c_str());
            EXPECT_EQ(zanvo_closeconn(conn), 0);
        }
    }
}

// Allocation failures: a listen that cannot share its socket fails whole and can be tried again;
// an accept without memory answers nothing and the peer's next connect packet is taken; a
// datagram that finds no memory is dropped, as the system drops, and the next one gets through.
TEST_F(UdpTest, AllocationFailuresOfOnePort) {
    int port = free_port();
    zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_UDP, ("=" + loopback(port)).c_str());
    ASSERT_NE(listener, nullptr);
    std::int64_t failed = for_each_failing_allocation([&](std::int64_t n) {
        std::int64_t blocks = mem_test::live_blocks();
        arm_failure(n);
        std::int32_t listened = zanvo_listen(listener);
        bool reached = disarm_failure(n);
        EXPECT_EQ(listened, reached ? -1 : 0) << n;
        if (reached) {
            EXPECT_EQ(mem_test::live_blocks(), blocks) << n;
        }
        return reached;
    });
    EXPECT_GE(failed, 3);

    // A fresh peer for each allocation failed: one whose accept found no memory is answered
    // nothing and its next connect packet makes its conn. (Some allocations only speed lookups
    // up; without them the accept still succeeds.)
    std::vector<std::unique_ptr<raw_peer>> peers;
    zanvo_conn *conn = nullptr;
    bool reached = true;
    for (std::int64_t n = 1; reached && n < 100; ++n) {
        peers.push_back(std::make_unique<raw_peer>(port));
        raw_peer &peer = *peers.back();
        peer.send_connect(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        arm_failure(n);
        conn = zanvo_poll_listen(listener);
        reached = disarm_failure(n);
        if (!conn) {
            EXPECT_TRUE(peer.take(nullptr, std::chrono::milliseconds(5)).empty()) << n;
            peer.send_connect(1);
            conn = poll_for_conn(listener);
        }
        ASSERT_NE(conn, nullptr) << n;
        EXPECT_TRUE(is_connect_reply(peer.take())) << n;
    }
    EXPECT_EQ(conn_count(), static_cast<std::int32_t>(peers.size()) + 1);

    raw_peer &p = *peers.back();
    // Each receive below comes after the last read of the socket has aged: it reads.
    p.send_data(1, "lost");
    std::this_thread::sleep_for(std::chrono::milliseconds(6));
    arm_failure(1);
    EXPECT_EQ(take_text(channel_of(conn)), "<nothing>");
    EXPECT_TRUE(disarm_failure(1));
    p.send_data(1, "kept");
    std::this_thread::sleep_for(std::chrono::milliseconds(6));
    std::string got = take_text(channel_of(conn));
    EXPECT_EQ(got.substr(sequence_size), "kept");
}

} // namespace
} // namespace zanvo::test
