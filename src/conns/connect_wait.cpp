#include "conns/connect_wait.h"

#include "base/hooks.h"
#include "conns/conns.h"

namespace zanvo {

namespace {

// The outcome of the last poll: connected 0, still connecting 1, failed -1.
std::int32_t outcome(std::int32_t polled) {
    if (polled < 0)
        return -1;
    return polled > 0 ? 0 : 1;
}

// One pass: exactly one poll and one wait, also on the last pass.
std::int32_t poll_and_wait(conn_record *conn) {
    std::int32_t polled = conn_poll_connect(conn);
    wait_step(1);
    return polled;
}

} // namespace

void wait_step(std::int32_t n) {
    const std::uint32_t start = static_cast<std::uint32_t>(time_hook());
    const std::int32_t limit = static_cast<std::int32_t>(1000u * static_cast<std::uint32_t>(n));
    if (limit <= 0)
        return;
    // Differences are taken modulo 2^32, so a clock that wraps still gives the full wait.
    while (static_cast<std::int32_t>(static_cast<std::uint32_t>(time_hook()) - start) < limit) {
    }
}

std::int32_t connect_wait_time(conn_record *conn, const char *target, std::int32_t polls) {
    if (conn_connect(conn, target) != 0)
        return -1;
    std::int64_t count = polls;
    std::int32_t polled;
    do {
        --count;
        polled = poll_and_wait(conn);
    } while (count >= 0 && polled == 0);
    return outcome(polled);
}

std::int32_t connect_wait_cb(conn_record *conn, const char *target, wait_callback callback) {
    if (conn_connect(conn, target) != 0)
        return -1;
    std::int32_t stop = 0;
    std::int32_t polled;
    do {
        if (callback)
            stop = callback();
        polled = poll_and_wait(conn);
    } while (stop == 0 && polled == 0);
    return outcome(polled);
}

std::int32_t connect_wait_cb_time(conn_record *conn, const char *target, wait_callback callback,
                                  std::int32_t polls) {
    if (conn_connect(conn, target) != 0)
        return -1;
    std::int64_t count = polls;
    std::int32_t stop = 0;
    std::int32_t polled;
    do {
        if (callback)
            stop = callback();
        --count;
        polled = poll_and_wait(conn);
    } while (stop == 0 && count > 0 && polled == 0);
    return outcome(polled);
}

} // namespace zanvo
