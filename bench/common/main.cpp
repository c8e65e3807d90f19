// The main of the Google Benchmark programs that need nothing of their own: the build names the
// program and says what it measures.
#include "arguments.h"

#ifndef ZANVO_BENCH_PROGRAM
#error "ZANVO_BENCH_PROGRAM and ZANVO_BENCH_WHAT are set by the build"
#endif

int main(int argc, char **argv) {
    return zanvo_bench::run(ZANVO_BENCH_PROGRAM, ZANVO_BENCH_WHAT, argc, argv);
}
