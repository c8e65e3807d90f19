// Fuzzes the Local Host port text: the reader against a second reading of the same rule, then
// the text as a binding and as a target of real Local Host channels, which must carry a datagram
// to the port the text names and leave nothing allocated once closed.
#include "drivers/local_host/local_host.h"
#include "fuzz_support.h"

#include <cstring>
#include <string>

namespace {

using namespace zanvo;

// The rule read another way: the whole run of digits is measured first, then converted.
std::int32_t expected_port(const char *text) {
    if (*text == '\0')
        return 0;
    if (*text == ':')
        ++text;
    std::size_t digits = std::strspn(text, "0123456789");
    if (digits == 0)
        return -1;
    std::size_t first = 0;
    while (first + 1 < digits && text[first] == '0')
        ++first;
    if (digits - first > 10)
        return -1;
    long long number = std::stoll(std::string(text + first, digits - first));
    return number > INT32_MAX ? -1 : static_cast<std::int32_t>(number);
}

// A channel bound with the text must sit at the port it names; one targeted with it must reach
// the port that the first 127 characters name (a channel's target holds no more).
void exercise_channels(const char *text, std::int32_t port) {
    fuzz::leak_check leaks;
    zanvo_channel *bound = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, text);
    FUZZ_CHECK((bound != nullptr) == (port >= 0));
    if (!bound)
        return;
    FUZZ_CHECK(std::to_string(port) == zanvo_getlocaladdress(bound));

    std::int32_t target_port = expected_port(std::string(text).substr(0, 127).c_str());
    zanvo_channel *sender = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, nullptr);
    FUZZ_CHECK(sender != nullptr);
    FUZZ_CHECK((zanvo_assigntarget(sender, text) == 0) == (target_port >= 0));
    if (target_port >= 0) {
        const char message[] = "port";
        FUZZ_CHECK(zanvo_send(sender, message, sizeof message) == 0);
        if (target_port == port) {
            char buffer[16] = {};
            char from[128] = {};
            FUZZ_CHECK(zanvo_receive(bound, buffer, sizeof buffer, from) == sizeof message);
            FUZZ_CHECK(std::memcmp(buffer, message, sizeof message) == 0);
            FUZZ_CHECK(std::strcmp(from, zanvo_getlocaladdress(sender)) == 0);
        }
    }
    FUZZ_CHECK(zanvo_query(bound) == 0);
    FUZZ_CHECK(zanvo_closechannel(sender) == 0);
    FUZZ_CHECK(zanvo_closechannel(bound) == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::bring_up({ZANVO_DRIVER_LOCAL_HOST});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The text ends at the input's end or at its first zero byte, as a C caller's would.
    std::string text(reinterpret_cast<const char *>(data), size);
    std::int32_t port = read_port_text(text.c_str());
    FUZZ_CHECK(port == expected_port(text.c_str()));
    exercise_channels(text.c_str(), port);
    return 0;
}
