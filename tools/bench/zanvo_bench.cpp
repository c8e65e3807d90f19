// zanvo-bench: runs the library's workloads next to their floors and prints one table.
//
//     zanvo-bench [--size N] [--count N] [--repeats N] [--driver 3|9|all] [--workload NAME] [--csv]
//     zanvo-bench --settings
//     zanvo-bench --lossy send|receive|serve|play --address A.B.C.D:PORT [--seconds N] [--size N]
//
// For each workload and driver (a cell) it moves --count messages of --size bytes through the
// library and then through the floor, --repeats times, and prints for each side the median time
// per message over the repeats with the fastest and slowest repeat, and the median of the repeats'
// ratios (zanvo / floor, each from one repeat's two runs, measured one right after the other). A
// floor is plain code doing the least the same delivery needs on the same transport: a lower bound
// that the library cannot beat. On a terminal a run that takes more than a second shows its
// progress on standard error.
//
// The workloads are those of the Google Benchmark programs under bench/ (Local Host datagrams
// against a plain ring, the Wrapper's stream against a plain-code floor), with the message size
// and count as options and each one on the UDP driver too; bench/ keeps the fine-grained
// measurements, this tool the one-table overview.
//
// --settings prints the settings in force after zanvo_init and where they came from (the file
// ZANVO_CONFIG names, or built-in). --lossy runs one end of a reliable stream between two
// processes, for a lossy network of namespaces: bench/lossy/lossy_bench.sh runs both ends there,
// with the built-in settings, with a configuration file and beside ENet, and prints messages per
// second and the delivery delay's median and 99th percentile.
#include "lossy_message.h"
#include "options.h"
#include "workloads.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

struct settings {
    int size = 64;
    std::int64_t count = 20000;
    int repeats = 5;
    std::vector<int> drivers = {bench::local_host_driver, bench::udp_driver};
    std::string workload; // empty: all
    bool csv = false;
    bool report_settings = false;
    std::string lossy; // "send" or "receive"; empty: the table
    std::string address;
    int seconds = 20;
    std::set<std::string> given; // the options on the command line, "--size" and so on
};

// One workload on one driver: a row of the table.
struct cell {
    const bench::workload *w;
    int driver;
};

// Why a workload cannot run on a driver at a size, or empty when it can. The texts name the
// options that chose the cell, so that the same text serves a refusal and a notice.
std::string why_not(const bench::workload &w, int driver, const settings &s) {
    int largest = driver == bench::udp_driver ? w.largest_udp : w.largest_local_host;
    std::string where = std::string(w.name) + " on " + bench::driver_name(driver);
    if (largest == 0)
        return std::string(w.name) + " runs on UDP only, not on " + bench::driver_name(driver) +
               (s.given.count("--driver") ? " (--driver " + std::to_string(driver) + ")" : "");
    if (s.size > largest)
        return "--size " + std::to_string(s.size) + " is more than " + where + " carries (" +
               std::to_string(largest) + " bytes)";
    return "";
}

// The table's cells, in the order they run; every cell left out is told in `notes`.
std::vector<cell> plan(const settings &s, std::vector<std::string> &notes) {
    std::vector<cell> cells;
    for (int driver : s.drivers) {
        for (const auto &w : bench::workloads()) {
            if (!s.workload.empty() && s.workload != w.name)
                continue;
            std::string why = why_not(w, driver, s);
            if (why.empty())
                cells.push_back({&w, driver});
            else
                notes.push_back(why);
        }
    }
    return cells;
}

// Options that only one mode takes: a mode refuses the others' options before it starts.
const char *const table_options[] = {"--count", "--repeats", "--driver", "--workload", "--csv"};
const char *const lossy_options[] = {"--address", "--seconds"};

