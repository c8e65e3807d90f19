// Receives and queries on idle UDP channels are answered from a readiness snapshot once the driver
// has many channels open. What a host can see stays what a plain non-blocking receive shows, but
// for a delay of under 5 ms on datagrams that reach a channel from outside this library: each
// rule below has its case.
#include "drivers/udp/readiness_snapshot.h"
#include "drivers/udp/receive_rules.h"
#include "platform/platform.h"
#include "platform/readiness.h"
#include "readiness_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace zanvo::test {
namespace {

using namespace platform;

// A receive whose datagram, if any, is not looked at.
void idle_receive(zanvo_channel *channel) {
    char buffer[16];
    zanvo_receive(channel, buffer, sizeof buffer, nullptr);
}

// Shows whether receives on b are answered from a snapshot: a datagram from outside, taken by the
// system after a fresh snapshot saw b empty, is not seen by the next receive on b. Gives the
// number of rounds (of at most 50) in which that happened, stopping at the first; every datagram
// must still come at the second receive. Each round is a trial of its own: it begins by letting the
// last snapshot age past its trust and the pause after it (3 times its length, which reaches 2 ms
// under memcheck on a loaded machine), so that its first receive, on c, takes a new one. With a
// sender, the library sends b a datagram before that, whose mark the new snapshot must end.
int rounds_answered_from_snapshot(zanvo_channel *b, zanvo_channel *c,
                                  zanvo_channel *sender = nullptr) {
    outsider stranger;
    for (int round = 0; round < 50; ++round) {
        if (sender) {
            EXPECT_EQ(zanvo_send(sender, "earlier", 7), 0);
            EXPECT_EQ(receive_text(b), "earlier");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(receive_text(c), "<nothing>");
        EXPECT_EQ(receive_text(b), "<nothing>");
        EXPECT_EQ(receive_text(c), "<nothing>");
        stranger.send(b, "late");
        std::string first = receive_text(b);
        if (first == "<nothing>") {
            EXPECT_EQ(receive_text(b), "late"); // the same channel again: the system is asked
            return 1;
        }
        EXPECT_EQ(first, "late");
    }
    return 0;
}

class Readiness : public UdpTest {
  protected:
    // The fixture's three channels join the readiness set at their first receive, the driver
    // having channels enough open.
    void SetUp() override {
        UdpTest::SetUp();
        ASSERT_TRUE(snapshot_in_use());
        fillers_ = open_idle_channels(snapshot_channels_least);
        ASSERT_EQ(fillers_.size(), static_cast<std::size_t>(snapshot_channels_least));
        a_ = open_loopback();
        b_ = open_loopback();
        c_ = open_loopback();
        ASSERT_TRUE(a_ && b_ && c_);
        ASSERT_EQ(zanvo_assigntarget(a_, zanvo_getlocaladdress(b_)), 0);
        for (zanvo_channel *channel : {a_, b_, c_})
            ASSERT_EQ(receive_text(channel), "<nothing>");
    }

    // Leaves the target (b unless given) seen empty by a fresh snapshot, and c the channel last
    // asked.
    void settle(zanvo_channel *target = nullptr) {
        ASSERT_EQ(receive_text(c_), "<nothing>");
        ASSERT_EQ(receive_text(target ? target : b_), "<nothing>");
        ASSERT_EQ(receive_text(c_), "<nothing>");
    }

    std::vector<zanvo_channel *> fillers_; // open and never asked
    zanvo_channel *a_ = nullptr;           // sends to b
    zanvo_channel *b_ = nullptr;
    zanvo_channel *c_ = nullptr; // idle
};

using ReadinessThreshold = UdpTest;

// With few channels open every receive asks the system; once the driver has channels enough, a
// channel opened before is watched from its next receive on.
TEST_F(ReadinessThreshold, ChannelsAreWatchedOnlyOnceTheDriverHasManyOpen) {
    ASSERT_TRUE(snapshot_in_use());
    zanvo_channel *b = open_loopback();
    zanvo_channel *c = open_loopback();
    ASSERT_TRUE(b && c);
    EXPECT_EQ(rounds_answered_from_snapshot(b, c), 0) << "a snapshot answered with 2 channels open";
    std::vector<zanvo_channel *> more = open_idle_channels(snapshot_channels_least - 2);
    ASSERT_EQ(more.size(), static_cast<std::size_t>(snapshot_channels_least - 2));
    EXPECT_EQ(receive_text(b), "<nothing>"); // b and c join the set here
    EXPECT_EQ(receive_text(c), "<nothing>");
    EXPECT_EQ(rounds_answered_from_snapshot(b, c), 1)
        << "no snapshot answered with " << snapshot_channels_least << " channels open";
    for (zanvo_channel *channel : more)
        EXPECT_EQ(zanvo_closechannel(channel), 0);
    EXPECT_EQ(zanvo_closechannel(b), 0);
    EXPECT_EQ(zanvo_closechannel(c), 0);
}

// Shows that the snapshot is consulted at all: a datagram from outside, taken by the system after
// the snapshot, is not seen by a receive on its channel within the snapshot's life. The same holds
// for a channel that the library sent to before that snapshot: the send's mark ends with it.
TEST_F(Readiness, AnOutsidersDatagramMayWaitForTheNextSnapshot) {
    EXPECT_EQ(rounds_answered_from_snapshot(b_, c_), 1) << "every receive went to the system";
    EXPECT_EQ(rounds_answered_from_snapshot(b_, c_, a_), 1)
        << "every receive went to the system after the library had sent to the channel";
}

// What the library sent, on any channel, is taken by the next receive on its target, whatever
// else was asked in between: on a channel bound to 127.0.0.1, and on one opened without a binding
// (any address, a port the system picked), whose port the send gives as 127.0.0.1's.
TEST_F(Readiness, ADatagramTheLibrarySentIsTakenByTheNextReceive) {
    zanvo_channel *unbound = zanvo_openchannel(ZANVO_DRIVER_UDP, nullptr);
    ASSERT_NE(unbound, nullptr);
    ASSERT_EQ(receive_text(unbound), "<nothing>");
    const struct {
        const char *between;
        void (*act)(zanvo_channel *idle);
    } cases[] = {
        {"nothing", [](zanvo_channel *) {}},
        {"a receive on another channel",
         [](zanvo_channel *idle) { EXPECT_EQ(receive_text(idle), "<nothing>"); }},
        {"a query on another channel",
         [](zanvo_channel *idle) { EXPECT_EQ(zanvo_query(idle), 0); }},
    };
    int number = 0;
    for (zanvo_channel *target : {b_, unbound}) {
        std::string address = loopback(port_of(zanvo_getlocaladdress(target)));
        ASSERT_EQ(zanvo_assigntarget(a_, address.c_str()), 0);
        for (const auto &c : cases) {
            for (bool by_query : {false, true}) {
                settle(target);
                std::string text = "message " + std::to_string(++number);
                ASSERT_EQ(zanvo_send(a_, text.data(), static_cast<std::int32_t>(text.size())), 0);
                c.act(c_);
                if (by_query) {
                    EXPECT_EQ(zanvo_query(target), 1) << address << ", " << c.between;
                }
                EXPECT_EQ(receive_text(target), text)
                    << address << ", " << c.between << (by_query ? ", queried" : "");
            }
        }
    }
    EXPECT_EQ(zanvo_closechannel(unbound), 0);
}

// Two datagrams from outside waiting together: the receive that takes the first leaves the channel
// counted as possibly holding more, so the next receive on it takes the second, with other
// channels asked in between (and a query on it says so).
TEST_F(Readiness, ASecondDatagramWaitingBehindTheFirstIsTakenNext) {
    outsider stranger;
    for (int round = 0; round < 20; ++round) {
        for (bool by_query : {false, true}) {
            settle();
            stranger.send(b_, "first");
            stranger.send(b_, "second");
            std::string got = receive_text(b_); // the snapshot may answer: it saw b empty
            if (got == "<nothing>")
                got = receive_text(b_); // the same channel after nothing: the system
            EXPECT_EQ(got, "first") << "round " << round;
            EXPECT_EQ(receive_text(c_), "<nothing>");
            if (by_query) {
                EXPECT_EQ(zanvo_query(b_), 1) << "round " << round;
                EXPECT_EQ(receive_text(c_), "<nothing>");
            }
            EXPECT_EQ(receive_text(b_), "second")
                << "round " << round << (by_query ? ", queried" : "");
        }
    }
}

// The second of two receives on one channel sees what the system has: a host polling one channel
// in a loop is never slowed.
TEST_F(Readiness, ReceivesOnOneChannelInARowAskTheSystem) {
    outsider stranger;
    for (int round = 0; round < 20; ++round) {
        settle();
        EXPECT_EQ(receive_text(b_), "<nothing>");
        stranger.send(b_, "now " + std::to_string(round));
        EXPECT_EQ(receive_text(b_), "now " + std::to_string(round));
        settle();
        EXPECT_EQ(zanvo_query(b_), 0);
        stranger.send(b_, "queried");
        EXPECT_EQ(zanvo_query(b_), 1);
        EXPECT_EQ(receive_text(b_), "queried");
    }
}

// A datagram that has waited 5 ms is taken by the next receive on its channel, whatever came
// between, the snapshot's own refresh included.
TEST_F(Readiness, ADatagramThatWaitedFiveMillisecondsIsAlwaysTaken) {
    outsider stranger;
    for (int round = 0; round < 20; ++round) {
        settle();
        stranger.send(b_, "waited");
        auto sent = std::chrono::steady_clock::now();
        // Keep asking other channels all the while, as a server's tick would.
        while (std::chrono::steady_clock::now() - sent <= std::chrono::microseconds(5100)) {
            idle_receive(c_);
            idle_receive(a_);
        }
        EXPECT_EQ(receive_text(b_), "waited") << "round " << round;
        settle();
        stranger.send(b_, "slept");
        std::this_thread::sleep_for(std::chrono::microseconds(5100));
        EXPECT_EQ(zanvo_query(b_), 1) << "round " << round;
        EXPECT_EQ(receive_text(b_), "slept");
    }
}

// Order, bytes, sender text, the largest datagram and truncation as before, through receives
// that each follow one on another channel.
TEST_F(Readiness, OrderBytesSenderAndTruncationAreKept) {
    const std::int32_t lengths[] = {1, 0, 300, 65507, 70, 65507, 2};
    const std::int32_t maximum = 65507;
    std::vector<unsigned char> data(65508), buffer(65508);
    outsider stranger;
    settle();
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(std::size(lengths)); ++i) {
        for (std::int32_t j = 0; j < lengths[i]; ++j)
            data[static_cast<std::size_t>(j)] = static_cast<unsigned char>(i * 31 + j);
        ASSERT_EQ(zanvo_send(a_, data.data(), lengths[i]), 0);
    }
    ASSERT_EQ(zanvo_send(a_, data.data(), 65508), 1);
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(std::size(lengths)); ++i) {
        EXPECT_EQ(receive_text(c_), "<nothing>");
        char sender[128] = "";
        // The 70-byte datagram meets a 69-byte buffer: reported as -1 and dropped.
        std::int32_t room = lengths[i] == 70 ? 69 : maximum;
        std::int32_t got = zanvo_receive(b_, buffer.data(), room, sender);
        if (lengths[i] == 70) {
            EXPECT_EQ(got, -1);
            continue;
        }
        ASSERT_EQ(got, lengths[i]) << "datagram " << i;
        EXPECT_STREQ(sender, zanvo_getlocaladdress(a_));
        for (std::int32_t j = 0; j < got; ++j)
            ASSERT_EQ(buffer[static_cast<std::size_t>(j)], static_cast<unsigned char>(i * 31 + j));
    }
    EXPECT_EQ(receive_text(c_), "<nothing>");
    EXPECT_EQ(receive_text(b_), "<nothing>");
}

