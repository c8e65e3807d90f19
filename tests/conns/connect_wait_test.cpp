// The three connect-and-wait calls and wait_step, timed by a fake clock that moves on each
// reading, so that a one-second wait costs a thousand readings instead of a second.
#include "conn_fixture.h"

#include "base/hooks.h"
#include "conns/connect_wait.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace zanvo::test {
namespace {

// The fake time hook: each reading gives `now` and then moves it on by `step` milliseconds.
namespace fake_clock {
std::uint32_t now = 0;
std::uint32_t step = 1;
std::int64_t readings = 0;

std::int32_t read() {
    // A wait that never ends would otherwise spin until the test times out.
    if (++readings > 100'000'000) {
        std::fprintf(stderr, "fake clock: runaway wait\n");
        std::abort();
    }
    const auto reading = static_cast<std::int32_t>(now);
    now += step;
    return reading;
}

void install(std::uint32_t start, std::uint32_t step_ms) {
    now = start;
    step = step_ms;
    readings = 0;
    time_hook = read;
}
} // namespace fake_clock

// With a step of 1 ms a one-second wait reads the clock 1001 times: once for the start, then
// until the reading is 1000 past it.
constexpr std::int64_t readings_per_wait = 1001;

// What happened, in order: "connect", "callback", "poll_connect", and "wait" for each whole
// wait_step. An event may only fall between waits.
std::vector<std::string> timeline;
std::int64_t waits_marked = 0;

void mark(const std::string &event) {
    EXPECT_EQ(fake_clock::readings % readings_per_wait, 0) << event << " inside a wait";
    for (; waits_marked < fake_clock::readings / readings_per_wait; ++waits_marked)
        timeline.push_back("wait");
    if (!event.empty())
        timeline.push_back(event);
}

std::deque<std::int32_t> callback_answers; // 0 once empty
std::int32_t ZANVO_CALL callback() {
    mark("callback");
    if (callback_answers.empty())
        return 0;
    std::int32_t answer = callback_answers.front();
    callback_answers.pop_front();
    return answer;
}

// The timeline of a connect followed by the given number of passes.
std::vector<std::string> passes(int polls, bool with_callback) {
    std::vector<std::string> expected{"connect"};
    for (int i = 0; i < polls; ++i) {
        if (with_callback)
            expected.push_back("callback");
        expected.push_back("poll_connect");
        expected.push_back("wait");
    }
    return expected;
}

enum class wait_call { time, cb, cb_time };

const char *name_of(wait_call call) {
    switch (call) {
    case wait_call::time:
        return "connect_wait_time";
    case wait_call::cb:
        return "connect_wait_cb";
    default:
        return "connect_wait_cb_time";
    }
}

std::int32_t run(wait_call call, conn_record *conn, zanvo_wait_callback cb, std::int32_t count) {
    switch (call) {
    case wait_call::time:
        return zanvo_connect_wait_time(conn, "peer", count);
    case wait_call::cb:
        return zanvo_connect_wait_cb(conn, "peer", cb);
    default:
        return zanvo_connect_wait_cb_time(conn, "peer", cb, count);
    }
}

class ConnectWaitTest : public ScriptedConnTest {
  protected:
    void SetUp() override {
        ScriptedConnTest::SetUp();
        fake_clock::install(1000, 1);
        timeline.clear();
        waits_marked = 0;
        callback_answers.clear();
        script.on_call = [](const std::string &line) { mark(line.substr(0, line.find(' '))); };
    }
};

// Polls counted per call: the count bounds them (c + 1 for the plain timed call, c for the
// callback form), the driver's answer or the callback's stop request ends them early, and every
// pass, the last one too, is one poll followed by one wait.
TEST_F(ConnectWaitTest, PassesPollThenWaitUntilAnAnswerOrTheLimit) {
    struct row {
        wait_call call;
        std::optional<std::deque<std::int32_t>> callback; // none: a null callback
        std::int32_t count;
        std::deque<std::int32_t> poll_answers; // 0 (still connecting) once empty
        int polls;
        std::int32_t result;
        std::int32_t state_after;
    };
    const row rows[] = {
        {wait_call::time, {}, 0, {}, 1, 1, conn_connecting},
        {wait_call::time, {}, 2, {}, 3, 1, conn_connecting},
        {wait_call::time, {}, 5, {}, 6, 1, conn_connecting},
        {wait_call::time, {}, -1, {}, 1, 1, conn_connecting},
        {wait_call::time, {}, INT_MIN, {}, 1, 1, conn_connecting},
        {wait_call::time, {}, 0, {1}, 1, 0, conn_connected},
        {wait_call::time, {}, 5, {0, 3}, 2, 0, conn_connected},
        {wait_call::time, {}, 5, {0, 0, -1}, 3, -1, conn_idle},
        {wait_call::time, {}, INT_MAX, {0, 0, 0, 1}, 4, 0, conn_connected},

        {wait_call::cb, {}, 0, {0, 0, 0, 1}, 4, 0, conn_connected},
        {wait_call::cb, {}, 0, {0, -2}, 2, -1, conn_idle},
        {wait_call::cb, std::deque<std::int32_t>{0, 0, 1}, 0, {}, 3, 1, conn_connecting},
        {wait_call::cb, std::deque<std::int32_t>{-7}, 0, {}, 1, 1, conn_connecting},
        {wait_call::cb, std::deque<std::int32_t>{1}, 0, {1}, 1, 0, conn_connected},
        {wait_call::cb, std::deque<std::int32_t>{0, 1}, 0, {0, -1}, 2, -1, conn_idle},

        {wait_call::cb_time, {}, 2, {}, 2, 1, conn_connecting},
        {wait_call::cb_time, {}, 5, {}, 5, 1, conn_connecting},
        {wait_call::cb_time, {}, 1, {}, 1, 1, conn_connecting},
        {wait_call::cb_time, {}, 0, {}, 1, 1, conn_connecting},
        {wait_call::cb_time, {}, -3, {}, 1, 1, conn_connecting},
        {wait_call::cb_time, {}, INT_MIN, {}, 1, 1, conn_connecting},
        {wait_call::cb_time, {}, 5, {0, 1}, 2, 0, conn_connected},
        {wait_call::cb_time, std::deque<std::int32_t>{}, 4, {}, 4, 1, conn_connecting},
        {wait_call::cb_time, std::deque<std::int32_t>{1}, 5, {}, 1, 1, conn_connecting},
        {wait_call::cb_time, std::deque<std::int32_t>{0, 1}, 5, {0, 1}, 2, 0, conn_connected},
        {wait_call::cb_time, std::deque<std::int32_t>{0, 1}, 5, {0, -1}, 2, -1, conn_idle},
        {wait_call::cb_time, std::deque<std::int32_t>{0, 0, 0}, 9, {0, 0, -1}, 3, -1, conn_idle},
    };
    int index = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(name_of(r.call)) + " row " + std::to_string(index++));
        conn_record *conn = conn_in(conn_idle);
        ASSERT_NE(conn, nullptr);
        fake_clock::install(1000, 1);
        timeline.clear();
        waits_marked = 0;
        callback_answers = r.callback.value_or(std::deque<std::int32_t>{});
        script.poll_connect_results = r.poll_answers;

