// The listener's index over its known peers, as a connecting side sees it: every known peer is
// answered again from its own channel and makes no second conn, at every stage of the index's
// growth; peers are told apart by address and connect id together; everything is released with
// the listener; and no accept is lost when the index cannot grow.
#include "wrapper_fixture.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

namespace zanvo::test {
namespace {

class PeerIndexTest : public WrapperTest {
  protected:
    void SetUp() override {
        WrapperTest::SetUp();
        listener_ = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, "5000");
        ASSERT_NE(listener_, nullptr);
        ASSERT_EQ(zanvo_listen(listener_), 0);
    }

    struct answer {
        zanvo_conn *conn;
        std::string replied_from; // the sender of the 8 zero bytes; empty when none came
    };

    // One connect packet from the client and one poll of the listener.
    answer knock(zanvo_channel *client, std::uint32_t id) {
        put(client, connect_packet(id));
        answer result{zanvo_poll_listen(listener_), ""};
        for (const datagram &d : drain(client)) {
            if (d.data == connect_reply)
                result.replied_from = d.sender;
        }
        return result;
    }

    struct known {
        zanvo_channel *client;
        std::uint32_t id;
        std::string channel; // the local address of the conn made for the peer
    };

    // Every known peer's repeat is answered from its own channel and makes no conn.
    void expect_known(const std::vector<known> &peers, const std::string &when) {
        for (std::size_t i = 0; i < peers.size(); ++i) {
            answer a = knock(peers[i].client, peers[i].id);
            EXPECT_EQ(a.conn, nullptr) << when << ", peer " << i;
            EXPECT_EQ(a.replied_from, peers[i].channel) << when << ", peer " << i;
        }
    }

    zanvo_conn *listener_ = nullptr;
};

constexpr int client_count = 3;
constexpr std::uint32_t ids = 40; // 120 peers: the table doubles from 16 to 128

TEST_F(PeerIndexTest, PeersAreFoundByAddressAndIdTogether) {
    zanvo_channel *clients[client_count];
    for (int c = 0; c < client_count; ++c)
        clients[c] = raw(std::to_string(6000 + c).c_str(), "5000");
    std::vector<known> peers;
    std::vector<zanvo_conn *> conns;
    // Every client uses every id: the same address with other ids, the same id from other
    // addresses. After each accept every earlier peer is still known, whatever the index is
    // doing at that moment.
    for (std::uint32_t id = 0; id < ids; ++id) {
        for (int c = 0; c < client_count; ++c) {
            answer a = knock(clients[c], id * 7919);
            ASSERT_NE(a.conn, nullptr) << c << " " << id;
            EXPECT_EQ(a.replied_from, conn_port(a.conn));
            EXPECT_EQ(zanvo_getpeer(a.conn), std::to_string(6000 + c));
            expect_known(peers, "after " + std::to_string(peers.size() + 1) + " accepts");
            peers.push_back({clients[c], id * 7919, a.replied_from});
            conns.push_back(a.conn);
        }
    }
    std::set<std::string> channels;
    for (const known &peer : peers)
        channels.insert(peer.channel);
    EXPECT_EQ(channels.size(), peers.size());

    // A peer whose conn closed is taken as new on a fresh channel, and is known from then on.
    const std::size_t renewed = 50;
    ASSERT_EQ(zanvo_closeconn(conns[renewed]), 0);
    answer again = knock(peers[renewed].client, peers[renewed].id);
    ASSERT_NE(again.conn, nullptr);
    EXPECT_EQ(again.replied_from, conn_port(again.conn));
    EXPECT_NE(again.replied_from, peers[renewed].channel);
    conns[renewed] = again.conn;
    peers[renewed].channel = again.replied_from;
    expect_known(peers, "after the renewal");

    // An id nobody used yet, from a known address: one more peer.
    answer fresh = knock(clients[0], 1);
    ASSERT_NE(fresh.conn, nullptr);
    peers.push_back({clients[0], 1, fresh.replied_from});
    conns.push_back(fresh.conn);
    expect_known(peers, "at the end");
    EXPECT_EQ(state(listener_)->index.table.count(), peers.size());

    for (zanvo_conn *conn : conns)
        EXPECT_EQ(zanvo_closeconn(conn), 0);
    for (zanvo_channel *client : clients)
        EXPECT_EQ(zanvo_closechannel(client), 0);
}

// Two peers whose hashes meet (forced here; among 10,000 peers a meeting somewhere is a matter of
// chance, not of malice) are still told apart by address and id: the newer entry, met first in
// the shared chain, is passed over, and a repeat of the older is answered from its own channel.
TEST_F(PeerIndexTest, PeersWhoseHashesMeetAreToldApartByAddressAndId) {
    const struct {
        const char *why;
        const char *older_port;
        std::uint32_t older_id;
        const char *newer_port;
        std::uint32_t newer_id;
    } cases[] = {
        {"other address, same id", "6000", 7, "6001", 7},
        {"address that begins the older one", "6000", 7, "600", 7},
        {"same address, other id", "6000", 7, "6000", 8},
    };
    for (const auto &c : cases) {
        zanvo_channel *older = raw(c.older_port, "5000");
        zanvo_channel *newer =
            std::strcmp(c.older_port, c.newer_port) == 0 ? older : raw(c.newer_port, "5000");
        answer first = knock(older, c.older_id);
        answer second = knock(newer, c.newer_id);
        ASSERT_NE(first.conn, nullptr) << c.why;
        ASSERT_NE(second.conn, nullptr) << c.why;
        // The newer entry takes the older one's hash and goes back into the index, at the head
        // of the older one's chain.
        wrapper_state *s = state(listener_);
        peer_entry *older_entry = s->peers->next;
        peer_entry *newer_entry = older_entry->next;
        s->index.table.remove(newer_entry);
        newer_entry->hash = older_entry->hash;
        s->index.table.insert(newer_entry);
        ASSERT_EQ(s->index.table.chain(older_entry->hash), newer_entry);
        answer repeat = knock(older, c.older_id);
        EXPECT_EQ(repeat.conn, nullptr) << c.why;
        EXPECT_EQ(repeat.replied_from, conn_port(first.conn)) << c.why;
        EXPECT_EQ(zanvo_closeconn(first.conn), 0);
        EXPECT_EQ(zanvo_closeconn(second.conn), 0);
        EXPECT_EQ(zanvo_closechannel(older), 0);
        if (newer != older) {
            EXPECT_EQ(zanvo_closechannel(newer), 0);
        }
        ASSERT_EQ(zanvo_closeconn(listener_), 0); // a fresh list for the next case
        listener_ = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, "5000");
        ASSERT_NE(listener_, nullptr);
        ASSERT_EQ(zanvo_listen(listener_), 0);
    }
}

