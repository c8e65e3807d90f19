// The packet writers of wrapper/wire.h against the bytes of the protocol page, written out here:
// the library, its tests, benchmarks and tools all build packets with them, so a fault in one
// would pass every test that compares the library's datagrams with their output.
#include "wrapper/wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zanvo {
namespace {

using bytes = std::vector<unsigned char>;

// The four-byte id and sequence values have four different bytes, so a swapped byte order shows:
// 0x01020304 ends a connect or probe packet as 01 02 03 04, but opens a data packet as 04 03 02
// 01. Rows are compared as whole vectors, so a missing or extra byte fails too.
TEST(WireTest, WritersGiveTheProtocolsBytes) {
    const struct {
        const char *what;
        // Filled while the table is initialised, so every writer has run before the loop starts.
        // The expected bytes must stay literals, since building them with a writer would compare
        // it with itself.
        bytes written;
        bytes expected;
    } cases[] = {
        {"connect id 1",
         connect_packet_bytes<bytes>(1),
         {0x63, 0x6F, 0x6E, 0x6E, 0x65, 0x63, 0x74, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {"connect id 0x01020304, most significant byte first",
         connect_packet_bytes<bytes>(0x01020304u),
         {0x63, 0x6F, 0x6E, 0x6E, 0x65, 0x63, 0x74, 0x00, 0x01, 0x02, 0x03, 0x04}},
        {"connect reply", connect_reply_bytes<bytes>(), bytes(8, 0)},
        {"data 1, least significant byte first",
         data_packet_bytes<bytes>(1, "hi", 2),
         {0x01, 0x00, 0x00, 0x00, 'h', 'i'}},
        {"data 0x01020304",
         data_packet_bytes<bytes>(0x01020304u, "x", 1),
         {0x04, 0x03, 0x02, 0x01, 'x'}},
        {"data with no payload", data_packet_bytes<bytes>(7, nullptr, 0), {0x07, 0x00, 0x00, 0x00}},
        {"ack of 1", ack_packet_bytes<bytes>(1), {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
        {"ack of 0xFFFFFFFE",
         ack_packet_bytes<bytes>(0xFFFFFFFEu),
         {0x00, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF}},
        {"probe of connect id 0x01020304",
         liveness_packet_bytes<bytes>(probe_tag, 0x01020304u),
         {0x00, 0x00, 0x00, 0x00, 0x70, 0x69, 0x6E, 0x67, 0x01, 0x02, 0x03, 0x04}},
        {"answer",
         liveness_packet_bytes<bytes>(answer_tag, 7),
         {0x00, 0x00, 0x00, 0x00, 0x70, 0x6F, 0x6E, 0x67, 0x00, 0x00, 0x00, 0x07}},
        {"farewell",
         liveness_packet_bytes<bytes>(farewell_tag, 7),
         {0x00, 0x00, 0x00, 0x00, 0x62, 0x79, 0x65, 0x00, 0x00, 0x00, 0x00, 0x07}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.written, c.expected) << c.what;
    // The containers agree: a std::string packet holds the same bytes.
    const std::string text = connect_packet_bytes<std::string>(0x01020304u);
    // Copied by iterators because the packet has zero bytes inside: read as a C string it would
    // end after the seven letters of its twelve bytes.
    EXPECT_EQ(bytes(text.begin(), text.end()), connect_packet_bytes<bytes>(0x01020304u));
}

// Both predicates run on every row, so a connect packet must also fail as a reply and the reverse.
// The reply row with a single 1 has it in the last place, which catches a scan that stops early.
TEST(WireTest, ConnectPacketAndReplyAreToldByLengthAndBytes) {
    const bytes packet = connect_packet_bytes<bytes>(9);
    bytes other_magic = packet;
    // Differs from the real packet only in letter case, 0x43 for 0x63, so the match has to be
    // exact.
    other_magic[0] = 'C';
    bytes unterminated = packet; // "connect" followed by a byte other than its terminator
    // Index 7 follows the seven letters, and the length stays 12, so only a comparison that
    // includes the terminator rejects this one.
    unterminated[7] = '!';
    bytes longer = packet;
    // The first twelve bytes remain a valid packet; a check of the prefix alone would accept it.
    longer.push_back(0);
    const struct {
        const char *what;
        bytes datagram;
        bool connect, reply;
    } cases[] = {
        {"connect packet", packet, true, false},
        {"11 bytes of it", bytes(packet.begin(), packet.end() - 1), false, false},
        {"13 bytes", longer, false, false},
        {"another magic", other_magic, false, false},
        {"the magic unterminated", unterminated, false, false},
        {"reply", bytes(8, 0), false, true},
        {"7 zero bytes", bytes(7, 0), false, false},
        {"9 zero bytes", bytes(9, 0), false, false},
        {"8 bytes, one not zero", {0, 0, 0, 0, 0, 0, 0, 1}, false, false},
    };
    for (const auto &c : cases) {
        const auto length = static_cast<std::int32_t>(c.datagram.size());
        EXPECT_EQ(is_connect_packet(c.datagram.data(), length), c.connect) << c.what;
        EXPECT_EQ(is_connect_reply(c.datagram.data(), length), c.reply) << c.what;
    }
}

} // namespace
} // namespace zanvo
