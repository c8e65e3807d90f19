// Fuzzes the configuration reader: the input is written as a zanvo.cfg and read into every
// registered driver. Checked on every input:
// - queue sizes end as powers of two from 1 to 65536 and the resend rate within 1 ms and an hour
//   (20 ms and more with adaptive resends or congestion control);
// - for plain files (no zero bytes, no carriage returns, no line near the 1024-byte buffer) the
//   settings agree with a second reading of the file format written here from its rules;
// - a Local Host conn pair made with the settings read still carries messages both ways;
// - nothing stays allocated beyond the settings records that live as long as the module.
#include "base/driver_record.h"
#include "config/config_file.h"
#include "drivers/local_host/local_host.h"
#include "drivers/udp/udp_settings.h"
#include "fuzz_support.h"
#include "registry/registry.h"
#include "wire_rig.h"
#include "wrapper/wrapper_driver.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zanvo;
using namespace zanvo::fuzz;

std::string file_name;

struct settings_view {
    conn_settings conns[10];
    std::int32_t port, forceport, disable, local_disable;
};

settings_view current() {
    settings_view v{};
    for (std::int32_t d = 1; d <= 9; ++d)
        v.conns[d] = settings_of(find_driver(d));
    v.port = udp_port;
    v.forceport = udp_forceport;
    v.disable = udp_disable;
    v.local_disable = local_host_disable;
    return v;
}

// Every input starts from the built-in values.
void reset() {
    for (std::int32_t d = 1; d <= 9; ++d)
        if (driver_record *driver = find_driver(d); driver->settings)
            *driver->settings = default_conn_settings;
    udp_port = 24785;
    udp_forceport = 0;
    udp_disable = 0;
    local_host_disable = 0;
}

// ---- The second reading ----

