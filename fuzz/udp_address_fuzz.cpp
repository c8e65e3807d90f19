// Fuzzes the UDP driver's address reader, its binding decoder and its address writer. The reader
// is held against a second reading of the same rules, written here from the rules alone: only the
// first 63 characters count; the port after the first ':' reads as atoi reads it; the host part is
// empty (any address) or a dotted quad whose components wrap at 8 bits. Every address written
// reads back as itself. A binding keeps the reuse sign apart from the address that follows.
#include "base/text.h"
#include "drivers/udp/address_text.h"
#include "drivers/udp/binding.h"
#include "drivers/udp/udp_settings.h"
#include "fuzz_support.h"

#include <cstring>
#include <string>

namespace {

using namespace zanvo;
using zanvo::fuzz::atoi_reading;

address_reading expected_reading(std::string text) {
    text = text.substr(0, 63);
    std::size_t colon = text.find(':');
    std::string host = text.substr(0, colon);
    std::int32_t port = colon == std::string::npos ? 0 : atoi_reading(text.substr(colon + 1));
    if (host.empty())
        return {0, port};
    // Split at the dots: exactly four components of digits, each kept to 8 bits as it is read.
    std::uint32_t address = 0;
    int components = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = host.find('.', start);
        std::string part =
            host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (part.find_first_not_of("0123456789") != std::string::npos)
            return {malformed_address, port};
        std::uint32_t byte = 0;
        for (char c : part)
            byte = (byte * 10 + static_cast<std::uint32_t>(c - '0')) % 256;
        address = address << 8 | byte;
        ++components;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (components != 4)
        return {malformed_address, port};
    return {address, port};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str(); // a C caller's text ends at the first zero byte

    address_reading got = read_address_text(text.c_str());
    address_reading want = expected_reading(text);
    FUZZ_CHECK(got.address == want.address && got.port == want.port);
    FUZZ_CHECK(leading_integer(text.c_str()) == atoi_reading(text));

    // What the writer makes of the endpoint reads back as that endpoint.
    platform::ipv4_endpoint endpoint = endpoint_of(got, 24785);
    FUZZ_CHECK(endpoint.port == static_cast<std::uint16_t>(got.port == 0 ? 24785 : got.port));
    char written[address_text_size + 8];
    std::memset(written, '\x5a', sizeof written);
    write_address_text(written, endpoint);
    FUZZ_CHECK(std::memchr(written, '\0', address_text_size) != nullptr);
    for (std::size_t i = address_text_size; i < sizeof written; ++i)
        FUZZ_CHECK(written[i] == '\x5a'); // nothing written past the room it is given
    if (got.address != malformed_address) {
        address_reading again = read_address_text(written);
        FUZZ_CHECK(again.address == endpoint.address);
        FUZZ_CHECK(static_cast<std::uint16_t>(again.port) == endpoint.port);
    }

    // A binding: an optional '=' (one-port), an optional sign for address reuse, then an address
    // text as above.
    binding b = decode_binding(text.c_str());
    std::string rest = text;
    FUZZ_CHECK(b.one_port == (!rest.empty() && rest[0] == '='));
    if (b.one_port)
        rest.erase(0, 1);
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        FUZZ_CHECK(b.reuse == (rest[0] == '+'));
        rest.erase(0, 1);
    }
    if (!rest.empty()) {
        address_reading r = expected_reading(rest);
        FUZZ_CHECK(b.malformed == (r.address == malformed_address));
        if (!b.malformed)
            FUZZ_CHECK(b.where.address == r.address);
    } else {
        FUZZ_CHECK(!b.malformed && b.where.address == 0);
    }
    return 0;
}
