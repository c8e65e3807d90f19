// Windows whose slot arrays grow on demand: a conn starts with the built-in window's 16 slots
// whatever its settings allow, and its arrays double, up to the windows, as the messages it
// carries need them. Over Local Host, against a raw peer.
#include "drivers/builtin_drivers.h"
#include "heap/memory.h"
#include "wrapper_fixture.h"

#include <algorithm>

namespace zanvo::test {
namespace {

class WindowGrowthTest : public SettingsTest {
  protected:
    WindowGrowthTest() : SettingsTest({2048, 2048, 1000}) {}

    // Sends count messages "m<n>" and checks that each left at once with its number.
    void send_messages(std::uint32_t first, std::uint32_t count) {
        for (std::uint32_t n = first; n < first + count; ++n) {
            std::string text = "m" + std::to_string(n);
            ASSERT_EQ(zanvo_send_rdm(conn, text.data(), static_cast<std::int32_t>(text.size())), 0)
                << n;
            std::vector<datagram> sent = drain(peer);
            ASSERT_EQ(sent.size(), 1u) << n;
            EXPECT_EQ(sent[0].data, data_packet(n, text)) << n;
        }
    }

    // Takes every message ready and checks their numbers run on from first.
    std::uint32_t take_in_order(std::uint32_t first) {
        char buffer[64];
        std::uint32_t next = first;
        for (std::int32_t got; (got = zanvo_receive_rdm(conn, buffer, sizeof buffer)) > 0; ++next)
            EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)),
                      "p" + std::to_string(next));
        return next;
    }
};

// A fresh conn holds what a built-in one does, and a window that needs no more never grows.
TEST_F(WindowGrowthTest, AConnStartsWithTheBuiltInSlots) {
    EXPECT_EQ(state(conn)->outqueue_size, 16u);
    EXPECT_EQ(state(conn)->inqueue_size, 16u);
    send_messages(1, 16);
    EXPECT_EQ(state(conn)->outqueue_size, 16u);
    for (std::uint32_t n = 16; n >= 1; --n) // held at once, delivered in order
        put(peer, data_packet(n, "p" + std::to_string(n)));
    pump();
    EXPECT_EQ(state(conn)->inqueue_size, 16u);
    EXPECT_EQ(take_in_order(1), 17u);
}

// The sending window grows while it wraps round its array: every packet keeps its number and is
// resent and released as before; the array stops at the window, which still refuses one more.
TEST_F(WindowGrowthTest, TheSendingWindowGrowsUpToItsSize) {
    settings_.outqueue_size = 64;
    accept_again();
    send_messages(1, 10);
    for (std::uint32_t n = 1; n <= 10; ++n)
        put(peer, ack_packet(n));
    pump();                // oldest_unacked 11: the window now starts inside the array
    send_messages(11, 64); // grows 16 -> 32 -> 64 on the way
    EXPECT_EQ(state(conn)->outqueue_size, 64u);
    EXPECT_EQ(zanvo_send_rdm(conn, "full", 4), -1) << "past the window";
    // Acknowledged newest first, ten a pump: released only at the last; the 16 left (what the
    // raw peer's queue takes at once) are each due again, once, with its number.
    for (std::uint32_t n = 74; n >= 27; --n) {
        put(peer, ack_packet(n));
        if (n % 10 == 0)
            pump();
    }
    pump();
    EXPECT_EQ(state(conn)->oldest_unacked, 11u);
    fake_now += 1001;
    pump();
    std::vector<datagram> resent = drain(peer);
    ASSERT_EQ(resent.size(), 16u);
    std::vector<std::uint32_t> numbers;
    for (const datagram &d : resent) {
        std::uint32_t n = get_le32(d.data.data());
        numbers.push_back(n);
        EXPECT_EQ(d.data, data_packet(n, "m" + std::to_string(n)));
    }
    std::sort(numbers.begin(), numbers.end());
    for (std::uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(numbers[i], 11 + i);
    for (std::uint32_t n = 26; n >= 11; --n)
        put(peer, ack_packet(n));
    pump();
    pump();
    std::int32_t out = -1;
    zanvo_conn_stats(conn, nullptr, &out);
    EXPECT_EQ(out, 0);
    send_messages(75, 1);
}

// The receiving window grows to hold an early message far ahead (never past the window), and
// delivers everything in order.
TEST_F(WindowGrowthTest, TheReceivingWindowGrowsToHoldWhatArrivesEarly) {
    for (std::uint32_t n = 1; n <= 5; ++n)
        put(peer, data_packet(n, "p" + std::to_string(n)));
    pump();
    EXPECT_EQ(take_in_order(1), 6u);
    drain(peer);
    put(peer, data_packet(6 + 2048, "beyond")); // next_expected 6: just past the window
    put(peer, data_packet(5 + 100, "p105"));
    pump();
    std::vector<datagram> acks = drain(peer);
    ASSERT_EQ(acks.size(), 1u) << "only the message within the window is held and acknowledged";
    EXPECT_EQ(acks[0].data, ack_packet(105));
    EXPECT_EQ(state(conn)->inqueue_size, 128u);
    for (std::uint32_t n = 104; n >= 6; --n) {
        put(peer, data_packet(n, "p" + std::to_string(n)));
        if (n % 8 == 0)
            pump(); // ten datagrams a pump
    }
    for (int i = 0; i < 20; ++i)
        pump();
    EXPECT_EQ(take_in_order(6), 106u);
}

// A growth without memory refuses the message (send_rdm -1, nothing changed) or drops the
// datagram unanswered, as any allocation failure of theirs does; the next try succeeds.
TEST_F(WindowGrowthTest, AGrowthWithoutMemoryChangesNothing) {
    send_messages(1, 16);
    std::int64_t blocks = mem_test::live_blocks();
    arm_failure(1);
    EXPECT_EQ(zanvo_send_rdm(conn, "m17", 3), -1);
    ASSERT_TRUE(disarm_failure(1));
    EXPECT_EQ(mem_test::live_blocks(), blocks);
    EXPECT_EQ(state(conn)->outqueue_size, 16u);
    EXPECT_TRUE(drain(peer).empty());
    send_messages(17, 1);
    EXPECT_EQ(state(conn)->outqueue_size, 32u);

    put(peer, data_packet(20, "p20"));
    arm_failure(1);
    pump();
    ASSERT_TRUE(disarm_failure(1));
    EXPECT_EQ(state(conn)->inqueue_size, 16u);
    EXPECT_TRUE(drain(peer).empty()) << "dropped unanswered";
    put(peer, data_packet(20, "p20"));
    pump();
    EXPECT_EQ(drain(peer).size(), 1u);
    EXPECT_EQ(state(conn)->inqueue_size, 32u);
}

} // namespace
} // namespace zanvo::test
