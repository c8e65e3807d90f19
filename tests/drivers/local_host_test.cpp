/*
 * Exercises the Local Host driver through the library's C calls, with sender and receiver in one
 * process, so a datagram can be read as soon as it is sent. A port is a plain number, and channels
 * bound to the same number share one queue of datagrams. The fixture initialises the driver before
 * each test, since no channel opens without it, and its helpers turn strings into datagrams and
 * back. The tests cover binding and numbering, delivery and dropping, the limits on size and queue
 * length, and opens that run out of memory.
 */
#include "channels/channels.h"
#include "drivers/local_host/local_host.h"
#include "support/library_fixture.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace zanvo {
namespace {

class LocalHostTest : public test::LibraryTest {
  protected:
    // The base set-up has to come first, as the driver is initialised on a running library. A
    // failed assertion here keeps the test body from running.
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 1);
    }

    // A null binding asks for an automatic number, while an empty one means port 0. A failed open
    // is recorded but null is still returned, so the target is assigned only to a real channel.
    zanvo_channel *open(const char *binding, const char *target = nullptr) {
        zanvo_channel *channel = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, binding);
        EXPECT_NE(channel, nullptr) << (binding ? binding : "(null)");
        if (channel && target) {
            EXPECT_EQ(zanvo_assigntarget(channel, target), 0);
        }
        return channel;
    }

    // The local address is the port in plain decimal, so atoi reads it back unchanged.
    static std::int32_t port_of(zanvo_channel *channel) {
        return std::atoi(zanvo_getlocaladdress(channel));
    }

    // Sends one datagram whose bytes are the text.
    static std::int32_t send_text(zanvo_channel *channel, const std::string &text) {
        // The length is passed along, so an empty string goes out as a datagram of no bytes.
        return zanvo_send(channel, text.data(), static_cast<std::int32_t>(text.size()));
    }

    // Receives one datagram as text; "<none>" when nothing waits.
    static std::string receive_text(zanvo_channel *channel, std::string *sender = nullptr,
                                    std::int32_t maximum = 600) {
        // The largest datagram is 512 bytes, so the default maximum never cuts one. A maximum
        // above 600 would let the driver write past this buffer.
        std::vector<char> buffer(600);
        // Sixteen bytes are enough for the ten digits of the highest port, 2147483647, and the
        // terminator.
        char from[16] = "";
        std::int32_t n = zanvo_receive(channel, buffer.data(), maximum, sender ? from : nullptr);
        if (n < 0)
            return "<none>";
        if (sender)
            *sender = from;
        return std::string(buffer.data(), static_cast<std::size_t>(n));
    }
};

TEST_F(LocalHostTest, BindingTexts) {
    // The leading colon is passed over and reading stops at the x, which leaves 12.
    zanvo_channel *explicit_port = open(":12x");
    EXPECT_STREQ(zanvo_getlocaladdress(explicit_port), "12");
    // These have no digit where the number should start, except the last, which is one more than a
    // 32-bit signed integer holds.
    for (const char *refused : {":", "abc", " 5", "-5", "2147483648"})
        EXPECT_EQ(zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, refused), nullptr) << refused;
    // The refused opens must leave no channel behind, so only the first one counts.
    EXPECT_EQ(channel_count(), 1);
}

TEST_F(LocalHostTest, PortZeroIsReachedByEmptyZeroAndColonZero) {
    zanvo_channel *zero = open("");
    EXPECT_STREQ(zanvo_getlocaladdress(zero), "0");
    zanvo_channel *also_zero = open(":0");
    zanvo_channel *sender = open(nullptr);
    EXPECT_NE(port_of(sender), 0) << "auto-numbering never gives 0";
    for (const char *target : {"", "0", ":0"}) {
        ASSERT_EQ(zanvo_assigntarget(sender, target), 0);
        // Each datagram carries its own target text, which shows below that all three spellings
        // reached the same port.
        ASSERT_EQ(send_text(sender, target), 0);
    }
    // Both channels on 0 share one queue.
    EXPECT_EQ(receive_text(zero), "");
    EXPECT_EQ(receive_text(also_zero), "0");
    EXPECT_EQ(receive_text(zero), ":0");
    EXPECT_EQ(receive_text(also_zero), "<none>");
}

