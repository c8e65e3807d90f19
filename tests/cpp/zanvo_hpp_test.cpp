// zanvo.hpp over Local Host: owners that close what they own, moves that hand ownership over,
// sends and receives of every form, and nothing left allocated once the owners are gone.
#include "zanvo.hpp"

#include "header_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace zanvo {
namespace {

// A listener on port, a client connected to it, and the conn the listener made for the client.
struct conn_pair {
    // Members are destroyed in reverse order, so accepted closes first, then client, and listener
    // last.
    conn listener, client, accepted;
};

// The expectations here do not stop the function, because it returns a value and gtest's ASSERT
// macros need a void one. After a failed step the caller still gets the pair, and its own checks
// fail in turn.
conn_pair connect_pair(const char *port) {
    // The listener binds the port before the client opens without a binding; accepted starts as an
    // empty conn, to be filled by move assignment.
    conn_pair pair{conn::open(driver::local_host, port), conn::open(driver::local_host), conn()};
    EXPECT_TRUE(pair.listener.listen());
    EXPECT_TRUE(pair.client.connect(port));
    // The accept has to follow the connect, whose request it answers, and the client counts as
    // connected only in the check after it.
    pair.accepted = pair.listener.accept();
    EXPECT_TRUE(pair.accepted);
    EXPECT_EQ(pair.client.poll_connect(), connect_status::connected);
    return pair;
}

// Pumps the sender and receives on the receiver until a message arrives or 5 s pass (the first
// second of the library clock holds reliable traffic back).
template <typename Buffer> received await_message(conn &sender, conn &receiver, Buffer &buffer) {
    // steady_clock keeps the limit at 5 s even if the system time is changed meanwhile.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        sender.pump();
        received got = receiver.receive(buffer);
        // Only "nothing" keeps the loop going, so an error comes back at once like a message.
        // After a timeout the result is still "nothing", which tests false in the caller's
        // ASSERT_TRUE.
        if (!got.nothing() || std::chrono::steady_clock::now() > give_up)
            return got;
    }
}

// Ownership passes from first to second, and the C calls in between show from outside whether the
// library is up.
TEST_F(CppHeaderTest, LibraryOwnerShutsDownOnceAndMovesHandItOver) {
    library first;
    ASSERT_TRUE(first);
    EXPECT_TRUE(first.init_driver(driver::local_host));
    {
        // The inner block ends second's life before the next check, so its destructor is what
        // shuts the library down.
        library second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_TRUE(second);
        EXPECT_FALSE(first.init_driver(driver::local_host)) << "a moved-from owner calls nothing";
    }
    // A shutdown that does its work returns 0; the 1 here means there was nothing left to shut
    // down.
    EXPECT_EQ(zanvo_shutdown(), 1) << "the owner moved to shut the library down";
    ASSERT_EQ(zanvo_init(), 0);
    // first is empty after the move, so the assignment has nothing of its own to release. The
    // temporary must give up its ownership, or its destructor would shut the library down and
    // first.shutdown() below would return false.
    first = library();
    EXPECT_TRUE(first) << "the library made anew";
    EXPECT_TRUE(first.shutdown());
    EXPECT_FALSE(first.shutdown()) << "only once";
}

TEST_F(CppHeaderTest, ChannelsCloseWhatTheyOwnAndMovesHandItOver) {
    library lib;
    ASSERT_TRUE(lib.init_driver(driver::local_host));
    channel a = channel::open(driver::local_host, "30");
    ASSERT_TRUE(a);
    EXPECT_EQ(a.local_address(), "30");
    // The plain pointer lets the test ask the C library about the channel after its owner has let
    // go of it.
    zanvo_channel *raw = a.get();
    channel b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), raw);
    // The new channel is opened before b closes the old one, so it cannot land at the address in
    // raw. Otherwise the close of raw below could hit the new channel and return 0 instead of 1.
    b = channel::open(driver::local_host, std::string("31"));
    EXPECT_EQ(zanvo_closechannel(raw), 1) << "the assignment closed the channel b held";
    EXPECT_EQ(b.local_address(), "31");
    // Closing empties the owner, so the second close finds nothing and returns false.
    EXPECT_TRUE(b.close());
    EXPECT_FALSE(b);
    EXPECT_FALSE(b.close());
    EXPECT_FALSE(channel::open(driver::local_host, "x"))
        << "a refused binding gives an empty owner";
}

