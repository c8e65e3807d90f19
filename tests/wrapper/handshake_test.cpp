// Registration of the Wrapper slots and the listen/connect handshake, observed on the wire.
#include "channels/channels.h"
#include "conns/conns.h"
#include "drivers/builtin_drivers.h"
#include "heap/memory.h"
#include "registry/registry.h"
#include "support/driver_checks.h"
#include "wrapper/handshake.h"
#include "wrapper/wrapper_driver.h"
#include "wrapper_fixture.h"

#include <cstring>

namespace zanvo::test {
namespace {

TEST_F(WrapperTest, RegistrationGivesTheWrapperSlotsToEveryDriverWithoutItsOwn) {
    EXPECT_STREQ(wrapper_driver.name, "Wrapper driver");
    EXPECT_EQ(wrapper_driver.desc, nullptr);
    EXPECT_EQ(wrapper_driver.settings, nullptr);
    EXPECT_EQ(wrapper_driver.send, nullptr);
    ASSERT_NE(wrapper_driver.conns.openconn, nullptr);
    for (std::int32_t number = 2; number <= 9; ++number)
        EXPECT_TRUE(has_wrapper_slots(*find_driver(number))) << number;
    EXPECT_FALSE(has_wrapper_slots(*find_driver(ZANVO_DRIVER_NO_NETWORK)));
    EXPECT_EQ(find_driver(ZANVO_DRIVER_LOCAL_HOST)->max_datagram, 512);

    driver_record twice = local_host_driver;
    install_conn_slots(&twice);
    EXPECT_EQ(std::memcmp(&twice, &local_host_driver, sizeof twice), 0);
}

TEST_F(WrapperTest, OpenconnSetsUpEmptyQueuesOrLeavesNothingWhenTheBindingIsRefused) {
    std::int64_t before = mem_test::live_blocks();
    EXPECT_EQ(zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, "not a port"), nullptr);
    EXPECT_EQ(mem_test::live_blocks(), before);
    EXPECT_EQ(channel_count(), 0);

    zanvo_conn *conn = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, "5000");
    ASSERT_NE(conn, nullptr);
    wrapper_state *s = state(conn);
    EXPECT_STREQ(conn->peer_address, "");
    EXPECT_EQ(conn_port(conn), "5000");
    EXPECT_EQ(s->peers, nullptr);
    EXPECT_EQ(s->oldest_unacked, 1u);
    EXPECT_EQ(s->next_send, 1u);
    EXPECT_EQ(s->next_expected, 1u);
    ASSERT_EQ(s->outqueue_size, 16u);
    ASSERT_EQ(s->inqueue_size, 16u);
    for (std::uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(s->out_queue[i].packet, nullptr);
        EXPECT_EQ(s->in_queue[i].data, nullptr);
    }
}

TEST_F(WrapperTest, ConnectIdsAreSharedByAllConnsAndSurviveShutdown) {
    zanvo_channel *server = raw("5000");
    std::uint32_t first = next_connect_id();
    zanvo_conn *a = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, nullptr);
    zanvo_conn *b = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, nullptr);
    ASSERT_EQ(zanvo_connect(a, "5000"), 0);
    ASSERT_EQ(zanvo_connect(b, "5000"), 0);
    std::optional<datagram> one = take(server), two = take(server);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->data, connect_packet(first));
    EXPECT_EQ(two->data, connect_packet(first + 1));
    EXPECT_EQ(one->sender, conn_port(a));

    // A target the driver refuses: -1, nothing sent, and the id is used up all the same.
    zanvo_conn *c = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, nullptr);
    EXPECT_EQ(zanvo_connect(c, "nowhere"), -1);
    EXPECT_FALSE(take(server));
    EXPECT_EQ(next_connect_id(), first + 3);

    zanvo_shutdown();
    ASSERT_EQ(zanvo_init(), 0);
    ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 1);
    server = raw("5000");
    zanvo_conn *d = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, nullptr);
    ASSERT_EQ(zanvo_connect(d, "5000"), 0);
    one = take(server);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->data, connect_packet(first + 3));
}