std::string trim(const std::string &s) {
    std::size_t b = 0, e = s.size();
    while (b < e && c_space(s[b]))
        ++b;
    while (e > b && c_space(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}
// None for a value outside 0 to 65536, which is refused.
std::optional<std::int32_t> queue_size(const std::string &value) {
    std::int32_t v = atoi_reading(value);
    if (v < 0 || v > 65536)
        return std::nullopt;
    std::int32_t size = 1;
    while (size < v)
        size *= 2;
    return size;
}
std::int32_t switch_value(const std::string &value) {
    return atoi_reading(value) != 0 || (!value.empty() && value[0] == 'y');
}

struct line {
    std::string text;
    bool ended; // a line end follows
};

std::vector<line> lines_of(const std::string &file) {
    std::vector<line> out;
    std::size_t start = 0;
    while (start < file.size()) {
        std::size_t end = file.find('\n', start);
        if (end == std::string::npos) {
            out.push_back({file.substr(start), false});
            break;
        }
        out.push_back({file.substr(start, end - start), true});
        start = end + 1;
    }
    return out;
}

// The key lines of the first section of that name, in order.
std::vector<std::pair<std::string, std::string>> section(const std::vector<line> &lines,
                                                         const std::string &name) {
    std::vector<std::pair<std::string, std::string>> keys;
    std::size_t i = 0;
    while (i < lines.size() && !(lines[i].ended && lines[i].text == "[" + name + "]"))
        ++i;
    if (i == lines.size())
        return keys;
    for (++i; i < lines.size(); ++i) {
        const std::string &t = lines[i].text;
        std::size_t equals = t.find('=');
        if (!t.empty() && t[0] == '[' && equals == std::string::npos)
            break;
        if (equals == std::string::npos || t[0] == '#')
            continue;
        keys.emplace_back(trim(t.substr(0, equals)), trim(t.substr(equals + 1)));
    }
    return keys;
}

using key_lines = std::vector<std::pair<std::string, std::string>>;

// The conn keys of the sections in order; the rate's lowest value follows the adaptive switches as
// all of them leave it.
void apply_conn_keys(conn_settings &s, const std::vector<key_lines> &sections) {
    std::int32_t resend_adaptive = s.resend_adaptive, congestion = s.congestion_control;
    for (const key_lines &keys : sections)
        for (const auto &[key, value] : keys) {
            if (key == "conn_resend_adaptive")
                resend_adaptive = switch_value(value);
            else if (key == "conn_congestion_control")
                congestion = switch_value(value);
        }
    const bool adaptive = resend_adaptive || congestion;
    for (const key_lines &keys : sections)
        for (const auto &[key, value] : keys) {
            if (key == "conn_outqueue_size") {
                if (auto size = queue_size(value))
                    s.outqueue_size = *size;
            } else if (key == "conn_inqueue_size") {
                if (auto size = queue_size(value))
                    s.inqueue_size = *size;
            } else if (key == "conn_resend_rate") {
                std::int32_t rate = atoi_reading(value);
                if (rate == 0)
                    s.resend_rate = 1000;
                else if (rate >= (adaptive ? 20 : 1) && rate <= 3600000)
                    s.resend_rate = rate;
            } else if (key == "conn_resend_adaptive") {
                s.resend_adaptive = switch_value(value);
            }
        }
}

settings_view expected(const std::string &file) {
    std::vector<line> lines = lines_of(file);
    settings_view v{};
    v.port = 24785;
    for (std::int32_t d = 1; d <= 9; ++d) {
        v.conns[d] = default_conn_settings;
        // Only drivers that carry the Wrapper's conns read the conn keys.
        // Only drivers that carry the Wrapper's conns read the conn keys; UDP and Local Host
        // read their own section over "conns" below.
        if (find_driver(d)->conns.read_conn_config == wrapper_driver.conns.read_conn_config &&
            d != ZANVO_DRIVER_UDP && d != ZANVO_DRIVER_LOCAL_HOST)
            apply_conn_keys(v.conns[d], {section(lines, "conns")});
    }
    for (const auto &[key, value] : section(lines, "internet")) {
        if (key == "port" && atoi_reading(value) >= 1 && atoi_reading(value) <= 65535)
            v.port = atoi_reading(value);
        else if (key == "forceport")
            v.forceport = atoi_reading(value);
        else if (key == "disable")
            v.disable = switch_value(value);
    }
    for (const auto &[key, value] : section(lines, "winsock_win"))
        if (key == "disable")
            v.disable = switch_value(value);
    apply_conn_keys(v.conns[ZANVO_DRIVER_UDP],
                    {section(lines, "conns"), section(lines, "internet")});
    for (const auto &[key, value] : section(lines, "localhost"))
        if (key == "disable")
            v.local_disable = switch_value(value);
    apply_conn_keys(v.conns[ZANVO_DRIVER_LOCAL_HOST],
                    {section(lines, "conns"), section(lines, "localhost")});
    return v;
}

bool plain(const std::string &file) {
    if (file.find('\0') != std::string::npos || file.find('\r') != std::string::npos)
        return false;
    for (const line &l : lines_of(file))
        if (l.text.size() >= 1000)
            return false;
    return true;
}

// ---- Using what was read ----

// A conn pair over Local Host with the sizes and rate read: a few messages each way.
void exchange() {
    const conn_settings &s = settings_of(find_driver(ZANVO_DRIVER_LOCAL_HOST));
    if (s.outqueue_size > 4096 || s.inqueue_size > 4096)
        return; // valid, but too large to allocate for every input
    zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, "7100");
    FUZZ_CHECK(listener && zanvo_listen(listener) == 0);
    zanvo_conn *client = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, nullptr);
    FUZZ_CHECK(client && zanvo_connect(client, "7100") == 0);
    zanvo_conn *server = zanvo_poll_listen(listener);
    FUZZ_CHECK(server && zanvo_poll_connect(client) == 1);
    int messages = std::min(4, static_cast<int>(s.outqueue_size));
    for (int i = 0; i < messages; ++i) {
        FUZZ_CHECK(zanvo_send_rdm(client, "up", 2) == 0);
        FUZZ_CHECK(zanvo_send_rdm(server, "down", 4) == 0);
    }
    int up = 0, down = 0;
    char buffer[8];
    for (int round = 0; round < 40 && (up < messages || down < messages); ++round) {
        // Moves on by more than any positive rate, so that every unacknowledged packet is due.
        fake_now += static_cast<std::uint32_t>(s.resend_rate > 0 ? s.resend_rate : 0) + 1;
        for (int n = 0; n < 8; ++n) {
            if (zanvo_receive_rdm(server, buffer, sizeof buffer) == 2)
                ++up;
            if (zanvo_receive_rdm(client, buffer, sizeof buffer) == 4)
                ++down;
        }
    }
    FUZZ_CHECK(up == messages && down == messages);
    FUZZ_CHECK(zanvo_closeconn(client) == 0);
    FUZZ_CHECK(zanvo_closeconn(server) == 0);
    FUZZ_CHECK(zanvo_closeconn(listener) == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    bring_up({ZANVO_DRIVER_LOCAL_HOST});
    use_fake_clock();
    file_name = "/tmp/zanvo-config-fuzz-" + std::to_string(getpid()) + ".cfg";
    // The first reading gives every conn driver its settings record, which is never freed.
    std::FILE *file = std::fopen(file_name.c_str(), "wb");
    FUZZ_CHECK(file && std::fclose(file) == 0);
    FUZZ_CHECK(read_config_file(file_name.c_str()) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    leak_check leaks;
    std::string text(reinterpret_cast<const char *>(data), size);
    std::FILE *file = std::fopen(file_name.c_str(), "wb");
    FUZZ_CHECK(file);
    FUZZ_CHECK(std::fwrite(text.data(), 1, text.size(), file) == text.size());
    FUZZ_CHECK(std::fclose(file) == 0);

    reset();
    FUZZ_CHECK(read_config_file(file_name.c_str()) == 0);
    settings_view got = current();
    for (std::int32_t d = 1; d <= 9; ++d) {
        const conn_settings &s = got.conns[d];
        for (std::int32_t q : {s.outqueue_size, s.inqueue_size})
            FUZZ_CHECK(q >= 1 && q <= 65536 && (q & (q - 1)) == 0);
        FUZZ_CHECK(s.resend_rate >= (s.resend_adaptive || s.congestion_control ? 20 : 1) &&
                   s.resend_rate <= 3600000);
    }
    if (plain(text)) {
        settings_view want = expected(text);
        for (std::int32_t d = 1; d <= 9; ++d) {
            FUZZ_CHECK(got.conns[d].outqueue_size == want.conns[d].outqueue_size);
            FUZZ_CHECK(got.conns[d].inqueue_size == want.conns[d].inqueue_size);
            FUZZ_CHECK(got.conns[d].resend_rate == want.conns[d].resend_rate);
            FUZZ_CHECK(got.conns[d].resend_adaptive == want.conns[d].resend_adaptive);
        }
        FUZZ_CHECK(got.port == want.port && got.forceport == want.forceport);
        FUZZ_CHECK(got.disable == want.disable && got.local_disable == want.local_disable);
    }
    exchange();
    reset();
    return 0;
}
