// zanvo-settings FILE: reads FILE (a directory: its zanvo.cfg) with the library's own reader, as
// zanvo_init reads the file that ZANVO_CONFIG names, and prints
//   - every line the reading passed over or refused, with its number and why: values outside
//     what their setting can mean, keys and sections no driver reads, lines that are no key
//     line or header, a second section of a name, over-long lines;
//   - what a host gets: every setting of the UDP and Local Host drivers after the file, in a
//     process that has read no other file.
// Exit status: 0 nothing passed over; 1 something was (the settings are printed all the same);
// 2 a wrong command line; 3 the file cannot be read, so zanvo_init would fail with
// ZANVO_INIT_SETTINGS_UNREADABLE.
#include "config/config_file.h"
#include "config/conn_config.h"
#include "drivers/builtin_drivers.h"
#include "drivers/local_host/local_host.h"
#include "drivers/udp/udp_settings.h"
#include "platform/environment.h"
#include "zanvo.h"

#include "options.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace zanvo;

struct told {
    std::int32_t line;
    std::string text;
    std::string drivers; // that refused the value: "UDP", "Local Host" or both
    std::string range;
};

// The drivers a host uses; a refusal by a placeholder changes nothing a host sees.
bool host_driver(const char *name) {
    return !name || std::strcmp(name, udp_driver.name) == 0 ||
           std::strcmp(name, local_host_driver.name) == 0;
}

const char *short_name(const char *driver) {
    return std::strcmp(driver, udp_driver.name) == 0 ? "UDP" : "Local Host";
}

std::string without_line_end(const char *text) {
    std::string line = text;
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

void collect(void *context, const config_note &note) {
    if (!host_driver(note.driver))
        return;
    std::string text;
    if (note.key)
        text = (note.section ? "[" + std::string(note.section) + "] " : std::string()) + note.key +
               " = " + note.value + ": ";
    else if (note.section)
        text = "[" + std::string(note.section) + "]: ";
    else if (note.text)
        text = "\"" + without_line_end(note.text) + "\": ";
    text += note.why;
    auto &notes = *static_cast<std::vector<told> *>(context);
    if (note.driver) {
        // Both drivers refuse a line of "conns" in turn: one note names both.
        for (told &earlier : notes)
            if (earlier.line == note.line && earlier.text == text && !earlier.drivers.empty()) {
                earlier.drivers += std::string(" and ") + short_name(note.driver);
                return;
            }
        notes.push_back({note.line, text, short_name(note.driver), note.range});
        return;
    }
    notes.push_back({note.line, text, "", ""});
}

const char *on_off(std::int32_t value) {
    return value ? "on" : "off";
}

void print_conns(const char *name, const driver_record &driver) {
    const conn_settings &s = settings_of(&driver);
    std::printf("%-11s out queue %d, in queue %d, resend rate %d ms, adaptive resends %s\n", name,
                static_cast<int>(s.outqueue_size), static_cast<int>(s.inqueue_size),
                static_cast<int>(s.resend_rate), on_off(s.resend_adaptive));
    auto ms_or_off = [](std::int32_t ms) {
        return ms > 0 ? std::to_string(ms) + " ms" : std::string("off");
    };
    std::printf("%-11s keep-alive %s, timeout %s, farewell %s, congestion control %s\n", name,
                ms_or_off(s.keepalive).c_str(), ms_or_off(s.timeout).c_str(), on_off(s.farewell),
                on_off(s.congestion_control));
}

void print_help() {
    std::printf("usage: zanvo-settings FILE\n"
                "Reads FILE (a directory: its zanvo.cfg) as zanvo_init reads the file that\n"
                "ZANVO_CONFIG names, and prints every line passed over or refused, with its\n"
                "number, then the settings a host gets from the file.\n"
                "Exit status: 0 nothing passed over, 1 something was, 2 a wrong command line,\n"
                "3 the file cannot be read (zanvo_init would give %d).\n"
                "  --help         this text\n"
                "  --version      the version of the tool\n",
                ZANVO_INIT_SETTINGS_UNREADABLE);
}

// The FILE operand, or null with *status set to the exit status.
const char *read_arguments(int argc, char **argv, int *status) {
    options o;
    options_start(&o, "zanvo-settings", argc, argv);
    const char *file = nullptr;
    for (;;) {
        switch (options_next(&o)) {
        case options_end:
            if (!file)
                *status = options_fail(&o, "no FILE given");
            return file;
        case options_operand:
            if (file) {
                *status = options_fail(&o, "unexpected argument %s (one FILE only)", o.operand);
                return nullptr;
            }
            file = o.operand;
            break;
        case options_option:
            if (!options_common(&o, print_help, status))
                *status = options_unknown(&o);
            return nullptr;
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    int status = 0;
    const char *file = read_arguments(argc, argv, &status);
    if (!file)
        return status;
    // The settings of this process start built in: no file of the environment is read first.
    platform::set_environment_text(config_variable, nullptr);
    if (zanvo_init() != 0) {
        std::fprintf(stderr, "zanvo-settings: zanvo_init failed\n");
        return 1;
    }
    std::vector<told> notes;
    config_listener listener{collect, &notes};
    std::int32_t result = read_config_file(file, &listener);
    if (result == config_missing || result == config_unreadable) {
        std::fprintf(
            stderr,
            "zanvo-settings: %s: %s; zanvo_init would give %d "
            "(ZANVO_INIT_SETTINGS_UNREADABLE)\n",
            file, result == config_missing ? "nothing there" : "no regular file that can be read",
            ZANVO_INIT_SETTINGS_UNREADABLE);
        zanvo_shutdown();
        return 3;
    }
    if (result == config_no_memory) {
        std::fprintf(stderr, "zanvo-settings: out of memory\n");
        zanvo_shutdown();
        return 1;
    }
    // In the order of the file (the drivers refuse after the reading has told of its lines).
    std::stable_sort(notes.begin(), notes.end(),
                     [](const told &a, const told &b) { return a.line < b.line; });
    for (const told &n : notes) {
        std::printf("line %d: %s", static_cast<int>(n.line), n.text.c_str());
        if (!n.drivers.empty())
            std::printf(" (for %s; the setting takes %s)", n.drivers.c_str(), n.range.c_str());
        std::printf("\n");
    }
    std::printf("%sWhat a host gets from %s:\n", notes.empty() ? "" : "\n", file);
    std::printf("UDP         port %d, forceport %s, disable %s, oneport %s\n",
                static_cast<int>(udp_port), on_off(udp_forceport), on_off(udp_disable),
                on_off(udp_oneport));
    print_conns("UDP", udp_driver);
    std::printf("Local Host  disable %s\n", on_off(local_host_disable));
    print_conns("Local Host", local_host_driver);
    zanvo_shutdown();
    return notes.empty() ? 0 : 1;
}