TEST_F(WrapperTest, PollConnectResendsTheSamePacketUntilTheReplyArrives) {
    zanvo_channel *server = raw("5000");
    zanvo_conn *conn = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, nullptr);
    ASSERT_EQ(zanvo_connect(conn, "5000"), 0);
    std::optional<datagram> first = take(server);
    ASSERT_TRUE(first);
    ASSERT_EQ(zanvo_assigntarget(server, first->sender.c_str()), 0);

    // (A longer datagram is cut to the 8 bytes asked for, so only shorter ones differ in length.)
    const bytes not_replies[] = {bytes{}, bytes(8, 1), bytes(7, 0), bytes{0, 0, 0, 0, 0, 0, 0, 1}};
    for (const bytes &wrong : not_replies) {
        if (!wrong.empty())
            put(server, wrong);
        EXPECT_EQ(zanvo_poll_connect(conn), 0) << wrong.size();
        std::optional<datagram> again = take(server);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->data, first->data);
        EXPECT_FALSE(take(server)); // exactly one per poll
    }

    // The reply comes from another channel: the conn re-targets there, not at "5000".
    zanvo_channel *fresh = raw("5001", first->sender);
    put(fresh, connect_reply);
    EXPECT_EQ(zanvo_poll_connect(conn), 1);
    EXPECT_STREQ(zanvo_getpeer(conn), "5001");
    EXPECT_STREQ(state(conn)->channel->target, "5001");
    EXPECT_EQ(zanvo_send_rdm(conn, "x", 1), 0);
    fake_now = 1001;
    EXPECT_EQ(zanvo_conn_stats(conn, nullptr, nullptr), 0);
    EXPECT_FALSE(take(server));
    std::optional<datagram> data = take(fresh);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->data, data_packet(1, "x"));
}

// Local Host whose receive clears the caller's whole buffer first: what lies past a datagram's
// length is the driver's to leave, and here it reads like the rest of a reply.
std::int32_t receive_over_zeros(channel_record *channel, void *buffer, std::int32_t size,
                                char *sender) {
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    return local_host_driver.receive(channel, buffer, size, sender);
}

TEST_F(WrapperTest, AShortZeroDatagramIsNoReplyWhateverLiesPastItsLength) {
    static driver_record zeroing = local_host_driver;
    zeroing.name = "Zeroing Local Host";
    zeroing.detect = [] { return std::int32_t{2}; };
    zeroing.init = [] { return std::int32_t{0}; }; // shares the Local Host's ports
    zeroing.exit = [] { return std::int32_t{0}; };
    zeroing.receive = receive_over_zeros;
    std::int32_t number = register_driver(0, &zeroing);
    ASSERT_NE(number, 0);
    ASSERT_EQ(zanvo_initdriver(number), 1);

    zanvo_channel *server = raw("5000");
    zanvo_conn *conn = zanvo_openconn(number, nullptr);
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(zanvo_connect(conn, "5000"), 0);
    std::optional<datagram> first = take(server);
    ASSERT_TRUE(first);
    ASSERT_EQ(zanvo_assigntarget(server, first->sender.c_str()), 0);
    for (std::size_t length = 0; length < connect_reply.size(); ++length) {
        put(server, bytes(length, 0));
        EXPECT_EQ(zanvo_poll_connect(conn), 0) << length << " zero bytes";
        EXPECT_EQ(drain(server).size(), 1u) << "the connect packet again";
    }
    put(server, connect_reply);
    EXPECT_EQ(zanvo_poll_connect(conn), 1);
}

TEST_F(WrapperTest, PollListenAnswersFromAFreshChannelPerPeerAndRepeatsTheReply) {
    zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, "5000");
    ASSERT_EQ(zanvo_listen(listener), 0);
    zanvo_channel *client = raw("6000", "5000");

    put(client, connect_packet(7));
    zanvo_conn *conn = zanvo_poll_listen(listener);
    ASSERT_NE(conn, nullptr);
    EXPECT_STREQ(zanvo_getpeer(conn), "6000");
    std::optional<datagram> reply = take(client);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data, connect_reply);
    EXPECT_NE(reply->sender, "5000");
    EXPECT_EQ(reply->sender, conn_port(conn));

    put(client,
        connect_packet(7)); // a repeat: no second conn, the reply again from the same channel
    std::int32_t conns = conn_count();
    EXPECT_EQ(zanvo_poll_listen(listener), nullptr);
    EXPECT_EQ(conn_count(), conns);
    std::optional<datagram> again = take(client);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->data, connect_reply);
    EXPECT_EQ(again->sender, reply->sender);

    // Same sender with another id, and another sender with the same id: a conn each.
    put(client, connect_packet(8));
    zanvo_conn *second = zanvo_poll_listen(listener);
    zanvo_channel *other = raw("6001", "5000");
    put(other, connect_packet(7));
    zanvo_conn *third = zanvo_poll_listen(listener);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_STREQ(zanvo_getpeer(third), "6001");
    std::string ports[] = {conn_port(conn), conn_port(second), conn_port(third)};
    EXPECT_NE(ports[0], ports[1]);
    EXPECT_NE(ports[1], ports[2]);
    EXPECT_NE(ports[0], ports[2]);

    // Addresses compare whole: a sender whose address extends a known peer's is another peer.
    zanvo_channel *longer = raw("60000", "5000");
    put(longer, connect_packet(7));
    zanvo_conn *fourth = zanvo_poll_listen(listener);
    ASSERT_NE(fourth, nullptr);
    EXPECT_STREQ(zanvo_getpeer(fourth), "60000");
}