// Past a few doublings the listener closes first: its conns keep working and lose their link to
// it, and (the fixture checks) every entry, copy and table is released.
TEST_F(PeerIndexTest, ClosingTheListenerReleasesEveryEntryAndTheIndex) {
    zanvo_channel *client = raw("6000", "5000");
    std::vector<zanvo_conn *> conns;
    for (std::uint32_t id = 0; id < 100; ++id) {
        answer a = knock(client, id);
        ASSERT_NE(a.conn, nullptr);
        conns.push_back(a.conn);
    }
    EXPECT_EQ(zanvo_closeconn(listener_), 0);
    for (zanvo_conn *conn : conns)
        EXPECT_EQ(state(conn)->accepted_by, nullptr);
    fake_now = 1001;
    ASSERT_EQ(zanvo_send_rdm(conns[99], "m", 1), 0);
    std::optional<datagram> sent = take(client);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->data, data_packet(1, "m"));
    EXPECT_EQ(sent->sender, conn_port(conns[99]));
    for (zanvo_conn *conn : conns)
        EXPECT_EQ(zanvo_closeconn(conn), 0);
    EXPECT_EQ(zanvo_closechannel(client), 0);
}

// Every allocation of an accept failed in turn, as the first peer and as the one at which the
// index must double: the accept fails cleanly and the peer's next connect packet is accepted,
// except when the index's growth is what failed, which costs the accept nothing. Either way every
// peer stays known, and the index grows with later accepts.
TEST_F(PeerIndexTest, EveryAllocationOfAnAcceptFailedInTurn) {
    zanvo_closeconn(listener_);
    const struct {
        std::uint32_t before; // peers accepted ahead of the one whose allocations fail
        int accepted_despite_failure;
    } cases[] = {{0, 0}, {16, 1}};
    for (const auto &c : cases) {
        int accepted_despite_failure = 0;
        std::int64_t failed = for_each_failing_allocation([&](std::int64_t n) {
            const std::int64_t blocks_at_start = mem_test::live_blocks();
            listener_ = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, "5000");
            EXPECT_EQ(zanvo_listen(listener_), 0);
            zanvo_channel *client = raw("6000", "5000");
            std::vector<known> peers;
            std::vector<zanvo_conn *> conns;
            for (std::uint32_t id = 0; id < c.before; ++id) {
                answer a = knock(client, id);
                peers.push_back({client, id, a.replied_from});
                conns.push_back(a.conn);
            }
            put(client, connect_packet(c.before));
            arm_failure(n);
            zanvo_conn *conn = zanvo_poll_listen(listener_);
            bool reached = disarm_failure(n);
            // When the core's record was what failed, the driver was not polled: the packet
            // waited unread, and this poll accepts it.
            bool waited = false;
            if (!conn && reached) {
                conn = zanvo_poll_listen(listener_);
                waited = conn != nullptr;
            }
            std::vector<datagram> replies = drain(client);
            if (conn && reached && !waited)
                ++accepted_despite_failure;
            if (!conn) {
                EXPECT_TRUE(replies.empty()) << n;
                answer retry = knock(client, c.before);
                conn = retry.conn;
            }
            EXPECT_NE(conn, nullptr) << n;
            if (conn) {
                peers.push_back({client, c.before, conn_port(conn)});
                conns.push_back(conn);
            }
            expect_known(peers, "allocation " + std::to_string(n));
            // Enough more peers for the index to double again.
            for (std::uint32_t id = c.before + 1; id < c.before + 40; ++id) {
                answer a = knock(client, id);
                EXPECT_NE(a.conn, nullptr) << n << " " << id;
                peers.push_back({client, id, a.replied_from});
                conns.push_back(a.conn);
            }
            expect_known(peers, "allocation " + std::to_string(n) + ", 40 peers later");
            for (zanvo_conn *accepted : conns) {
                if (accepted)
                    zanvo_closeconn(accepted);
            }
            zanvo_closeconn(listener_);
            zanvo_closechannel(client);
            EXPECT_EQ(mem_test::live_blocks(), blocks_at_start) << n;
            return reached;
        });
        EXPECT_GE(failed, 8) << c.before;
        EXPECT_EQ(accepted_despite_failure, c.accepted_despite_failure) << c.before;
    }
    listener_ = nullptr;
}

} // namespace
} // namespace zanvo::test