// A channel opened after the last snapshot was not in it: its first receive asks the system.
TEST_F(Readiness, AChannelOpenedAfterTheSnapshotIsAskedDirectly) {
    outsider stranger;
    for (int round = 0; round < 20; ++round) {
        settle();
        zanvo_channel *fresh = open_loopback();
        ASSERT_NE(fresh, nullptr);
        stranger.send(fresh, "first");
        EXPECT_EQ(receive_text(fresh), "first");
        EXPECT_EQ(zanvo_closechannel(fresh), 0);
    }
}

// A channel's first receive adds its socket to the set, which grows at its first watch and at
// every 64 more, each growth allocating more than one block. Where any allocation of that growth
// fails, the receive still asks the system and gives the right answer, nothing is left allocated,
// and the next receive tries the watch again; each allocation is failed in turn.
TEST_F(Readiness, AReceiveWhoseWatchFindsNoRoomAsksTheSystem) {
    outsider stranger;
    std::vector<zanvo_channel *> fresh(130);
    for (zanvo_channel *&channel : fresh) {
        channel = open_loopback();
        ASSERT_NE(channel, nullptr);
    }
    std::vector<zanvo_channel *> short_of_room;
    std::int64_t most_failed = 0;
    for (zanvo_channel *channel : fresh) {
        std::int64_t failed = for_each_failing_allocation([&](std::int64_t n) {
            stranger.send(channel, "first");
            std::int64_t before = mem_test::live_blocks();
            arm_failure(n);
            std::string got = receive_text(channel);
            bool reached = disarm_failure(n);
            EXPECT_EQ(got, "first") << "allocation " << n;
            if (reached) {
                EXPECT_EQ(mem_test::live_blocks(), before) << "allocation " << n;
            }
            return reached;
        });
        if (failed > 0)
            short_of_room.push_back(channel);
        most_failed = std::max(most_failed, failed);
        stranger.send(channel, "second");
        EXPECT_EQ(receive_text(c_), "<nothing>");
        EXPECT_EQ(receive_text(channel), "second");
    }
    // The fixture's three joined first: 3 + 130 watches pass the set's sizes 64 and 128, and a
    // growth allocates at least two blocks.
    EXPECT_GE(short_of_room.size(), 2u);
    EXPECT_GE(most_failed, 2);
    // The receive after the failures watched them after all: the snapshot answers for them.
    for (zanvo_channel *channel : short_of_room)
        EXPECT_EQ(rounds_answered_from_snapshot(channel, c_), 1);
    for (zanvo_channel *channel : fresh)
        EXPECT_EQ(zanvo_closechannel(channel), 0);
}