// One poll reads past junk and known peers' repeats (answering each repeat) but makes at most one
// conn: a second new peer waits for the next poll, and a poll with nothing left gives none.
TEST_F(WrapperTest, PollListenMakesAtMostOneConnAndGoesPastRepeats) {
    zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, "5000");
    ASSERT_EQ(zanvo_listen(listener), 0);
    zanvo_channel *known = raw("6000", "5000");
    put(known, connect_packet(1));
    ASSERT_NE(zanvo_poll_listen(listener), nullptr);
    drain(known);
    zanvo_channel *a = raw("6001", "5000");
    zanvo_channel *b = raw("6002", "5000");
    put(known, connect_packet(1));
    put(a, bytes(12, 'j'));
    put(known, connect_packet(1));
    put(a, connect_packet(2));
    put(b, connect_packet(3));
    zanvo_conn *first = zanvo_poll_listen(listener);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(zanvo_getpeer(first), "6001");
    EXPECT_EQ(drain(known).size(), 2u);
    EXPECT_TRUE(drain(b).empty());
    zanvo_conn *second = zanvo_poll_listen(listener);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(zanvo_getpeer(second), "6002");
    EXPECT_EQ(zanvo_poll_listen(listener), nullptr);
}

TEST_F(WrapperTest, PollListenConsumesDatagramsThatAreNoConnectPacket) {
    zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, "5000");
    ASSERT_EQ(zanvo_listen(listener), 0);
    zanvo_channel *client = raw("6000", "5000");
    const bytes valid = connect_packet(1);
    bytes wrong_magic = valid;
    wrong_magic[6] = 'x';
    const bytes junk[] = {bytes(valid.begin(), valid.begin() + 8),
                          bytes(valid.begin(), valid.begin() + 11), wrong_magic};
    EXPECT_EQ(zanvo_poll_listen(listener), nullptr); // makes the record kept for the next accept
    for (const bytes &datagram : junk) {
        put(client, datagram);
        std::int64_t before = mem_test::live_blocks();
        EXPECT_EQ(zanvo_poll_listen(listener), nullptr) << datagram.size();
        EXPECT_EQ(mem_test::live_blocks(), before);
        EXPECT_EQ(zanvo_query(state(listener)->channel), 0); // gone from the channel
        EXPECT_FALSE(take(client));
    }
}

// The listener reads 12 bytes, and Local Host cuts a datagram to the buffer: a longer datagram that
// begins with a connect packet is that packet there (over UDP it is dropped whole:
// OnePort.HandshakeRulesHold).
TEST_F(WrapperTest, OnLocalHostALongerConnectPacketIsCutToTwelveBytesAndAccepted) {
    zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, "5000");
    ASSERT_EQ(zanvo_listen(listener), 0);
    zanvo_channel *client = raw("6000", "5000");
    put(client, connect_packet(9) + bytes{0});
    zanvo_conn *conn = zanvo_poll_listen(listener);
    ASSERT_NE(conn, nullptr);
    EXPECT_STREQ(zanvo_getpeer(conn), "6000");
    std::optional<datagram> reply = take(client);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data, connect_reply);
    put(client, connect_packet(9)); // the same client and id: a repeat of the one accepted
    EXPECT_EQ(zanvo_poll_listen(listener), nullptr);
    EXPECT_TRUE(take(client));
}

TEST_F(WrapperTest, TwoConnsHandshakeAndOutliveTheirListener) {
    zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, "5000");
    ASSERT_EQ(zanvo_listen(listener), 0);
    zanvo_conn *a = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, nullptr);
    zanvo_conn *b = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, nullptr);
    ASSERT_EQ(zanvo_connect(a, "5000"), 0);
    ASSERT_EQ(zanvo_connect(b, "5000"), 0);
    zanvo_conn *served_a = zanvo_poll_listen(listener);
    zanvo_conn *served_b = zanvo_poll_listen(listener);
    ASSERT_NE(served_a, nullptr);
    ASSERT_NE(served_b, nullptr);
    EXPECT_EQ(zanvo_poll_connect(a), 1);
    EXPECT_EQ(zanvo_poll_connect(b), 1);
    EXPECT_EQ(std::string(zanvo_getpeer(a)), conn_port(served_a));
    EXPECT_EQ(std::string(zanvo_getpeer(served_a)), conn_port(a));

    EXPECT_EQ(zanvo_closeconn(listener), 0);
    EXPECT_EQ(zanvo_closeconn(served_b), 0);
    fake_now = 1001;
    ASSERT_EQ(zanvo_send_rdm(a, "hello", 5), 0);
    char buffer[16] = {};
    EXPECT_EQ(zanvo_receive_rdm(served_a, buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "hello");
}

