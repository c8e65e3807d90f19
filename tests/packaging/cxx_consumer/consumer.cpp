// Built as C++14 by its own project, this host compiles as C++17 because zanvo::zanvo asks it to;
// it starts the library through zanvo.hpp. Exits 0 when that works.
#include <zanvo.hpp>

#include <cstdio>

static_assert(__cplusplus >= 201703L, "zanvo::zanvo did not raise the host to C++17");

int main() {
    zanvo::library library;
    if (!library || !library.init_driver(zanvo::driver::local_host)) {
        std::fprintf(stderr, "consumer: FAILED: the library does not start through zanvo.hpp\n");
        return 1;
    }
    std::puts("consumer: ok (C++)");
    return 0;
}
