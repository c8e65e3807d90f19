/*
 * Checks how the UDP driver's address texts become endpoints and back. read_address_text splits a
 * text into a 32-bit address and a port that is not yet narrowed, endpoint_of fills in a default
 * port and narrows it to 16 bits, and write_address_text produces the text again. decode_binding
 * adds an optional prefix and the global settings udp_port and udp_forceport, which its fixture
 * resets after each test.
 */
#include "drivers/udp/address_text.h"
#include "drivers/udp/binding.h"
#include "drivers/udp/udp_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace zanvo {
namespace {

// The first number lands in the top byte, so quad(127, 0, 0, 1) is 0x7F000001. Nothing is masked:
// a part above 255 would spill into its neighbour.
constexpr std::uint32_t quad(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// The port is a signed 32-bit value because the reader hands on 70000 or -1 as they stand.
struct reading_case {
    std::string text;
    std::uint32_t address;
    std::int32_t port;
};

TEST(AddressText, ReadsHostAndPort) {
    // The prefix has 6 characters, the zeros 56 and the final digit 1.
    const std::string long_host = "1.2.3." + std::string(56, '0') + "4"; // 63 characters
    // Address parts are taken modulo 256, so 300 gives 44 and 999 gives 231. The port is read on
    // its own, which is why a malformed host still yields 80; it may have leading blanks and a
    // sign, and is held to the 32-bit limits. In the last two rows the 9 is character 63, which
    // counts, and character 64, which does not.
    const reading_case cases[] = {
        {"127.0.0.1:5000", quad(127, 0, 0, 1), 5000},
        {"10.0.0.1", quad(10, 0, 0, 1), 0},
        {":80", 0, 80},
        {"", 0, 0},
        {":", 0, 0},
        {"256.1.1.1:80", quad(0, 1, 1, 1), 80},
        {"300.1.1.1", quad(44, 1, 1, 1), 0},
        // Every component wraps by itself, none carries into its neighbour.
        {"1.256.3.4", quad(1, 0, 3, 4), 0},
        {"1.2.300.4", quad(1, 2, 44, 4), 0},
        {"1.2.3.260", quad(1, 2, 3, 4), 0},
        {"1.2.3.999:7", quad(1, 2, 3, 231), 7},
        {"0.65537.0.0", quad(0, 1, 0, 0), 0},
        {"1..2.3", quad(1, 0, 2, 3), 0},
        {"...", 0, 0},
        {"0.0.0.0:7", 0, 7},
        {"1.2.3.4:x", quad(1, 2, 3, 4), 0},
        {"1.2.3.4: \t+12ab", quad(1, 2, 3, 4), 12},
        {"1.2.3.4:-1", quad(1, 2, 3, 4), -1},
        {"1.2.3.4:70000", quad(1, 2, 3, 4), 70000},
        {"1.2.3.4:99999999999", quad(1, 2, 3, 4), INT32_MAX},
        {"1.2.3.4:-99999999999", quad(1, 2, 3, 4), INT32_MIN},
        {"1.2.3.4:5:6", quad(1, 2, 3, 4), 5},
        {"1.2.3", malformed_address, 0},
        {"abc", malformed_address, 0},
        {"localhost:80", malformed_address, 80},
        {"1.2.3.4.5", malformed_address, 0},
        {"1.2.3.a", malformed_address, 0},
        {"1.2.3.4 :80", malformed_address, 80},
        {"-1.2.3.4", malformed_address, 0},
        {"255.255.255.255:80", malformed_address, 80},
        {"511.255.255.255", malformed_address, 0}, // wraps to all ones
        {"255.255.255.511", malformed_address, 0},
        {"255.255.255.254", quad(255, 255, 255, 254), 0},
        // Only 63 characters count: a port after them is lost.
        {long_host + ":80", quad(1, 2, 3, 4), 0},
        {"1.2.3.4:" + std::string(54, ' ') + "9", quad(1, 2, 3, 4), 9},
        {"1.2.3.4:" + std::string(55, ' ') + "9", quad(1, 2, 3, 4), 0},
    };
    for (const reading_case &c : cases) {
        address_reading r = read_address_text(c.text.c_str());
        EXPECT_EQ(r.address, c.address) << "'" << c.text << "'";
        EXPECT_EQ(r.port, c.port) << "'" << c.text << "'";
    }
}

TEST(AddressText, EndpointPortDefaultsAndWraps) {
    // The default replaces a port of exactly 0, and this is decided before narrowing: 65536
    // becomes 0 and not the default 1. 65617 leaves 81, -1 becomes 65535, and a default of 65541
    // ends up as 5.
    const struct {
        std::int32_t port;
        std::int32_t default_port;
        std::uint16_t expected;
    } cases[] = {
        {0, 24785, 24785}, {80, 24785, 80}, {65535, 1, 65535}, {65536, 1, 0},
        {65617, 1, 81},    {-1, 1, 65535},  {0, 65536 + 5, 5},
    };
    for (const auto &c : cases) {
        platform::ipv4_endpoint e =
            endpoint_of(address_reading{quad(9, 8, 7, 6), c.port}, c.default_port);
        EXPECT_EQ(e.port, c.expected) << c.port << " default " << c.default_port;
        EXPECT_EQ(e.address, quad(9, 8, 7, 6));
    }
}

TEST(AddressText, WritesDottedQuadOrBarePort) {
    const struct {
        platform::ipv4_endpoint endpoint;
        const char *text;
    } cases[] = {
        {{quad(127, 0, 0, 1), 5000}, "127.0.0.1:5000"},
        {{quad(192, 168, 1, 5), 80}, "192.168.1.5:80"},
        {{0, 24785}, ":24785"},
        {{0, 0}, ":0"},
        {{quad(255, 255, 255, 255), 65535}, "255.255.255.255:65535"},
        {{quad(0, 0, 0, 1), 1}, "0.0.0.1:1"},
    };
    for (const auto &c : cases) {
        // Eight spare bytes filled with '#' follow the documented room, so a write that runs over
        // changes the first of them.
        char text[address_text_size + 8];
        std::memset(text, '#', sizeof text);
        write_address_text(text, c.endpoint);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(text[address_text_size], '#') << "wrote past its room";
        // What is written reads back as the same endpoint (all ones reads as the malformed
        // mark, which is the same 32 bits).
        address_reading back = read_address_text(text);
        EXPECT_EQ(back.address, c.endpoint.address);
        EXPECT_EQ(static_cast<std::uint16_t>(back.port), c.endpoint.port);
    }
}

class BindingText : public ::testing::Test {
  protected:
    // decode_binding reads both settings as globals, so a value left behind would change the
    // results of the next test.
    void TearDown() override {
        udp_port = 24785;
        udp_forceport = 0;
    }
};

TEST_F(BindingText, PrefixesPortsAndSettings) {
    // A plus asks for reuse and a minus forbids it, whatever udp_forceport says; without a prefix
    // that setting decides. A port that is missing or 0 becomes udp_port. A null text skips all
    // this and gives port 0 without reuse.
    const struct {
        const char *text;
        std::int32_t forceport;
        std::uint32_t address;
        std::uint16_t port;
        bool reuse;
        bool malformed;
    } cases[] = {
        {nullptr, 1, 0, 0, false, false}, // forceport not consulted
        {"", 0, 0, 24785, false, false},
        {"", 1, 0, 24785, true, false},
        {"+", 0, 0, 24785, true, false},
        {"-", 1, 0, 24785, false, false},
        {":0", 0, 0, 24785, false, false},
        {"127.0.0.1:5000", 0, quad(127, 0, 0, 1), 5000, false, false},
        {"+127.0.0.1", 0, quad(127, 0, 0, 1), 24785, true, false},
        {"-:99", 1, 0, 99, false, false},
        {"++1.2.3.4", 0, 0, 24785, true, true}, // only one prefix is taken
        {"1.2.3", 0, 0, 24785, false, true},
        {"abc", 1, 0, 24785, true, true},
    };
    for (const auto &c : cases) {
        udp_forceport = c.forceport;
        binding b = decode_binding(c.text);
        const char *shown = c.text ? c.text : "(null)";
        EXPECT_EQ(b.malformed, c.malformed) << shown;
        EXPECT_EQ(b.reuse, c.reuse) << shown;
        EXPECT_EQ(b.where.port, c.port) << shown;
        // Rows marked malformed hold 0 only as a filler for the address, but their port and reuse
        // flag are still checked.
        if (!c.malformed) {
            EXPECT_EQ(b.where.address, c.address) << shown;
        }
    }
}

// The setting is read on each call, so a change applies to the very next binding, while a port in
// the text takes precedence.
TEST_F(BindingText, UsesThePortSettingOfTheMoment) {
    udp_port = 4000;
    EXPECT_EQ(decode_binding("").where.port, 4000);
    EXPECT_EQ(decode_binding("1.2.3.4").where.port, 4000);
    EXPECT_EQ(decode_binding("1.2.3.4:1").where.port, 1);
}

} // namespace
} // namespace zanvo
