// The listener's index over its known peers: found by address and connect id together, in step
// with the list (its order, its count, its last entry) as the table doubles, renewed entries kept
// in place, everything released with the listener, and no accept lost when the table cannot grow.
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
        listener_ = zanvo_openconn(local_host, "5000");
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

    // The list holds exactly `expected` in that order, and the index finds every entry in the
    // chain of its own bucket and nothing else.
    void expect_in_step(const std::vector<std::pair<std::string, std::uint32_t>> &expected) {
        const wrapper_state *s = state(listener_);
        const peer_index &index = s->index;
        std::size_t n = 0;
        const peer_entry *last = s->peers;
        for (const peer_entry *peer = s->peers->next; peer; last = peer, peer = peer->next, ++n) {
            ASSERT_LT(n, expected.size());
            EXPECT_EQ(peer->address, expected[n].first) << n;
            EXPECT_EQ(peer->connect_id, expected[n].second) << n;
            if (!index.buckets)
                continue;
            bool found = false;
            for (const peer_entry *c = index.buckets[peer->hash & (index.bucket_count - 1)]; c;
                 c = c->same_bucket)
                found = found || c == peer;
            EXPECT_TRUE(found) << "entry " << n << " missing from its bucket";
        }
        EXPECT_EQ(n, expected.size());
        EXPECT_EQ(index.count, expected.size());
        EXPECT_EQ(index.last, last);
        std::size_t chained = 0;
        for (std::uint32_t b = 0; index.buckets && b < index.bucket_count; ++b) {
            for (const peer_entry *c = index.buckets[b]; c; c = c->same_bucket)
                ++chained;
        }
        if (index.buckets) {
            EXPECT_EQ(chained, expected.size());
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
    std::vector<std::pair<std::string, std::uint32_t>> order;
    std::vector<zanvo_conn *> conns;
    std::vector<std::string> ports;
    // Every client uses every id: the same address with other ids, the same id from other
    // addresses.
    for (std::uint32_t id = 0; id < ids; ++id) {
        for (int c = 0; c < client_count; ++c) {
            answer a = knock(clients[c], id * 7919);
            ASSERT_NE(a.conn, nullptr) << c << " " << id;
            EXPECT_EQ(a.replied_from, conn_port(a.conn));
            EXPECT_EQ(zanvo_getpeer(a.conn), std::to_string(6000 + c));
            order.emplace_back(std::to_string(6000 + c), id * 7919);
            conns.push_back(a.conn);
            ports.push_back(a.replied_from);
        }
    }
    EXPECT_EQ(std::set<std::string>(ports.begin(), ports.end()).size(), ports.size());
    EXPECT_EQ(state(listener_)->index.bucket_count, 128u);
    expect_in_step(order);

    // Repeats, newest first: no new conn, the reply again from the peer's own channel.
    for (std::size_t i = order.size(); i-- > 0;) {
        answer a = knock(clients[i % client_count], order[i].second);
        EXPECT_EQ(a.conn, nullptr) << i;
        EXPECT_EQ(a.replied_from, ports[i]) << i;
    }

    // A peer whose conn closed is taken as new on a fresh channel; its entry keeps its place.
    const std::size_t renewed = 50;
    ASSERT_EQ(zanvo_closeconn(conns[renewed]), 0);
    answer again = knock(clients[renewed % client_count], order[renewed].second);
    ASSERT_NE(again.conn, nullptr);
    EXPECT_EQ(again.replied_from, conn_port(again.conn));
    EXPECT_NE(again.replied_from, ports[renewed]);
    conns[renewed] = again.conn;
    answer repeat = knock(clients[renewed % client_count], order[renewed].second);
    EXPECT_EQ(repeat.conn, nullptr);
    EXPECT_EQ(repeat.replied_from, again.replied_from);
    expect_in_step(order);

    // An id nobody used yet, from a known address: one more peer at the end.
    answer fresh = knock(clients[0], 1);
    ASSERT_NE(fresh.conn, nullptr);
    order.emplace_back("6000", 1);
    conns.push_back(fresh.conn);
    expect_in_step(order);

    for (zanvo_conn *conn : conns)
        EXPECT_EQ(zanvo_closeconn(conn), 0);
    for (zanvo_channel *client : clients)
        EXPECT_EQ(zanvo_closechannel(client), 0);
}

// Two peers whose hashes meet (forced here; among 10,000 peers a meeting somewhere is a matter of
// chance, not of malice) are still told apart by address and id: the newer entry, met first in
// the shared bucket, is passed over, and a repeat of the older is answered from its own channel.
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
        // The newer entry takes the older one's hash and both are linked again in list order, so
        // that the newer heads the shared chain.
        wrapper_state *s = state(listener_);
        peer_index &index = s->index;
        ASSERT_NE(index.buckets, nullptr);
        s->peers->next->next->hash = s->peers->next->hash;
        std::fill(index.buckets, index.buckets + index.bucket_count, nullptr);
        for (peer_entry *peer = s->peers->next; peer; peer = peer->next) {
            peer_entry *&head = index.buckets[peer->hash & (index.bucket_count - 1)];
            peer->same_bucket = head;
            head = peer;
        }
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
        listener_ = zanvo_openconn(local_host, "5000");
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

// Every allocation of an accept failed in turn, once when the first table is due and once when
// the table must double: the accept fails cleanly and the list and index stay as they were, except
// when the table is what failed, which costs the accept nothing. Either way the table is made
// with a later accept.
TEST_F(PeerIndexTest, EveryAllocationOfAnAcceptFailedInTurn) {
    zanvo_closeconn(listener_);
    for (std::uint32_t before : {0u, 16u}) {
        int accepted_without_table = 0;
        std::int64_t failed = for_each_failing_allocation([&](std::int64_t n) {
            const std::int64_t blocks_at_start = mem_test::live_blocks();
            listener_ = zanvo_openconn(local_host, "5000");
            EXPECT_EQ(zanvo_listen(listener_), 0);
            zanvo_channel *client = raw("6000", "5000");
            std::vector<std::pair<std::string, std::uint32_t>> order;
            std::vector<zanvo_conn *> conns;
            for (std::uint32_t id = 0; id < before; ++id) {
                conns.push_back(knock(client, id).conn);
                order.emplace_back("6000", id);
            }
            const std::uint32_t buckets = state(listener_)->index.bucket_count;
            put(client, connect_packet(before));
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
            drain(client);
            const bool entry_stayed = !conn && state(listener_)->index.count > before;
            if (conn) {
                conns.push_back(conn);
                order.emplace_back("6000", before);
                if (reached && !waited) {
                    ++accepted_without_table;
                    EXPECT_EQ(state(listener_)->index.bucket_count, buckets) << n;
                }
            } else if (entry_stayed) {
                order.emplace_back("6000", before); // the core could not keep the conn
            }
            expect_in_step(order);
            // Every peer is still known, the failed one is accepted now, and the next new peer
            // brings the table that could not be had.
            for (std::uint32_t id = 0; id < before; ++id)
                EXPECT_EQ(knock(client, id).conn, nullptr) << n << " " << id;
            if (!conn) {
                answer retry = knock(client, before);
                EXPECT_NE(retry.conn, nullptr) << n;
                conns.push_back(retry.conn);
                if (!entry_stayed)
                    order.emplace_back("6000", before);
            }
            answer next = knock(client, before + 1);
            EXPECT_NE(next.conn, nullptr) << n;
            conns.push_back(next.conn);
            order.emplace_back("6000", before + 1);
            expect_in_step(order);
            EXPECT_NE(state(listener_)->index.buckets, nullptr);
            EXPECT_GT(state(listener_)->index.bucket_count, before);
            for (zanvo_conn *c : conns) {
                if (c)
                    zanvo_closeconn(c);
            }
            zanvo_closeconn(listener_);
            zanvo_closechannel(client);
            EXPECT_EQ(mem_test::live_blocks(), blocks_at_start) << n;
            return reached;
        });
        EXPECT_GE(failed, 8) << before;
        EXPECT_EQ(accepted_without_table, 1) << before;
    }
    listener_ = nullptr;
}

} // namespace
} // namespace zanvo::test