// The counter carries on from earlier tests in the same program, so the numbers are compared
// relative to the first: if that is 5, then 6 is taken by hand and the next must be 7.
TEST_F(LocalHostTest, AutoNumbersSkipTakenPorts) {
    zanvo_channel *first = open(nullptr);
    std::int32_t n = port_of(first);
    open(std::to_string(n + 1).c_str());
    zanvo_channel *next = open(nullptr);
    EXPECT_EQ(port_of(next), n + 2);
}

TEST_F(LocalHostTest, SharedQueueOutlivesOneOfItsChannels) {
    zanvo_channel *a = open("40");
    zanvo_channel *b = open("40");
    zanvo_channel *sender = open(nullptr, "40");
    send_text(sender, "one");
    send_text(sender, "two");
    send_text(sender, "three");
    EXPECT_EQ(receive_text(b), "one");
    // Two datagrams still wait, yet the answer is 1: the query tells whether there is something to
    // read, not how much.
    EXPECT_EQ(zanvo_query(a), 1);
    // Closing b gives up only its share of the queue; a still finds the rest in order.
    EXPECT_EQ(zanvo_closechannel(b), 0);
    EXPECT_EQ(receive_text(a), "two");
    EXPECT_EQ(receive_text(a), "three");
}

// The sender's address comes back as its bare number, so the channel bound to ":13" shows up as
// "13".
TEST_F(LocalHostTest, SenderTextOrderAndSelfTarget) {
    zanvo_channel *target = open("50");
    zanvo_channel *twelve = open("12", "50");
    zanvo_channel *thirteen = open(":13", "50");
    send_text(twelve, "a");
    send_text(thirteen, "b");
    send_text(twelve, "c");
    std::string from;
    EXPECT_EQ(receive_text(target, &from), "a");
    EXPECT_EQ(from, "12");
    EXPECT_EQ(receive_text(target, &from), "b");
    EXPECT_EQ(from, "13");
    EXPECT_EQ(receive_text(target, &from), "c");
    EXPECT_EQ(from, "12");

    // A channel may target its own port, and the datagram then joins the queue it reads from.
    ASSERT_EQ(zanvo_assigntarget(target, "50"), 0);
    send_text(target, "me");
    EXPECT_EQ(receive_text(target, &from), "me");
    EXPECT_EQ(from, "50");
}

TEST_F(LocalHostTest, DatagramsWithoutAReceiverAreDropped) {
    zanvo_channel *sender = open(nullptr);
    // Sending succeeds with 0 even though the datagram goes nowhere, so the result says nothing
    // about delivery.
    EXPECT_EQ(send_text(sender, "no target yet"), 0);
    ASSERT_EQ(zanvo_assigntarget(sender, "60"), 0);
    EXPECT_EQ(send_text(sender, "nobody on 60"), 0);
    zanvo_channel *late = open("60");
    EXPECT_EQ(receive_text(late), "<none>") << "not kept for a later binding";
    EXPECT_EQ(zanvo_query(late), 0);
}

TEST_F(LocalHostTest, RefusedTargetKeepsThePreviousOne) {
    zanvo_channel *receiver = open("61");
    zanvo_channel *sender = open(nullptr, "61");
    EXPECT_EQ(zanvo_assigntarget(sender, "abc"), -1);
    send_text(sender, "still to 61");
    EXPECT_EQ(receive_text(receiver), "still to 61");
}

TEST_F(LocalHostTest, RingHoldsSixteen) {
    zanvo_channel *receiver = open("70");
    zanvo_channel *sender = open(nullptr, "70");
    // Sends "0" to "16". The queue is full after "15", so "16" is dropped although its send also
    // returns 0.
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(send_text(sender, std::to_string(i)), 0);
    EXPECT_EQ(receive_text(receiver), "0");
    // Reading "0" has freed one slot, which this datagram takes behind "15".
    send_text(sender, "after");
    for (int i = 1; i < 16; ++i)
        EXPECT_EQ(receive_text(receiver), std::to_string(i));
    EXPECT_EQ(receive_text(receiver), "after") << "the seventeenth was dropped";
    EXPECT_EQ(receive_text(receiver), "<none>");
}