// Refuses a combination the tool cannot run, after a message; -1 when it can run.
int check_combination(const options &o, const settings &s) {
    auto given = [&](const char *name) { return s.given.count(name) != 0; };
    if (s.report_settings) {
        for (const std::string &name : s.given)
            if (name != "--settings")
                return options_fail(&o, "--settings takes no other option (got %s)", name.c_str());
        return -1;
    }
    if (!s.lossy.empty()) {
        for (const char *name : table_options)
            if (given(name))
                return options_fail(&o, "%s goes with the table, not with --lossy", name);
        if (s.address.empty())
            return options_fail(&o, "--lossy needs --address A.B.C.D:PORT");
        if (s.size < bench::lossy::smallest_message || s.size > bench::largest_reliable_udp)
            return options_fail(&o, "--lossy needs --size %d to %d (got %d)",
                                bench::lossy::smallest_message, bench::largest_reliable_udp,
                                s.size);
        return -1;
    }
    for (const char *name : lossy_options)
        if (given(name))
            return options_fail(&o, "%s goes with --lossy only", name);
    std::vector<std::string> notes;
    if (!plan(s, notes).empty())
        return -1;
    if (notes.size() == 1)
        return options_fail(&o, "%s", notes.front().c_str());
    std::string all;
    for (const std::string &note : notes)
        all += (all.empty() ? "" : "; ") + note;
    return options_fail(&o, "nothing to run: %s", all.c_str());
}

void print_help() {
    std::printf(
        "usage: zanvo-bench [--size N] [--count N] [--repeats N] [--driver 3|9|all] "
        "[--workload NAME] [--csv]\n"
        "       zanvo-bench --settings\n"
        "       zanvo-bench --lossy send|receive|serve|play --address A.B.C.D:PORT [--seconds N] "
        "[--size N]\n"
        "Runs each workload through the library and through its floor, side by side.\n"
        "  --size N       message size in bytes, 1 to 65507 (default 64)\n"
        "  --count N      messages per run, 1 to 1000000000 (default 20000)\n"
        "  --repeats N    runs of each side per cell, 1 to 1000 (default 5)\n"
        "  --driver D     3 (UDP on 127.0.0.1), 9 (Local Host) or all (default)\n"
        "  --workload W   one of:");
    for (const auto &w : bench::workloads())
        std::printf(" %s", w.name);
    std::printf(
        " (default all;\n"
        "                 a workload runs only where it can: idle-tick on UDP, each one up\n"
        "                 to the size its driver carries; what is left out is told first)\n"
        "  --csv          comma-separated values, one header line\n"
        "  --settings     print the settings in force after init, and their source (alone)\n"
        "  --lossy R      one end of the lossy-network stream over UDP: send or receive,\n"
        "                 or of the game workload: serve or play (64 conns, 30 messages a\n"
        "                 second each way on each; bench/lossy/*_bench.sh run both ends in\n"
        "                 network namespaces);\n"
        "                 takes --address, --seconds and --size (12 to 16380) only\n"
        "  --address A    with --lossy: the receiving end's A.B.C.D:PORT\n"
        "  --seconds N    with --lossy: seconds measured, 1 to 3600 (default 20)\n"
        "  --help         this text\n"
        "  --version      the version of the tool\n"
        "Options take their value as --size N or --size=N.\n");
}