TEST_F(WrapperTest, LostConnectPacketsAndLostRepliesAreRepairedByPolling) {
    zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, "5000");
    ASSERT_EQ(zanvo_listen(listener), 0);
    zanvo_conn *client = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, nullptr);
    ASSERT_EQ(zanvo_connect(client, "5000"), 0);
    // The connect packet is lost: the listener's channel drops it.
    char lost[16];
    ASSERT_EQ(zanvo_receive(state(listener)->channel, lost, sizeof lost, nullptr), 12);
    EXPECT_EQ(zanvo_poll_connect(client), 0); // sends it again
    zanvo_conn *served = zanvo_poll_listen(listener);
    ASSERT_NE(served, nullptr);
    // The reply is lost too: the client's channel drops it, and its next packet is a known peer's.
    ASSERT_EQ(zanvo_receive(state(client)->channel, lost, sizeof lost, nullptr), 8);
    EXPECT_EQ(zanvo_poll_connect(client), 0);
    EXPECT_EQ(zanvo_poll_listen(listener), nullptr);
    EXPECT_EQ(zanvo_poll_connect(client), 1);
    EXPECT_EQ(std::string(zanvo_getpeer(client)), conn_port(served));
}

// A repeated connect packet from a peer whose conn has closed its channel must not touch that
// channel. Such a packet is taken as a new peer: a fresh channel and a fresh conn answer it.
TEST_F(WrapperTest, RepeatAfterTheAcceptedConnClosedMakesANewPeerOnAFreshChannel) {
    raw_peer pair = accept_raw(7);
    std::string old_port = conn_port(pair.conn);
    ASSERT_EQ(zanvo_closeconn(pair.conn), 0);
    ASSERT_EQ(zanvo_assigntarget(pair.peer, "5000"), 0);
    put(pair.peer, connect_packet(7));
    zanvo_conn *again = zanvo_poll_listen(pair.listener);
    ASSERT_NE(again, nullptr);
    std::optional<datagram> reply = take(pair.peer);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data, connect_reply);
    EXPECT_EQ(reply->sender, conn_port(again));
    // The entry now carries the new channel: a further repeat is a known peer again.
    put(pair.peer, connect_packet(7));
    EXPECT_EQ(zanvo_poll_listen(pair.listener), nullptr);
    reply = take(pair.peer);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->sender, conn_port(again));
}

// A listener keeps its entries only while their conns live: a flood of connect packets whose
// conns the host closes leaves the listener holding what it held before, whatever the count,
// and the entries of the conns still open go on answering their repeats.
TEST_F(WrapperTest, TheListenersPeersDoNotOutgrowItsConns) {
    raw_peer pair = accept_raw(7);
    ASSERT_EQ(zanvo_assigntarget(pair.peer, "5000"), 0);
    std::int64_t blocks = mem_test::live_blocks();
    for (std::uint32_t id = 100; id < 400; ++id) {
        put(pair.peer, connect_packet(id));
        zanvo_conn *conn = zanvo_poll_listen(pair.listener);
        ASSERT_NE(conn, nullptr) << id;
        EXPECT_EQ(take(pair.peer)->data, connect_reply);
        EXPECT_EQ(zanvo_closeconn(conn), 0);
    }
    EXPECT_EQ(mem_test::live_blocks(), blocks);
    int entries = 0;
    for (peer_entry *peer = state(pair.listener)->peers->next; peer; peer = peer->next)
        ++entries;
    EXPECT_EQ(entries, 1);
    put(pair.peer, connect_packet(7));
    EXPECT_EQ(zanvo_poll_listen(pair.listener), nullptr) << "a repeat of the open conn's";
    std::optional<datagram> reply = take(pair.peer);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->sender, conn_port(pair.conn));
}

TEST_F(WrapperTest, ListenerAndAcceptedConnCloseSafelyInEitherOrder) {
    for (bool listener_first : {true, false}) {
        raw_peer pair = accept_raw(7);
        zanvo_conn *first = listener_first ? pair.listener : pair.conn;
        zanvo_conn *second = listener_first ? pair.conn : pair.listener;
        EXPECT_EQ(zanvo_closeconn(first), 0);
        if (!listener_first) { // the listener still hears the peer, whose channel is gone
            ASSERT_EQ(zanvo_assigntarget(pair.peer, "5000"), 0);
            put(pair.peer, connect_packet(7));
            zanvo_conn *renewed = zanvo_poll_listen(pair.listener);
            ASSERT_NE(renewed, nullptr);
            EXPECT_EQ(zanvo_closeconn(renewed), 0);
        }
        EXPECT_EQ(zanvo_closeconn(second), 0);
        EXPECT_EQ(zanvo_closechannel(pair.peer), 0);
        EXPECT_EQ(conn_count(), 0);
        EXPECT_EQ(channel_count(), 0);
    }
}

} // namespace
} // namespace zanvo::test
