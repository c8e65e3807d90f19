#include "conns/conns.h"

#include "core/hooks.h"
#include "core/memory.h"
#include "core/record_list.h"
#include "core/registry.h"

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

} // namespace

conn_record *conn_open(std::int32_t driver_id, const char *binding) {
    lock_guard hold(conn_list.lock());
    conn_record *record = add_conn();
    if (!record)
        return nullptr;
    record->driver_id = driver_id;
    record->driver = find_driver(driver_id);
    if (!record->driver || !record->driver->openconn ||
        record->driver->openconn(record, binding) != 0) {
        remove_conn(record);
        return nullptr;
    }
    return record;
}

std::int32_t conn_close(conn_record *conn) {
    lock_guard hold(conn_list.lock());
    if (!conn_list.contains(conn))
        return -1;
    conn->driver->closeconn(conn);
    remove_conn(conn);
    return 0;
}

std::int32_t conn_listen(conn_record *conn) {
    if (conn->state != conn_idle || conn->driver->listen(conn) != 0)
        return -1;
    conn->state = conn_listening;
    return 0;
}

conn_record *conn_poll_listen(conn_record *listener) {
    if (listener->state != conn_listening)
        return nullptr;
    scratch_conn.driver_id = listener->driver_id;
    scratch_conn.driver = listener->driver;
    if (listener->driver->poll_listen(listener, &scratch_conn) == 0)
        return nullptr;
    scratch_conn.state = conn_connected;
    conn_record *record;
    {
        lock_guard hold(conn_list.lock());
        record = add_conn();
        if (record)
            *record = scratch_conn;
    }
    if (!record)
        listener->driver->closeconn(&scratch_conn);
    return record;
}

std::int32_t conn_connect(conn_record *conn, const char *target) {
    if (conn->state != conn_idle || conn->driver->connect(conn, target) != 0)
        return -1;
    conn->state = conn_connecting;
    return 0;
}

std::int32_t conn_poll_connect(conn_record *conn) {
    if (conn->state == conn_connected)
        return 1;
    if (conn->state != conn_connecting)
        return -1;
    std::int32_t polled = conn->driver->poll_connect(conn);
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
    return conn->driver->send_rdm(conn, data, length);
}

std::int32_t conn_receive_rdm(conn_record *conn, void *buffer, std::int32_t size) {
    return conn->driver->receive_rdm(conn, buffer, size);
}

std::int32_t conn_query_rdm(conn_record *conn) {
    return conn->driver->query_rdm(conn);
}

std::int32_t conn_ignore_rdm(conn_record *conn) {
    return conn->driver->ignore_rdm(conn);
}

std::int32_t conn_stats(conn_record *conn, std::int32_t *in_count, std::int32_t *out_count) {
    return conn->driver->conn_stats(conn, in_count, out_count);
}

bool conn_list_create() {
    return conn_list.create();
}

void conn_list_close_all() {
    if (!conn_list.made())
        return;
    while (conn_record *newest = conn_list.first())
        conn_close(newest);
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