// Reads the command line into `s`; -1 to go on, else the exit status.
int read_arguments(int argc, char **argv, settings &s) {
    options o;
    long long number = 0;
    int status = 0;
    options_start(&o, "zanvo-bench", argc, argv);
    for (;;) {
        options_kind kind = options_next(&o);
        if (kind == options_end)
            return check_combination(o, s);
        if (kind == options_operand)
            return options_fail(&o, "unexpected argument %s (the bench takes options only)",
                                o.operand);
        if (options_common(&o, print_help, &status))
            return status;
        s.given.insert(o.name);
        if (options_is(&o, "--csv")) {
            if (!options_flag(&o))
                return options_usage_error;
            s.csv = true;
        } else if (options_is(&o, "--settings")) {
            if (!options_flag(&o))
                return options_usage_error;
            s.report_settings = true;
        } else if (options_is(&o, "--lossy")) {
            const char *value = options_value(&o);
            if (!value)
                return options_usage_error;
            if (std::strcmp(value, "send") != 0 && std::strcmp(value, "receive") != 0 &&
                std::strcmp(value, "serve") != 0 && std::strcmp(value, "play") != 0)
                return options_fail(&o, "--lossy must be send, receive, serve or play (got %s)",
                                    value);
            s.lossy = value;
        } else if (options_is(&o, "--address")) {
            const char *value = options_value(&o);
            if (!value)
                return options_usage_error;
            s.address = value;
        } else if (options_is(&o, "--seconds")) {
            if (!options_number(&o, 1, 3600, &number))
                return options_usage_error;
            s.seconds = static_cast<int>(number);
        } else if (options_is(&o, "--size")) {
            if (!options_number(&o, 1, bench::largest_udp_datagram, &number))
                return options_usage_error;
            s.size = static_cast<int>(number);
        } else if (options_is(&o, "--count")) {
            if (!options_number(&o, 1, 1000000000, &number))
                return options_usage_error;
            s.count = number;
        } else if (options_is(&o, "--repeats")) {
            if (!options_number(&o, 1, 1000, &number))
                return options_usage_error;
            s.repeats = static_cast<int>(number);
        } else if (options_is(&o, "--driver")) {
            const char *value = options_value(&o);
            if (!value)
                return options_usage_error;
            if (std::strcmp(value, "all") == 0)
                s.drivers = {bench::local_host_driver, bench::udp_driver};
            else if (std::strcmp(value, "3") == 0 || std::strcmp(value, "9") == 0)
                s.drivers = {value[0] - '0'};
            else
                return options_fail(&o, "--driver must be 3 (UDP), 9 (Local Host) or all (got %s)",
                                    value);
        } else if (options_is(&o, "--workload")) {
            const char *value = options_value(&o);
            if (!value)
                return options_usage_error;
            std::string names;
            for (const auto &w : bench::workloads()) {
                if (std::strcmp(value, w.name) == 0)
                    s.workload = value;
                names += names.empty() ? w.name : std::string(", ") + w.name;
            }
            if (s.workload != value)
                return options_fail(&o, "--workload must be one of %s (got %s)", names.c_str(),
                                    value);
        } else {
            return options_unknown(&o);
        }
    }
}

// Shows "label: done/count" on standard error once a run has lasted a second, if it is a terminal.
class progress_line {
  public:
    progress_line(std::string label, std::int64_t count)
        : label_(std::move(label)), count_(count), start_(clock::now()), last_(start_) {}
    ~progress_line() {
        if (shown_)
            std::fprintf(stderr, "\r\033[K");
    }
    bool operator()(std::int64_t done) {
        if ((done & 1023) != 0 || !terminal())
            return true;
        auto now = clock::now();
        if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(100))
            return true;
        last_ = now;
        shown_ = true;
        std::fprintf(stderr, "\r\033[K%s: %lld/%lld (%d%%)", label_.c_str(),
                     static_cast<long long>(done), static_cast<long long>(count_),
                     static_cast<int>(done * 100 / count_));
        return true;
    }

  private:
    using clock = std::chrono::steady_clock;
    static bool terminal() {
        static const bool is_terminal = isatty(STDERR_FILENO) == 1;
        return is_terminal;
    }
    std::string label_;
    std::int64_t count_;
    clock::time_point start_, last_;
    bool shown_ = false;
};

// The median, fastest and slowest of a cell's repeats.
struct spread {
    double median = 0, low = 0, high = 0;
};

spread spread_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

struct row {
    std::string workload, driver;
    spread zanvo_ns, floor_ns, ratio;
};

// Runs one side; nanoseconds per message, or a negative number after printing why.
double run_side(const bench::run_fn &side, const char *which, const bench::workload &w, int driver,
                const settings &s, int repeat) {
    std::string error;
    std::string label = std::string(w.name) + " on " + bench::driver_name(driver) + ", " + which +
                        " " + std::to_string(repeat + 1) + "/" + std::to_string(s.repeats);
    progress_line progress(label, s.count);
    double seconds = side(driver, s.size, s.count, std::ref(progress), error);
    if (seconds < 0) {
        std::fprintf(stderr, "zanvo-bench: %s: %s\n", label.c_str(), error.c_str());
        return -1.0;
    }
    return seconds * 1e9 / static_cast<double>(s.count);
}

