// Time bounds for tests that must pass on a busy machine and under the slow legs (sanitizers,
// Valgrind, Wine). A test bounds its work by progress, not by a count in a fixed time: it gives
// up only when its work has stopped advancing for a stall allowance, or at an outer cap that
// keeps it below its ctest timeout, so that a slow run ends with its shortfall, not killed.
//
// ZANVO_TEST_SLOWDOWN, a whole number set per leg (CMakePresets.json, scripts/valgrind.sh),
// says how much slower than a plain build the leg runs: stall allowances grow by it and the
// scale tests shrink their crowds by it, down to a floor that still shows what they test.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace zanvo::test {

// The leg's slowdown: 1 for a plain build, never less.
inline int test_slowdown() {
    const char *text = std::getenv("ZANVO_TEST_SLOWDOWN");
    const long factor = text ? std::strtol(text, nullptr, 10) : 1;
    return factor >= 1 && factor <= 1000 ? static_cast<int>(factor) : 1;
}

// A wait for something that must happen, stretched by the leg's slowdown. (A wait that shows
// that nothing happens needs no stretching: a slow leg only makes it easier.)
inline std::chrono::milliseconds patience(std::chrono::milliseconds wait) {
    return wait * test_slowdown();
}

// A scale test's size for this leg: full shrunk by the slowdown, not below floor.
inline int scaled_size(int full, int floor) {
    const int scaled = full / test_slowdown();
    return scaled > floor ? scaled : floor;
}

// Gives up when the progress count has not grown for the stall allowance (stretched by the
// leg's slowdown), or once the cap has passed since it was made, whichever comes first.
class progress_deadline {
  public:
    using clock = std::chrono::steady_clock;

    progress_deadline(std::chrono::seconds stall, std::chrono::seconds cap)
        : stall_(stall * test_slowdown()), started_(clock::now()), cap_at_(started_ + cap),
          last_move_(started_) {}

    // True while the work may go on: progress has grown within the stall allowance and the cap
    // has not passed. Call it once a round with a count that grows as the work advances.
    bool running(std::int64_t progress) {
        const clock::time_point now = clock::now();
        if (progress != progress_) {
            progress_ = progress;
            last_move_ = now;
        }
        if (now >= cap_at_)
            why_ = "over the cap of " + seconds(cap_at_ - started_);
        else if (now - last_move_ >= stall_)
            why_ = "no progress for " + seconds(stall_);
        return why_.empty();
    }

    // Why running gave false, empty before.
    const std::string &why() const { return why_; }

  private:
    static std::string seconds(clock::duration span) {
        return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(span).count()) +
               " s";
    }

    clock::duration stall_;
    clock::time_point started_, cap_at_, last_move_;
    std::int64_t progress_ = 0;
    std::string why_;
};

} // namespace zanvo::test
