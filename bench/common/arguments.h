// The command line of the Google Benchmark programs under bench/: --help prints the program's
// usage and Google Benchmark's flags, --version prints "PROGRAM VERSION", both on standard output
// with exit 0; Google Benchmark takes its own --benchmark_* flags; anything else is named on
// standard error, with exit 2, before a benchmark runs.
#pragma once

#include "zanvo.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace zanvo_bench {

// -1 when the benchmarks are to run (Google Benchmark has taken its flags out of argv), else
// the exit status.
inline int read_arguments(const char *program, const char *what, int *argc, char **argv) {
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("usage: %s [--benchmark_filter=REGEX] [--benchmark_...=VALUE]... "
                        "[--help] [--version]\n%s\nGoogle Benchmark's flags:\n",
                        program, what);
            benchmark::PrintDefaultHelp();
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", program, ZANVO_VERSION_STRING);
            return 0;
        }
    }
    benchmark::Initialize(argc, argv);
    if (*argc > 1) {
        const char *wrong = argv[1];
        if (wrong[0] == '-')
            std::fprintf(stderr, "%s: unknown option %s\n", program, wrong);
        else
            std::fprintf(stderr, "%s: unexpected argument %s (it takes options only)\n", program,
                         wrong);
        std::fprintf(stderr, "(%s --help lists the arguments)\n", program);
        return 2;
    }
    return -1;
}

// Reads the command line, then runs the benchmarks it selects.
inline int run(const char *program, const char *what, int argc, char **argv) {
    int status = read_arguments(program, what, &argc, argv);
    if (status >= 0)
        return status;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace zanvo_bench