// Without a readiness set (the system gave no descriptor for it) every receive asks the system.
TEST_F(Readiness, WithoutASetEveryReceiveAsksTheSystem) {
    ASSERT_EQ(zanvo_shutdown(), 0);
    ASSERT_EQ(zanvo_init(), 0);
    ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_UDP), 1);
    ASSERT_TRUE(snapshot_in_use());
    // Shut the set out by hand, as a failed creation leaves the driver.
    snapshot_close();
    ASSERT_FALSE(snapshot_in_use());
    zanvo_channel *x = open_loopback();
    zanvo_channel *y = open_loopback();
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    outsider stranger;
    for (int round = 0; round < 20; ++round) {
        EXPECT_EQ(receive_text(x), "<nothing>");
        EXPECT_EQ(receive_text(y), "<nothing>");
        stranger.send(x, "plain");
        EXPECT_EQ(receive_text(y), "<nothing>");
        EXPECT_EQ(receive_text(x), "plain");
    }
    EXPECT_EQ(zanvo_closechannel(x), 0);
    EXPECT_EQ(zanvo_closechannel(y), 0);
}

// Rules 1 to 3 for one earlier test: its age by the monotonic clock (a negative one, as after a
// clock that stepped back, is too old), a send to the port since, and the thread's previous answer.
TEST(ReceiveRules, AnEarlierTestStandsOnlyWhileYoungUnsentAndNotAskedAgainAfterNothing) {
    int channel = 0, other = 0;
    const struct {
        const char *what;
        std::int64_t age_ns;
        bool sent;
        const void *previous_empty;
        verdict expected;
    } cases[] = {
        {"young", 1000000, false, &other, verdict::stands},
        {"just begun", 0, false, nullptr, verdict::stands},
        {"4.6 ms old", 4600000, false, &other, verdict::too_old},
        {"dated 1 ms ahead", -1000000, false, &other, verdict::too_old},
        {"dated minutes ahead", -300000000000, false, &other, verdict::too_old},
        {"dated long ago", INT64_MAX / 2, false, &other, verdict::too_old},
        {"sent to since", 1000000, true, &other, verdict::ask_system},
        {"the same channel found nothing last", 1000000, false, &channel, verdict::ask_system},
    };
    for (const auto &c : cases) {
        note_answer(c.previous_empty, c.previous_empty == nullptr);
        EXPECT_EQ(judge_earlier_test(&channel, monotonic_ns() - c.age_ns, c.sent), c.expected)
            << c.what;
    }
    note_answer(&channel, true); // found something: the next ask may be answered
    EXPECT_EQ(judge_earlier_test(&channel, monotonic_ns(), false), verdict::stands);
}

