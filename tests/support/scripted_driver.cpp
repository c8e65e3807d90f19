/*
 * Builds driver records whose slots reach no real transport: a slot writes a line to one shared
 * log, then answers with a fixed value or one a test has set beforehand. A test sets the results,
 * registers a record and drives the library, then reads back the log and the conn snapshots.
 * Opening slots number the addresses they hand out, and later slots put those addresses in their
 * lines, which ties a call to its channel or conn.
 */
#include "support/scripted_driver.h"

#include "channels/channel_record.h"
#include "conns/conn_record.h"

#include <cstdio>

namespace zanvo::test {

// Shared by the slots of every record built here, whatever its tag: results, log and address
// counters carry over from one test to the next unless reset() runs between them.
driver_script script;

// rfind from position 0 can match only at the start of the line. The match is on text, not whole
// words: "send" also counts "send_rdm" lines, and "closechannel c1" also counts "closechannel
// c10".
int driver_script::count(const std::string &prefix) const {
    int n = 0;
    for (const std::string &call : calls)
        n += call.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

namespace {

// Consumes one scripted result per call, so a queue of {0, 0, 1} answers 0, 0, 1 and from then on
// the fallback.
std::int32_t take(std::deque<std::int32_t> &results, std::int32_t otherwise) {
    if (results.empty())
        return otherwise;
    std::int32_t result = results.front();
    results.pop_front();
    return result;
}

// The line is stored before the hook runs, so the hook finds it in calls. Slots read their result
// after logging, so a hook can still change what the current call returns.
void log(const std::string &line) {
    script.calls.push_back(line);
    if (script.on_call)
        script.on_call(line);
}

// The address is copied as text and outlives the record; the pointers are kept as they are and may
// dangle once the conn is freed.
conn_view view(const conn_record *conn) {
    return {conn,        conn->driver_id,    conn->driver,
            conn->state, conn->peer_address, conn->driver_data};
}

template <int Tag> std::int32_t detect() {
    log("detect#" + std::to_string(Tag));
    return script.detect_result;
}
// The queue is shared by all tags: with {-1, 0} the first driver initialised gets -1 and the
// second 0, in call order.
template <int Tag> std::int32_t init() {
    log("init#" + std::to_string(Tag));
    return take(script.init_results, script.init_result);
}
template <int Tag> std::int32_t exit_driver() {
    log("exit#" + std::to_string(Tag));
    return 0;
}

std::int32_t openchannel(channel_record *channel, const char *binding) {
    log(std::string("openchannel ") + (binding ? binding : "(null)"));
    // A refused open returns before the counter moves, so the next successful one gets the number
    // without a gap.
    if (script.openchannel_result != 0)
        return script.openchannel_result;
    std::snprintf(channel->local_address, sizeof channel->local_address, "c%d",
                  ++script.opened_channels);
    return 0;
}
std::int32_t closechannel(channel_record *channel) {
    log(std::string("closechannel ") + channel->local_address);
    return 0;
}
std::int32_t assigntarget(channel_record *channel) {
    log(std::string("assigntarget ") + channel->target);
    return script.assigntarget_result;
}
std::int32_t send(channel_record *channel, const void *, std::int32_t length) {
    log(std::string("send ") + channel->local_address + " " + std::to_string(length));
    return script.send_result;
}
// Neither the buffer nor the sender text is written, even when the scripted result is positive.
std::int32_t receive(channel_record *channel, void *, std::int32_t size, char *sender) {
    log(std::string("receive ") + channel->local_address + " " + std::to_string(size) +
        (sender ? " sender" : " nosender"));
    return script.receive_result;
}
std::int32_t query(channel_record *channel) {
    log(std::string("query ") + channel->local_address);
    return script.query_result;
}

std::int32_t openconn(conn_record *conn, const char *binding) {
    log(std::string("openconn ") + (binding ? binding : "(null)"));
    if (script.openconn_result != 0)
        return script.openconn_result;
    std::snprintf(conn->peer_address, sizeof conn->peer_address, "k%d", ++script.opened_conns);
    return 0;
}
std::int32_t closeconn(conn_record *conn) {
    // Taken before logging, so that an on_call hook already finds the snapshot.
    script.closed_conns.push_back(view(conn));
    log(std::string("closeconn ") + conn->peer_address);
    return 0;
}
std::int32_t listen(conn_record *conn) {
    log(std::string("listen ") + conn->peer_address);
    return script.listen_result;
}
std::int32_t poll_listen(conn_record *listener, conn_record *produced) {
    // Must come before the record is filled below, to show it as the caller prepared it.
    script.poll_listen_into.push_back(view(produced));
    log(std::string("poll_listen ") + listener->peer_address);
    std::int32_t result = take(script.poll_listen_results, 0);
    // Any non-zero result, negative ones too, fills the record. The counter is shared with
    // openconn: after a listener "k1" the first produced conn is "k2".
    if (result != 0) {
        std::snprintf(produced->peer_address, sizeof produced->peer_address, "k%d",
                      ++script.opened_conns);
        if (script.produced_data)
            produced->driver_data = script.produced_data;
    }
    return result;
}
std::int32_t connect(conn_record *conn, const char *target) {
    log(std::string("connect ") + conn->peer_address + " " + (target ? target : "(null)"));
    return script.connect_result;
}
std::int32_t poll_connect(conn_record *conn) {
    log(std::string("poll_connect ") + conn->peer_address);
    return take(script.poll_connect_results, 0);
}
std::int32_t send_rdm(conn_record *conn, const void *, std::int32_t length) {
    log(std::string("send_rdm ") + conn->peer_address + " " + std::to_string(length));
    return script.send_rdm_result;
}
std::int32_t receive_rdm(conn_record *conn, void *, std::int32_t size) {
    log(std::string("receive_rdm ") + conn->peer_address + " " + std::to_string(size));
    return script.receive_rdm_result;
}
std::int32_t query_rdm(conn_record *conn) {
    log(std::string("query_rdm ") + conn->peer_address);
    return script.query_rdm_result;
}
std::int32_t ignore_rdm(conn_record *conn) {
    log(std::string("ignore_rdm ") + conn->peer_address);
    return script.ignore_rdm_result;
}
std::int32_t conn_stats(conn_record *conn, std::int32_t *in_count, std::int32_t *out_count) {
    log(std::string("conn_stats ") + conn->peer_address + (in_count ? " in" : " -") +
        (out_count ? " out" : " -"));
    return script.conn_stats_result;
}
std::int32_t read_config(driver_record *, config_document *) {
    log("read_config");
    return 0;
}
std::int32_t read_conn_config(driver_record *, config_document *, const char *section) {
    log(std::string("read_conn_config ") + (section ? section : "(none)"));
    return 1;
}

// Only detect, init and exit differ by tag; the other slots are the same functions in every
// record.
template <int Tag> driver_record tagged(const char *name, std::int32_t class_id) {
    driver_record d;
    d.name = name;
    d.desc = "scripted test driver";
    d.class_id = class_id;
    d.detect = detect<Tag>;
    d.init = init<Tag>;
    d.exit = exit_driver<Tag>;
    d.openchannel = openchannel;
    d.closechannel = closechannel;
    d.assigntarget = assigntarget;
    d.send = send;
    d.receive = receive;
    d.query = query;
    d.conns.openconn = openconn;
    d.conns.closeconn = closeconn;
    d.conns.listen = listen;
    d.conns.poll_listen = poll_listen;
    d.conns.connect = connect;
    d.conns.poll_connect = poll_connect;
    d.conns.send_rdm = send_rdm;
    d.conns.receive_rdm = receive_rdm;
    d.conns.query_rdm = query_rdm;
    d.conns.ignore_rdm = ignore_rdm;
    d.conns.conn_stats = conn_stats;
    d.read_config = read_config;
    d.conns.read_conn_config = read_conn_config;
    return d;
}

} // namespace

driver_record scripted_driver(int tag, const char *name, std::int32_t class_id) {
    // Template arguments must be compile-time constants, hence a case per tag. A tag outside 0 to
    // 3 falls back to 0 and logs as "#0".
    switch (tag) {
    case 1:
        return tagged<1>(name, class_id);
    case 2:
        return tagged<2>(name, class_id);
    case 3:
        return tagged<3>(name, class_id);
    default:
        return tagged<0>(name, class_id);
    }
}

} // namespace zanvo::test