// Repeats the library's side and the floor's, one right after the other, the floor first in every
// second repeat so that a machine growing busier or quieter favours neither; false after a
// message.
bool run_cell(const bench::workload &w, int driver, const settings &s, row &r) {
    std::vector<double> zanvo, floor, ratio;
    for (int repeat = 0; repeat < s.repeats; ++repeat) {
        double zanvo_ns = 0, floor_ns = 0;
        if (repeat % 2 == 0) {
            zanvo_ns = run_side(w.zanvo, "zanvo", w, driver, s, repeat);
            floor_ns = zanvo_ns < 0 ? -1.0 : run_side(w.floor, "floor", w, driver, s, repeat);
        } else {
            floor_ns = run_side(w.floor, "floor", w, driver, s, repeat);
            zanvo_ns = floor_ns < 0 ? -1.0 : run_side(w.zanvo, "zanvo", w, driver, s, repeat);
        }
        if (zanvo_ns <= 0 || floor_ns <= 0)
            return false;
        zanvo.push_back(zanvo_ns);
        floor.push_back(floor_ns);
        ratio.push_back(zanvo_ns / floor_ns);
    }
    r = {w.name, bench::driver_name(driver), spread_of(zanvo), spread_of(floor), spread_of(ratio)};
    return true;
}

void print_csv(const std::vector<row> &rows, const settings &s) {
    std::printf("workload,driver,size,count,repeats,zanvo_ns_median,zanvo_ns_min,zanvo_ns_max,"
                "floor_ns_median,floor_ns_min,floor_ns_max,ratio_median,ratio_min,ratio_max\n");
    for (const row &r : rows)
        std::printf("%s,%s,%d,%lld,%d,%.1f,%.1f,%.1f,%.1f,%.1f,%.1f,%.3f,%.3f,%.3f\n",
                    r.workload.c_str(), r.driver.c_str(), s.size, static_cast<long long>(s.count),
                    s.repeats, r.zanvo_ns.median, r.zanvo_ns.low, r.zanvo_ns.high,
                    r.floor_ns.median, r.floor_ns.low, r.floor_ns.high, r.ratio.median, r.ratio.low,
                    r.ratio.high);
}

// "median (fastest-slowest)" with `decimals` places.
std::string figure(const spread &f, int decimals) {
    char text[96];
    std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", decimals, f.median, decimals, f.low,
                  decimals, f.high);
    return text;
}

void print_table(const std::vector<row> &rows, const settings &s) {
    std::printf(
        "%d-byte messages, %lld per run, %d repeats of each side per cell.\n"
        "zanvo and floor: nanoseconds per message, lower is better: the median of the repeats "
        "and,\n"
        "in brackets, the fastest and the slowest. The floor is plain code doing the least the "
        "same\n"
        "delivery needs on the same transport (in-memory ring copies for Local Host, bare sockets\n"
        "on 127.0.0.1 for UDP, with the data, ack and copies a reliable message needs): a lower\n"
        "bound for the library. ratio: zanvo / floor of each repeat, lower is better, 1 at best\n"
        "(where the library adds little to the transport, a busy machine's noise can put single\n"
        "repeats below 1; the median is the figure).\n\n",
        s.size, static_cast<long long>(s.count), s.repeats);
    std::printf("%-12s %-11s %-28s %-28s %s\n", "workload", "driver", "zanvo", "floor", "ratio");
    for (const row &r : rows)
        std::printf("%-12s %-11s %-28s %-28s %s\n", r.workload.c_str(), r.driver.c_str(),
                    figure(r.zanvo_ns, 1).c_str(), figure(r.floor_ns, 1).c_str(),
                    figure(r.ratio, 2).c_str());
}

} // namespace

int main(int argc, char **argv) {
    settings s;
    int done = read_arguments(argc, argv, s);
    if (done >= 0)
        return done;
    if (s.report_settings)
        return bench::settings_report();
    if (s.lossy == "serve" || s.lossy == "play")
        return bench::game_run(s.lossy == "serve", s.address.c_str(), s.seconds, s.size);
    if (!s.lossy.empty())
        return bench::lossy_run(s.lossy == "send", s.address.c_str(), s.seconds, s.size);

    // Every cell left out is told before the first one runs.
    std::vector<std::string> notes;
    std::vector<cell> cells = plan(s, notes);
    for (const std::string &note : notes)
        std::fprintf(stderr, "zanvo-bench: not run: %s\n", note.c_str());
    std::vector<row> rows;
    bool failed = false;
    for (const cell &c : cells) {
        row r;
        if (run_cell(*c.w, c.driver, s, r))
            rows.push_back(r);
        else
            failed = true;
    }
    if (s.csv)
        print_csv(rows, s);
    else
        print_table(rows, s);
    return failed || rows.empty() ? 1 : 0;
}
