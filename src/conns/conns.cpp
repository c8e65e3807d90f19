#include "conns/conns.h"

#include "base/hooks.h"
#include "base/record_list.h"
#include "heap/memory.h"
#include "registry/registry.h"

#include <atomic>

namespace zanvo {

conn_record scratch_conn{};

namespace {

// Conns, newest first; guarded by conn_lock, its lock. Exists from init to shutdown.
record_list<conn_record> conn_list;

// Makes an idle record at the front of the list; null when out of memory. The caller holds
// conn_lock.
conn_record *add_conn() {
    auto *record = mem_new<conn_record>();
    if (!record || !conn_list.push_front(record)) {
        mem_free(record);
        return nullptr;
    }
    record->state = conn_idle;
    return record;
}

void remove_conn(conn_record *record) {
    conn_list.unlink(record);
    mem_free(record);
}

// The record and list entry of the next accepted conn, made before the driver polls: once the
// driver has answered a peer nothing may fail, or the peer would be connected to a conn that never
// comes to be. Kept between polls, and given back when a listener closes (perhaps on another
// thread, hence the exchanges), so that nothing stays allocated once every conn is closed.
using list_entry = record_list<conn_record>::entry;
std::atomic<conn_record *> spare_record{nullptr};
std::atomic<list_entry *> spare_entry{nullptr};

struct spare_conn {
    conn_record *record = spare_record.exchange(nullptr);
    list_entry *entry = spare_entry.exchange(nullptr);

    bool made() {
        if (!record)
            record = mem_new<conn_record>();
        if (!entry)
            entry = record_list<conn_record>::make_entry();
        return record && entry;
    }
    // Puts back what was not used up.
    void keep() {
        if (record)
            mem_free(spare_record.exchange(record));
        if (entry)
            mem_free(spare_entry.exchange(entry));
    }
    // Gives up the half that could be had: memory is short.
    void drop() {
        mem_free(record);
        mem_free(entry);
    }
};

void drop_spare() {
    mem_free(spare_record.exchange(nullptr));
    mem_free(spare_entry.exchange(nullptr));
}

} // namespace

conn_record *conn_open(std::int32_t driver_id, const char *binding) {
    lock_guard hold(conn_list.lock());
    conn_record *record = add_conn();
    if (!record)
        return nullptr;
    record->driver_id = driver_id;
    record->driver = find_initialised_driver(driver_id);
    if (!record->driver || !record->driver->conns.openconn ||
        record->driver->conns.openconn(record, binding) != 0) {
        remove_conn(record);
        return nullptr;
    }
    return record;
}

std::int32_t conn_close(conn_record *conn) {
    lock_guard hold(conn_list.lock());
    if (!conn_list.contains(conn))
        return -1;
    if (conn->state == conn_listening)
        drop_spare();
    conn->driver->conns.closeconn(conn);
    remove_conn(conn);
    return 0;
}

std::int32_t conn_listen(conn_record *conn) {
    if (conn->state != conn_idle || conn->driver->conns.listen(conn) != 0)
        return -1;
    conn->state = conn_listening;
    return 0;
}

// Without memory for the accepted conn's record the driver is not polled at all: the connect
// packet stays queued for a later poll instead of being answered by a conn that cannot be kept.
conn_record *conn_poll_listen(conn_record *listener) {
    if (listener->state != conn_listening)
        return nullptr;
    spare_conn spare;
    scratch_conn.driver_id = listener->driver_id;
    scratch_conn.driver = listener->driver;
    if (!spare.made()) {
        spare.drop();
        return nullptr;
    }
    if (listener->driver->conns.poll_listen(listener, &scratch_conn) == 0) {
        spare.keep();
        return nullptr;
    }
    scratch_conn.state = conn_connected;
    conn_record *record = spare.record;
    *record = scratch_conn;
    lock_guard hold(conn_list.lock());
    conn_list.link_front(spare.entry, record);
    return record;
}

std::int32_t conn_connect(conn_record *conn, const char *target) {
    if (conn->state != conn_idle || conn->driver->conns.connect(conn, target) != 0)
        return -1;
    conn->state = conn_connecting;
    return 0;
}

std::int32_t conn_poll_connect(conn_record *conn) {
    if (conn->state == conn_connected)
        return 1;
    if (conn->state != conn_connecting)
        return -1;
    std::int32_t polled = conn->driver->conns.poll_connect(conn);
    if (polled > 0) {
        conn->state = conn_connected;
        return 1;
    }
    if (polled < 0) {
        conn->state = conn_idle;
        return -1;
    }
    return 0;
}

const char *conn_peer(conn_record *conn) {
    return conn->state == conn_connected ? conn->peer_address : nullptr;
}

std::int32_t conn_send_rdm(conn_record *conn, const void *data, std::int32_t length) {
    return conn->driver->conns.send_rdm(conn, data, length);
}

std::int32_t conn_receive_rdm(conn_record *conn, void *buffer, std::int32_t size) {
    return conn->driver->conns.receive_rdm(conn, buffer, size);
}

std::int32_t conn_query_rdm(conn_record *conn) {
    return conn->driver->conns.query_rdm(conn);
}

std::int32_t conn_ignore_rdm(conn_record *conn) {
    return conn->driver->conns.ignore_rdm(conn);
}

std::int32_t conn_stats(conn_record *conn, std::int32_t *in_count, std::int32_t *out_count) {
    return conn->driver->conns.conn_stats(conn, in_count, out_count);
}

bool conn_list_create() {
    return conn_list.create();
}

void conn_list_close_all() {
    if (!conn_list.made())
        return;
    while (conn_record *newest = conn_list.first())
        conn_close(newest);
    drop_spare();
    conn_list.destroy();
}

lock_handle conn_list_lock() {
    return conn_list.lock();
}

std::int32_t conn_count() {
    lock_guard hold(conn_list.lock());
    return conn_list.count();
}

} // namespace zanvo