        std::int32_t result = run(r.call, conn, r.callback ? callback : nullptr, r.count);
        mark("");
        EXPECT_EQ(result, r.result);
        EXPECT_EQ(timeline, passes(r.polls, r.callback.has_value()));
        EXPECT_EQ(conn->state, r.state_after);
        zanvo_closeconn(conn);
    }
}

// A conn that is not idle, or a target the driver refuses: -1 before any callback, poll or wait.
TEST_F(ConnectWaitTest, RefusedConnectReturnsAtOnce) {
    for (wait_call call : {wait_call::time, wait_call::cb, wait_call::cb_time}) {
        for (std::int32_t state : {conn_idle, conn_listening, conn_connecting, conn_connected}) {
            SCOPED_TRACE(std::string(name_of(call)) + " in state " + std::to_string(state));
            conn_record *conn = conn_in(state);
            ASSERT_NE(conn, nullptr);
            script.connect_result = state == conn_idle ? -1 : 0; // idle: the driver refuses
            fake_clock::readings = 0;
            timeline.clear();
            callback_answers = {1};

            EXPECT_EQ(run(call, conn, callback, 3), -1);
            EXPECT_EQ(fake_clock::readings, 0);
            EXPECT_EQ(timeline, state == conn_idle ? std::vector<std::string>{"connect"}
                                                   : std::vector<std::string>{});
            EXPECT_EQ(conn->state, state);
            EXPECT_EQ(script.count("poll_connect"), 0);
            zanvo_closeconn(conn);
        }
    }
}

// wait_step reads the clock until the reading is at least 1000 * n past its start, compared
// modulo 2^32: a clock that passes from the largest 32-bit value to the smallest still gives the
// whole wait, and the wait stops at the first reading that completes it.
TEST_F(ConnectWaitTest, WaitStepWaitsTheFullTimeAcrossTheWrapOfTheClock) {
    const std::uint32_t starts[] = {
        0u,
        1000u,
        static_cast<std::uint32_t>(INT_MAX) - 500u, // wraps halfway through
        static_cast<std::uint32_t>(INT_MAX) - 999u, // reaches INT_MAX exactly at the end
        static_cast<std::uint32_t>(INT_MAX),
        static_cast<std::uint32_t>(INT_MIN),
        0xFFFFFE00u, // wraps from -1 to 0
    };
    for (std::uint32_t start : starts) {
        for (std::uint32_t step : {1u, 7u, 999u, 1000u, 3000u}) {
            for (std::int32_t n : {1, 2}) {
                SCOPED_TRACE("start " + std::to_string(start) + " step " + std::to_string(step) +
                             " n " + std::to_string(n));
                const std::uint32_t limit = 1000u * static_cast<std::uint32_t>(n);
                fake_clock::install(start, step);
                wait_step(n);
                // One start reading, then enough steps to cover the limit.
                EXPECT_EQ(fake_clock::readings, 1 + (limit + step - 1) / step);
                const std::uint32_t last = fake_clock::now - step;
                EXPECT_GE(last - start, limit);
                EXPECT_LT(last - step - start, limit);
            }
        }
    }
}

TEST_F(ConnectWaitTest, WaitStepOfZeroOrLessReadsTheClockOnceAndReturns) {
    for (std::int32_t n : {0, -1, -1000, INT_MIN}) {
        SCOPED_TRACE(n);
        fake_clock::install(static_cast<std::uint32_t>(INT_MAX), 1);
        wait_step(n);
        EXPECT_EQ(fake_clock::readings, 1);
    }
}

// The one check against the real clock: with the default time hook a step lasts about a second.
using RealClockWaitTest = LibraryTest;
TEST_F(RealClockWaitTest, WaitStepOfOneLastsAboutASecond) {
    ASSERT_EQ(time_hook, default_time_hook);
    const auto begin = std::chrono::steady_clock::now();
    wait_step(1);
    const auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - begin);
    EXPECT_GE(lasted.count(), 950);
    EXPECT_LT(lasted.count(), 5000);
}

} // namespace
} // namespace zanvo::test