// The platform's set: what it reports, what it refuses, and that it grows and shrinks.
TEST_F(Readiness, TheSetReportsReadySocketsAndRefusesWhatItCannotWatch) {
    readiness_set *set = readiness_open();
    ASSERT_NE(set, nullptr);
    readiness_watch bad{no_socket, nullptr, 0};
    EXPECT_EQ(readiness_add(set, &bad), watch_result::refused);
    std::vector<zanvo_channel *> channels(130);
    std::vector<readiness_watch> watches(channels.size());
    for (std::size_t i = 0; i < channels.size(); ++i) {
        channels[i] = open_loopback();
        ASSERT_NE(channels[i], nullptr);
        watches[i] = {socket_of(channels[i]), &watches[i], 0};
        ASSERT_EQ(readiness_add(set, &watches[i]), watch_result::added);
    }
    readiness_watch *const *ready = nullptr;
    EXPECT_EQ(readiness_poll(set, &ready), 0);
    outsider stranger;
    for (std::size_t i : {0u, 64u, 129u})
        stranger.send(channels[i], "x");
    readiness_remove(set, &watches[64]);
    ASSERT_EQ(readiness_poll(set, &ready), 2);
    std::vector<void *> owners{ready[0]->owner, ready[1]->owner};
    EXPECT_NE(std::find(owners.begin(), owners.end(), &watches[0]), owners.end());
    EXPECT_NE(std::find(owners.begin(), owners.end(), &watches[129]), owners.end());
    for (std::size_t i = 0; i < watches.size(); ++i) {
        if (i != 64)
            readiness_remove(set, &watches[i]);
    }
    EXPECT_EQ(readiness_poll(set, &ready), 0);
    readiness_close(set);
}

} // namespace
} // namespace zanvo::test
