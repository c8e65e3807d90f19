// zanvo-bench: runs the library's workloads next to their floors and prints one table.
//
//     zanvo-bench [--size N] [--count N] [--driver 3|9|all] [--workload NAME] [--csv]
//
// For each workload and driver it moves --count messages of --size bytes through the library and
// through the floor (plain code doing the least the same delivery needs on the same transport),
// and prints the time per message of each and their ratio (zanvo / floor). On a terminal a run
// that takes more than a second shows its progress on standard error.
//
// The workloads are those of the Google Benchmark programs under bench/ (Local Host datagrams
// against a plain ring, the Wrapper's stream against a plain-code floor), with the message size
// and count as options and each one on the UDP driver too; bench/ keeps the fine-grained
// measurements, this tool the one-table overview.
#include "workloads.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct options {
    int size = 64;
    std::int64_t count = 100000;
    std::vector<int> drivers = {bench::local_host_driver, bench::udp_driver};
    std::string workload; // empty: all
    bool csv = false;
};

int usage() {
    std::fprintf(stderr, "usage: zanvo-bench [--size N] [--count N] [--driver 3|9|all] "
                         "[--workload NAME] [--csv]\n"
                         "  --size N       message size in bytes (default 64)\n"
                         "  --count N      messages per run (default 100000)\n"
                         "  --driver D     3 (UDP on 127.0.0.1), 9 (Local Host) or all (default)\n"
                         "  --workload W   one of:");
    for (const auto &w : bench::workloads())
        std::fprintf(stderr, " %s", w.name);
    std::fprintf(stderr,
                 " (default all)\n  --csv          comma-separated values, one header line\n");
    return 2;
}

bool parse_number(const char *text, long long low, long long high, long long &value) {
    char *end = nullptr;
    value = std::strtoll(text, &end, 10);
    return end != text && *end == '\0' && value >= low && value <= high;
}

bool parse(int argc, char **argv, options &o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        long long number = 0;
        if (arg == "--csv") {
            o.csv = true;
        } else if (!value) {
            return false;
        } else if (arg == "--size" && parse_number(value, 1, 65507, number)) {
            o.size = static_cast<int>(number);
            ++i;
        } else if (arg == "--count" && parse_number(value, 1, 1000000000, number)) {
            o.count = number;
            ++i;
        } else if (arg == "--driver" && std::strcmp(value, "all") == 0) {
            ++i;
        } else if (arg == "--driver" &&
                   (std::strcmp(value, "3") == 0 || std::strcmp(value, "9") == 0)) {
            o.drivers = {std::atoi(value)};
            ++i;
        } else if (arg == "--workload") {
            o.workload = value;
            ++i;
        } else {
            return false;
        }
    }
    if (o.workload.empty())
        return true;
    for (const auto &w : bench::workloads())
        if (o.workload == w.name)
            return true;
    return false;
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

struct row {
    std::string workload, driver;
    double zanvo_ns = 0, floor_ns = 0;
};

// Runs one side; nanoseconds per message, or a negative number after printing why.
double run_side(const bench::run_fn &side, const char *which, const bench::workload &w, int driver,
                const options &o) {
    std::string error;
    std::string label = std::string(w.name) + " on " + bench::driver_name(driver) + ", " + which;
    progress_line progress(label, o.count);
    double seconds = side(driver, o.size, o.count, std::ref(progress), error);
    if (seconds < 0) {
        std::fprintf(stderr, "zanvo-bench: %s: %s\n", label.c_str(), error.c_str());
        return -1.0;
    }
    return seconds * 1e9 / static_cast<double>(o.count);
}

void print_table(const std::vector<row> &rows, const options &o) {
    if (o.csv) {
        std::printf("workload,driver,size,count,zanvo_ns_per_message,floor_ns_per_message,ratio\n");
        for (const row &r : rows)
            std::printf("%s,%s,%d,%lld,%.1f,%.1f,%.2f\n", r.workload.c_str(), r.driver.c_str(),
                        o.size, static_cast<long long>(o.count), r.zanvo_ns, r.floor_ns,
                        r.zanvo_ns / r.floor_ns);
        return;
    }
    std::printf("%d-byte messages, %lld per run; figures are nanoseconds per message\n\n", o.size,
                static_cast<long long>(o.count));
    std::printf("%-12s %-11s %12s %12s %8s\n", "workload", "driver", "zanvo", "floor", "ratio");
    for (const row &r : rows)
        std::printf("%-12s %-11s %12.1f %12.1f %8.2f\n", r.workload.c_str(), r.driver.c_str(),
                    r.zanvo_ns, r.floor_ns, r.zanvo_ns / r.floor_ns);
}

} // namespace

int main(int argc, char **argv) {
    options o;
    if (!parse(argc, argv, o))
        return usage();

    std::vector<row> rows;
    bool failed = false;
    for (int driver : o.drivers) {
        for (const auto &w : bench::workloads()) {
            if (!o.workload.empty() && o.workload != w.name)
                continue;
            int largest = driver == bench::udp_driver ? w.largest_udp : w.largest_local_host;
            if (o.size > largest) {
                std::fprintf(stderr, "zanvo-bench: %s on %s carries at most %d bytes; skipped\n",
                             w.name, bench::driver_name(driver), largest);
                continue;
            }
            double zanvo_ns = run_side(w.zanvo, "zanvo", w, driver, o);
            double floor_ns = zanvo_ns < 0 ? -1.0 : run_side(w.floor, "floor", w, driver, o);
            if (zanvo_ns < 0 || floor_ns <= 0) {
                failed = true;
                continue;
            }
            rows.push_back({w.name, bench::driver_name(driver), zanvo_ns, floor_ns});
        }
    }
    print_table(rows, o);
    return failed || rows.empty() ? 1 : 0;
}
