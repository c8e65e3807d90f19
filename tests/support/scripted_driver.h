// A test driver whose slots answer from a script and log every call, registered like any other
// driver through register_driver.
#pragma once

#include "base/driver_record.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace zanvo::test {

// A conn record's fields as a slot saw them when it was called.
struct conn_view {
    const conn_record *record;
    std::int32_t driver_id;
    const driver_record *driver;
    std::int32_t state;
    std::string peer_address;
    void *driver_data;
};

struct driver_script {
    std::vector<std::string> calls; // one line per slot call, e.g. "init#1", "closechannel c2"

    std::int32_t detect_result = 2;
    std::deque<std::int32_t> init_results; // taken front first; init_result once empty
    std::int32_t init_result = 0;

    std::int32_t openchannel_result = 0;
    std::int32_t assigntarget_result = 0;
    std::int32_t send_result = 0;
    std::int32_t receive_result = 0;
    std::int32_t query_result = 0;
    std::int32_t opened_channels = 0; // numbers the local addresses "c1", "c2", ...

    std::int32_t openconn_result = 0;
    std::int32_t listen_result = 0;
    std::deque<std::int32_t> poll_listen_results; // 0 once empty
    std::int32_t connect_result = 0;
    std::deque<std::int32_t> poll_connect_results; // 0 once empty
    std::int32_t send_rdm_result = 0;
    std::int32_t receive_rdm_result = 0;
    std::int32_t query_rdm_result = 0;
    std::int32_t ignore_rdm_result = 0;
    std::int32_t conn_stats_result = 0;
    std::int32_t opened_conns = 0;           // numbers the peer addresses "k1", "k2", ...
    void *produced_data = nullptr;           // when set, poll_listen gives it to the produced conn
    std::vector<conn_view> poll_listen_into; // the record to fill, as each poll_listen found it
    std::vector<conn_view> closed_conns;     // each closeconn's record, as it was at the call

    // Called after each logged slot call with its log line, e.g. to take the time or lock state.
    std::function<void(const std::string &line)> on_call;

    void reset() { *this = driver_script{}; }
    // The number of logged calls that start with the given text.
    int count(const std::string &prefix) const;
};

extern driver_script script;

// A fully filled driver record; tag (0 to 3) names its detect/init/exit calls "detect#tag" etc.
driver_record scripted_driver(int tag, const char *name = "Scripted", std::int32_t class_id = 0);

} // namespace zanvo::test
