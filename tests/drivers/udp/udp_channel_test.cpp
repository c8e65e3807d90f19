#include "channels/channel_record.h"
#include "drivers/builtin_drivers.h"
#include "support/descriptors.h"
#include "udp_fixture.h"

#include <chrono>
#include <string>
#include <vector>

namespace zanvo::test {
namespace {

using UdpChannel = UdpTest;

TEST_F(UdpChannel, NoBindingTakesASystemPortOnAnyAddress) {
    zanvo_channel *c = zanvo_openchannel(ZANVO_DRIVER_UDP, nullptr);
    ASSERT_NE(c, nullptr);
    std::string local = zanvo_getlocaladdress(c);
    ASSERT_EQ(local[0], ':') << local;
    EXPECT_GT(port_of(local.c_str()), 0);
    EXPECT_NE(port_of(local.c_str()), 24785);
}

TEST_F(UdpChannel, BindingFormsGiveTheirLocalAddress) {
    // Set before the opens: the five bindings that name no usable port must land on this one. The
    // second port, given in the text, shows that an explicit port wins over the setting.
    udp_port = free_port();
    const int other = free_port();
    ASSERT_GT(udp_port, 0);
    const std::string any = any_address(udp_port);
    const struct {
        std::string binding;
        std::string local;
    } cases[] = {
        {"", any},
        {"+", any},
        {"-", any},
        {":0", any},
        {"127.0.0.1", loopback(udp_port)},
        {loopback(other), loopback(other)},
        {std::string("+").append(loopback(other)), loopback(other)},
    };
    for (const auto &c : cases) {
        zanvo_channel *channel = zanvo_openchannel(ZANVO_DRIVER_UDP, c.binding.c_str());
        ASSERT_NE(channel, nullptr) << "'" << c.binding << "'";
        EXPECT_EQ(std::string(zanvo_getlocaladdress(channel)), c.local) << "'" << c.binding << "'";
        // The cases share ports, so each channel must be gone before the next case binds, or that
        // open could fail for the wrong reason.
        EXPECT_EQ(zanvo_closechannel(channel), 0);
    }
}

TEST_F(UdpChannel, MalformedBindingFailsAsABindDoes) {
    for (const char *binding : {"1.2.3", "abc", "localhost", "+1.2.3.4.5", "255.255.255.255:80"}) {
        EXPECT_EQ(zanvo_openchannel(ZANVO_DRIVER_UDP, binding), nullptr) << binding;
        // The public call shows only null. Calling the driver directly shows the code 4, which
        // sets a refused binding apart from the 1 given when memory runs out, and that the record
        // keeps no driver data.
        zanvo_channel record{};
        record.driver = &udp_driver;
        EXPECT_EQ(udp_driver.openchannel(&record, binding), 4) << binding;
        EXPECT_EQ(record.driver_data, nullptr);
    }
}

// An open that its bind refuses (a port another socket keeps, a malformed binding) leaves no
// socket behind: a host that retries a busy port does not run out of descriptors.
TEST_F(UdpChannel, RefusedBindsLeaveNoSocketOpen) {
    const std::int64_t before = open_descriptors();
    if (before < 0)
        GTEST_SKIP() << "open descriptors are not counted here";
    const std::string busy = loopback(free_port());
    zanvo_channel *holder = zanvo_openchannel(ZANVO_DRIVER_UDP, busy.c_str());
    ASSERT_NE(holder, nullptr);
    const std::int64_t held = open_descriptors();
    for (const std::string &binding :
         {busy, std::string("abc"), std::string("255.255.255.255:80")}) {
        EXPECT_EQ(zanvo_openchannel(ZANVO_DRIVER_UDP, binding.c_str()), nullptr) << binding;
        EXPECT_EQ(open_descriptors(), held) << "a socket stayed open after '" << binding << "'";
    }
    EXPECT_EQ(zanvo_closechannel(holder), 0);
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(UdpChannel, OutOfMemoryFailsWithOneAndLeavesNothing) {
    zanvo_channel record{};
    record.driver = &udp_driver;
    arm_failure(1);
    EXPECT_EQ(udp_driver.openchannel(&record, nullptr), 1);
    EXPECT_TRUE(disarm_failure(1));
    // Fails allocation 1, then 2, and so on through the public open, until a round finishes
    // without reaching the armed failure. That round's channel is real and is closed.
    std::int64_t failed = for_each_failing_allocation([](std::int64_t n) {
        arm_failure(n);
        zanvo_channel *c = zanvo_openchannel(ZANVO_DRIVER_UDP, nullptr);
        bool reached = disarm_failure(n);
        if (reached) {
            EXPECT_EQ(c, nullptr) << "allocation " << n;
        }
        zanvo_closechannel(c);
        return reached;
    });
    EXPECT_GE(failed, 2);
}

// A port is shared only when both sockets asked for reuse: a socket that did not ask keeps its
// port to itself, whatever the later one asks.
TEST_F(UdpChannel, SecondBindToAPortNeedsReuseOnBoth) {
    // A plus asks for reuse and a minus declines it whatever forceport says, while no sign follows
    // forceport. So two unsigned bindings share the port under forceport 1 but not under 0, and
    // "-" then "+" fails even under 1.
    const struct {
        const char *first;
        const char *second;
        std::int32_t forceport;
        bool second_opens;
    } cases[] = {
        {"", "", 0, false},   {"+", "+", 0, true}, {"", "+", 0, false}, {"+", "", 0, false},
        {"+", "-", 1, false}, {"", "", 1, true},   {"-", "", 1, false}, {"-", "+", 1, false},
    };
    for (const auto &c : cases) {
        udp_forceport = c.forceport;
        // The bindings carry no port, so both sockets take this one. A fresh port for each row
        // keeps an earlier row from affecting the result.
        udp_port = free_port();
        std::string first = std::string(c.first) + "127.0.0.1";
        std::string second = std::string(c.second) + "127.0.0.1";
        zanvo_channel *a = zanvo_openchannel(ZANVO_DRIVER_UDP, first.c_str());
        ASSERT_NE(a, nullptr) << first;
        zanvo_channel *b = zanvo_openchannel(ZANVO_DRIVER_UDP, second.c_str());
        EXPECT_EQ(b != nullptr, c.second_opens)
            << "'" << c.first << "' then '" << c.second << "', forceport " << c.forceport;
        zanvo_closechannel(b);
        zanvo_closechannel(a);
    }
}

class UdpPair : public UdpTest {
  protected:
    void SetUp() override {
        UdpTest::SetUp();
        a_ = zanvo_openchannel(ZANVO_DRIVER_UDP, loopback(free_port()).c_str());
        // Picked once a_ holds its own port, and left set afterwards: targets written without a
        // port resolve to b_ through this setting.
        udp_port = free_port();
        b_ = zanvo_openchannel(ZANVO_DRIVER_UDP, "127.0.0.1");
        ASSERT_NE(a_, nullptr);
        ASSERT_NE(b_, nullptr);
        ASSERT_EQ(zanvo_assigntarget(a_, zanvo_getlocaladdress(b_)), 0);
    }
    zanvo_channel *a_ = nullptr;
    zanvo_channel *b_ = nullptr;
};

TEST_F(UdpPair, DatagramCarriesItsBytesAndSender) {
    // The size includes the closing zero, 15 bytes in all, so the received buffer can be compared
    // as a string.
    const char message[] = "hello over udp";
    ASSERT_EQ(zanvo_send(a_, message, sizeof message), 0);
    ASSERT_TRUE(wait_readable(b_));
    char buffer[64] = {};
    char sender[128] = {};
    ASSERT_EQ(zanvo_receive(b_, buffer, sizeof buffer, sender), static_cast<int>(sizeof message));
    EXPECT_STREQ(buffer, message);
    EXPECT_STREQ(sender, zanvo_getlocaladdress(a_));

    // The sender text reads back as a target that reaches the sender.
    ASSERT_EQ(zanvo_assigntarget(b_, sender), 0);
    ASSERT_EQ(zanvo_send(b_, "", 0), 0);
    ASSERT_TRUE(wait_readable(a_));
    EXPECT_EQ(zanvo_receive(a_, buffer, sizeof buffer, nullptr), 0); // an empty datagram
    EXPECT_EQ(zanvo_query(a_), 0);
}

TEST_F(UdpPair, NothingWaitingGivesMinusOneAtOnce) {
    char buffer[16];
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(zanvo_receive(b_, buffer, sizeof buffer, nullptr), -1);
    EXPECT_EQ(zanvo_query(b_), 0);
    // A hundred receives that waited at all would take far longer than this.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

// Dropped with -1 like nothing waiting, but with the sender written, which nothing waiting
// leaves as it was: so a caller tells a datagram taken from none.
TEST_F(UdpPair, OversizeDatagramIsDroppedWithMinusOne) {
    char buffer[10] = {};
    char sender[128] = "untouched";
    EXPECT_EQ(zanvo_receive(b_, buffer, sizeof buffer, sender), -1);
    EXPECT_STREQ(sender, "untouched");
    // 100 bytes meet a buffer of 10, with "small" queued behind. If the remaining 90 bytes were
    // kept, the next receive would give 10 of them instead of 5.
    std::vector<char> big(100, 'x');
    ASSERT_EQ(zanvo_send(a_, big.data(), static_cast<int>(big.size())), 0);
    ASSERT_EQ(zanvo_send(a_, "small", 5), 0);
    ASSERT_TRUE(wait_readable(b_));
    EXPECT_EQ(zanvo_receive(b_, buffer, sizeof buffer, sender), -1);
    EXPECT_STREQ(sender, zanvo_getlocaladdress(a_));
    ASSERT_TRUE(wait_readable(b_));
    EXPECT_EQ(zanvo_receive(b_, buffer, sizeof buffer, sender), 5); // the next one, not the rest
    EXPECT_EQ(std::string(buffer, 5), "small");
}

TEST_F(UdpPair, SystemLimitsDecideWhatSendRefuses) {
    // 65535 less 20 bytes of IP header and 8 of UDP header leaves 65507. The final receive has
    // room for one byte more, so its length shows what was really sent.
    std::vector<char> data(65508, 'y');
    EXPECT_EQ(zanvo_send(a_, data.data(), 65507), 0); // the largest UDP payload over IPv4
    EXPECT_EQ(zanvo_send(a_, data.data(), 65508), 1);
    EXPECT_EQ(zanvo_send(a_, data.data(), -1), 1);
    ASSERT_TRUE(wait_readable(b_));
    EXPECT_EQ(zanvo_receive(b_, data.data(), 65508, nullptr), 65507);
}

TEST_F(UdpPair, TargetsAreReadAndMalformedOnesKeepTheOldTarget) {
    const struct {
        const char *target;
        std::int32_t result;
    } cases[] = {
        {"1.2.3.4.5", 1},         {"1.2.3.a", 1}, {"localhost:80", 1},
        {"255.255.255.255:9", 1}, {"1.2.3", 1},
    };
    // a_ already targets b_ from the set-up. A refused target must leave that in place, which the
    // "kept" datagram then proves.
    for (const auto &c : cases)
        EXPECT_EQ(zanvo_assigntarget(a_, c.target), c.result) << c.target;
    // Still aimed at b.
    ASSERT_EQ(zanvo_send(a_, "kept", 4), 0);
    ASSERT_TRUE(wait_readable(b_));
    char buffer[8];
    EXPECT_EQ(zanvo_receive(b_, buffer, sizeof buffer, nullptr), 4);

    // No port, ':0' and a port that wraps to b's port all reach b (its port is the setting).
    const std::string wrapped = loopback(udp_port + 65536);
    for (const std::string &target : {std::string("127.0.0.1"), std::string("127.0.0.1:0"),
                                      std::string("127.0.0.1:x"), wrapped}) {
        ASSERT_EQ(zanvo_assigntarget(a_, target.c_str()), 0) << target;
        ASSERT_EQ(zanvo_send(a_, "p", 1), 0);
        ASSERT_TRUE(wait_readable(b_)) << target;
        // Takes the datagram before the next target is tried, so that a leftover one cannot make
        // the next wait succeed.
        EXPECT_EQ(zanvo_receive(b_, buffer, sizeof buffer, nullptr), 1);
    }
}

TEST_F(UdpChannel, SendBeforeAnyTargetIsRefused) {
    zanvo_channel *c = zanvo_openchannel(ZANVO_DRIVER_UDP, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(zanvo_send(c, "x", 1), 1);
}

TEST_F(UdpChannel, ShutdownClosesTheSockets) {
    udp_port = free_port();
    // Left open on purpose, so that only the shutdown can release the port. The binding does not
    // ask for reuse, so the later open would fail if the old socket were still bound.
    ASSERT_NE(zanvo_openchannel(ZANVO_DRIVER_UDP, "127.0.0.1"), nullptr);
    ASSERT_EQ(zanvo_shutdown(), 0);
    ASSERT_EQ(zanvo_init(), 0);
    ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_UDP), 1);
    EXPECT_NE(zanvo_openchannel(ZANVO_DRIVER_UDP, "127.0.0.1"), nullptr)
        << "the port is still bound";
}

TEST_F(UdpChannel, DisableKeepsTheDriverFromDetecting) {
    ASSERT_EQ(zanvo_shutdown(), 0);
    udp_disable = 1;
    ASSERT_EQ(zanvo_init(), 0);
    EXPECT_EQ(zanvo_initdriver(ZANVO_DRIVER_UDP), 0);
    EXPECT_EQ(udp_driver.detect(), 0);
    // The setting is read at each detect, so clearing it works without another init, and the
    // earlier failed driver start does not block a later one.
    udp_disable = 0;
    EXPECT_EQ(udp_driver.detect(), 2);
    EXPECT_EQ(zanvo_initdriver(ZANVO_DRIVER_UDP), 1);
}

} // namespace
} // namespace zanvo::test
