// What the fuzz targets share: a check that aborts (so that libFuzzer keeps the input), a reader
// that takes the input apart field by field, and the library brought up once per process.
#pragma once

#include "heap/memory.h"
#include "zanvo.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__,          \
                         __LINE__);                                                                \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace zanvo::fuzz {

// Hands out the input's bytes front to back; once they are used up every read gives zeros.
class input_reader {
  public:
    input_reader(const std::uint8_t *data, std::size_t size) : data_(data), left_(size) {}

    bool empty() const { return left_ == 0; }
    std::size_t left() const { return left_; }

    std::uint8_t byte() {
        if (left_ == 0)
            return 0;
        --left_;
        return *data_++;
    }
    std::uint32_t u16() { return byte() | static_cast<std::uint32_t>(byte()) << 8; }
    std::uint32_t u32() { return u16() | u16() << 16; }

    // Up to count bytes (fewer when the input runs out).
    std::string bytes(std::size_t count) {
        if (count > left_)
            count = left_;
        std::string out(reinterpret_cast<const char *>(data_), count);
        data_ += count;
        left_ -= count;
        return out;
    }

  private:
    const std::uint8_t *data_;
    std::size_t left_;
};

// Initialises the library and the given drivers once for the whole run.
inline void bring_up(std::initializer_list<std::int32_t> drivers) {
    FUZZ_CHECK(zanvo_init() == 0);
    for (std::int32_t driver : drivers)
        FUZZ_CHECK(zanvo_initdriver(driver) == 1);
}

// Every block a run made must be back when the run has closed what it opened.
class leak_check {
  public:
    leak_check() : baseline_(mem_test::live_blocks()) {}
    ~leak_check() { FUZZ_CHECK(mem_test::live_blocks() == baseline_); }
    leak_check(const leak_check &) = delete;
    leak_check &operator=(const leak_check &) = delete;

  private:
    std::int64_t baseline_;
};

// White space as the C library's isspace sees it in the "C" locale.
inline bool c_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The number at the start of text as atoi reads it (white space, an optional sign, digits), with
// values beyond 32 bits held at the range's ends: a second reading for the library's own.
inline std::int32_t atoi_reading(const std::string &text) {
    std::size_t i = 0;
    while (i < text.size() && c_space(text[i]))
        ++i;
    bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min(value * 10 + (text[i] - '0'), 1LL << 31);
    value = negative ? -value : value;
    return static_cast<std::int32_t>(
        std::max<long long>(INT32_MIN, std::min<long long>(INT32_MAX, value)));
}

} // namespace zanvo::fuzz