TEST_F(LocalHostTest, SizesAndTruncation) {
    zanvo_channel *receiver = open("80");
    zanvo_channel *sender = open(nullptr, "80");
    std::string biggest(512, 'x');
    EXPECT_EQ(send_text(sender, biggest), 0);
    // At 513 bytes the datagram is refused, not cut, and nothing is queued for it or for the
    // negative length.
    EXPECT_EQ(send_text(sender, biggest + "y"), -1);
    EXPECT_EQ(zanvo_send(sender, "z", -1), -1) << "negative length";
    EXPECT_EQ(send_text(sender, ""), 0);
    std::string hundred(100, 'h');
    // The marker sits just past the first ten bytes, so a copy that runs on too far in the short
    // receive below would show a T.
    hundred[10] = 'T';
    EXPECT_EQ(send_text(sender, hundred), 0);
    send_text(sender, "next");

    EXPECT_EQ(receive_text(receiver), biggest);
    // The empty datagram is next in line and counts as something to read.
    EXPECT_EQ(zanvo_query(receiver), 1);
    char buffer[16];
    EXPECT_EQ(zanvo_receive(receiver, buffer, sizeof buffer, nullptr), 0) << "empty datagram";
    // The refused call must leave the queue alone: the 100 bytes are still there for the next
    // receive.
    EXPECT_EQ(zanvo_receive(receiver, buffer, -1, nullptr), -1) << "negative maximum";
    EXPECT_EQ(receive_text(receiver, nullptr, 10), std::string(10, 'h'));
    EXPECT_EQ(receive_text(receiver), "next") << "the rest of the 100 bytes is gone";
    EXPECT_EQ(zanvo_query(receiver), 0);
}

TEST_F(LocalHostTest, OpenBeforeTheDriverIsInitialisedIsRefused) {
    // Shutting down also undoes the driver's initialisation, so after a new zanvo_init alone a
    // valid binding is still refused.
    zanvo_shutdown();
    ASSERT_EQ(zanvo_init(), 0);
    EXPECT_EQ(zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, "5"), nullptr);
}

// Makes one allocation after another fail inside the open. Each failed open must return null and
// give back all it had taken, for a port already bound and for a new one.
TEST_F(LocalHostTest, EveryAllocationOfOpenIsChecked) {
    zanvo_channel *existing = open("90");
    std::int64_t failed[2] = {};
    for (int b = 0; b < 2; ++b) {
        const char *binding = b == 0 ? "90" : "91";
        SCOPED_TRACE(binding);
        const std::int64_t live = mem_test::live_blocks();
        // The lambda returns whether the armed failure was reached. Once n lies beyond the last
        // allocation the open succeeds, and its channel is closed before the blocks are counted.
        failed[b] = test::for_each_failing_allocation([&](std::int64_t n) {
            test::arm_failure(n);
            zanvo_channel *channel = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, binding);
            bool reached = test::disarm_failure(n);
            if (reached) {
                EXPECT_EQ(channel, nullptr);
            } else if (channel) {
                zanvo_closechannel(channel);
            }
            EXPECT_EQ(mem_test::live_blocks(), live) << "allocation " << n;
            return reached;
        });
    }
    EXPECT_GE(failed[0], 1);
    EXPECT_LT(failed[0], failed[1]) << "a bound port's record is shared, a new one is made";
    // The shared port's count came back: closing its one channel frees it (checked by the
    // fixture's leak count), and a datagram sent to 90 now is dropped.
    zanvo_channel *sender = open(nullptr, "90");
    // existing is the last channel on 90. Had a failed open left the port's count too high, the
    // queue would survive this close, keep "x" and hand it to reopened.
    EXPECT_EQ(zanvo_closechannel(existing), 0);
    send_text(sender, "x");
    zanvo_channel *reopened = open("90");
    EXPECT_EQ(receive_text(reopened), "<none>");
}

} // namespace
} // namespace zanvo