// One channel queues five datagrams and the other reads them back in the same order, with lengths
// 7, 3, 4, 4 and 0.
TEST_F(CppHeaderTest, ChannelSendsAndReceivesEveryForm) {
    library lib;
    ASSERT_TRUE(lib.init_driver(driver::local_host));
    // Neither channel names a binding, so both get automatic numbers and the target has to be read
    // back from the receiver.
    channel from = channel::open(driver::local_host);
    channel to = channel::open(driver::local_host);
    ASSERT_TRUE(from.assign_target(std::string(to.local_address())));
    EXPECT_FALSE(to.waiting());

    // The zero bytes inside bytes and chars show that the length comes from the container and not
    // from the first zero.
    const std::vector<std::byte> bytes{std::byte{1}, std::byte{0}, std::byte{2}};
    const std::array<char, 4> chars{'a', 'b', '\0', 'd'};
    const std::string text = "text";
    EXPECT_TRUE(from.send("literal")) << "a text literal goes without its terminator";
    EXPECT_TRUE(from.send(bytes));
    EXPECT_TRUE(from.send(chars)) << "a char array that is no text goes whole";
    EXPECT_TRUE(from.send(text));
    EXPECT_TRUE(from.send(std::string_view()));
    // text holds only 4 characters, so the length must be refused before any byte is read; nothing
    // is queued for it.
    EXPECT_FALSE(from.send(text.data(), local_host_max_message + 5)) << "longer than a datagram";

    std::array<unsigned char, 16> buffer{};
    address_text sender{};
    std::string sender_text;
    EXPECT_TRUE(to.waiting());
    received got = to.receive(buffer, sender);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(buffer.data()), got.size()), "literal");
    EXPECT_EQ(std::string_view(sender.data()), from.local_address());
    got = to.receive(buffer, sender_text);
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_EQ(sender_text, from.local_address());
    EXPECT_EQ(to.receive(buffer).size(), chars.size());
    // "text" is cut to "te" and its other two bytes are lost: the next receive already returns the
    // empty datagram.
    std::vector<char> small(2);
    got = to.receive(small);
    EXPECT_EQ(got.size(), 2u) << "Local Host copies what fits";
    EXPECT_EQ(std::string(small.begin(), small.end()), "te");
    // A result of size 0 still tests true, and only nothing() tells an empty queue from an empty
    // datagram.
    got = to.receive(buffer.data(), buffer.size());
    EXPECT_TRUE(got) << "an empty datagram is data";
    EXPECT_EQ(got.size(), 0u);
    got = to.receive(buffer);
    EXPECT_TRUE(got.nothing());
    EXPECT_FALSE(got);
}

// Follows reliable messages both ways over one pair: size limits, a buffer that is too small,
// acknowledgements, and an accepted conn that is moved.
TEST_F(CppHeaderTest, ConnsDeliverInOrderAndOwnTheirAcceptedConns) {
    library lib;
    ASSERT_TRUE(lib.init_driver(driver::local_host));
    conn_pair pair = connect_pair("40");
    EXPECT_TRUE(pair.client.connected());
    EXPECT_FALSE(pair.accepted.peer().empty());
    EXPECT_NE(pair.client.peer(), "40") << "the client talks to the listener's fresh channel";
    EXPECT_FALSE(pair.listener.connected());

    std::array<char, local_host_max_message> big{};
    big.fill('z');
    EXPECT_TRUE(pair.client.send("one"));
    EXPECT_TRUE(pair.client.send(big));
    // big itself has the largest size that is taken; one byte more is refused, and so is an empty
    // message, which a channel would send. Neither counts in stats().out, which stays at 2.
    EXPECT_FALSE(pair.client.send(big.data(), big.size() + 1)) << "past the conn's limit";
    EXPECT_FALSE(pair.client.send(std::string_view())) << "an empty message";
    EXPECT_EQ(pair.client.stats().out, 2);

    // Eight bytes hold "one" and "back" but not big, which forces the error below.
    std::array<char, 8> buffer{};
    received got = await_message(pair.client, pair.accepted, buffer);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string_view(buffer.data(), got.size()), "one");
    // Unlike a channel, a conn does not cut a message to fit: it reports an error and keeps the
    // message, and next_size() tells how large a buffer to bring.
    got = await_message(pair.client, pair.accepted, buffer);
    EXPECT_TRUE(got.error()) << "the next message is longer than the buffer";
    EXPECT_EQ(pair.accepted.next_size(), big.size()) << "and it stays";
    std::vector<unsigned char> large(big.size());
    got = pair.accepted.receive(large);
    EXPECT_EQ(got.size(), big.size());
    EXPECT_TRUE(pair.accepted.receive(large).nothing());

    // The acknowledgements free the client's window; an accepted conn answers like any conn.
    EXPECT_TRUE(pair.accepted.send(std::string("back")));
    // The roles are swapped here, so the client is now the receiver. By the time "back" is read,
    // both of its own messages are acknowledged and out falls from 2 to 0.
    got = await_message(pair.accepted, pair.client, buffer);
    EXPECT_EQ(std::string_view(buffer.data(), got.size()), "back");
    EXPECT_EQ(pair.client.stats().out, 0);

    conn moved(std::move(pair.accepted));
    EXPECT_FALSE(pair.accepted.skip()) << "a moved-from conn calls nothing";
    EXPECT_TRUE(pair.client.send("skipped"));
    // The conn moved to works: the message becomes ready on it and is skipped unread.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls next_size() instead of calling receive, which would take the message and leave nothing
    // to skip.
    while (moved.next_size() == 0 && std::chrono::steady_clock::now() < give_up)
        pair.client.pump();
    EXPECT_EQ(moved.next_size(), std::string_view("skipped").size());
    EXPECT_TRUE(moved.skip());
    EXPECT_EQ(moved.next_size(), 0u);
    EXPECT_TRUE(moved.receive(buffer).nothing());
    EXPECT_TRUE(moved.close());
}

TEST_F(CppHeaderTest, ConnsLeftOpenAreClosedByTheirOwners) {
    library lib;
    ASSERT_TRUE(lib.init_driver(driver::local_host));
    // pair is declared after lib and therefore destroyed before it. Both messages sent below are
    // still unread then, so closing the conns has to release them too.
    conn_pair pair = connect_pair("50");
    EXPECT_TRUE(pair.client.send("held"));
    EXPECT_TRUE(pair.accepted.send("held too"));
    EXPECT_FALSE(pair.listener.accept()) << "no second client";
    // Everything goes with the owners, before the library owner shuts down (TearDown checks).
}

// A conn of this driver opens, but listening, connecting, sending and receiving all fail. The
// receive gives an error rather than "nothing", while stats() still works and counts zero.
TEST_F(CppHeaderTest, NoNetworkConnsFailEveryReliableCall) {
    library lib;
    ASSERT_TRUE(lib.init_driver(driver::no_network));
    conn none = conn::open(driver::no_network);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none.listen());
    EXPECT_EQ(none.connect_wait("1", 0), connect_status::failed) << "refused before any wait";
    EXPECT_FALSE(none.send("x"));
    std::array<char, 4> buffer{};
    EXPECT_TRUE(none.receive(buffer).error());
    conn_counts counts = none.stats();
    EXPECT_EQ(counts.in, 0);
    EXPECT_EQ(counts.out, 0);
}

} // namespace
} // namespace zanvo
