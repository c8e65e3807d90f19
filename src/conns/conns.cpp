#include "conns/conns.h"

#include "core/hooks.h"
#include "core/memory.h"
#include "core/registry.h"

namespace zanvo {

conn_record scratch_conn{};

namespace {

struct conn_entry {
    conn_record *record;
    conn_entry *next;
};

// Newest first. Guarded by conn_lock; exists from init to shutdown.
struct {
    conn_entry *head = nullptr;
    lock_handle lock = nullptr;
    bool made = false;
} conn_list;

// Makes a record with its entry at the front of the list; null when out of memory. The caller
// holds conn_lock.
conn_record *add_conn() {
    auto *record = mem_new<conn_record>();
    auto *entry = mem_new<conn_entry>();
    if (!record || !entry) {
        mem_free(record);
        mem_free(entry);
        return nullptr;
    }
    record->state = conn_idle;
    *entry = conn_entry{record, conn_list.head};
    conn_list.head = entry;
    return record;
}

// Finds the link that points at the record's entry, or null. The handle is only compared.
conn_entry **find_link(conn_record *record) {
    for (conn_entry **link = &conn_list.head; *link; link = &(*link)->next) {
        if ((*link)->record == record)
            return link;
    }
    return nullptr;
}

void remove_conn(conn_entry **link) {
    conn_entry *entry = *link;
    *link = entry->next;
    mem_free(entry->record);
    mem_free(entry);
}

} // namespace

conn_record *conn_open(std::int32_t driver_id, const char *binding) {
    lock_guard hold(conn_list.lock);
    conn_record *record = add_conn();
    if (!record)
        return nullptr;
    record->driver_id = driver_id;
    record->driver = find_driver(driver_id);
    if (!record->driver || !record->driver->openconn ||
        record->driver->openconn(record, binding) != 0) {
        remove_conn(find_link(record));
        return nullptr;
    }
    return record;
}

std::int32_t conn_close(conn_record *conn) {
    lock_guard hold(conn_list.lock);
    conn_entry **link = find_link(conn);
    if (!link)
        return -1;
    conn->driver->closeconn(conn);
    remove_conn(link);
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
        lock_guard hold(conn_list.lock);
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
    conn_list.head = nullptr;
    conn_list.made = make_lock(&conn_list.lock);
    return conn_list.made;
}

void conn_list_close_all() {
    if (!conn_list.made)
        return;
    while (conn_list.head)
        conn_close(conn_list.head->record);
    drop_lock(&conn_list.lock);
    conn_list.made = false;
}

lock_handle conn_list_lock() {
    return conn_list.lock;
}

std::int32_t conn_count() {
    lock_guard hold(conn_list.lock);
    std::int32_t count = 0;
    for (conn_entry *entry = conn_list.head; entry; entry = entry->next)
        ++count;
    return count;
}

} // namespace zanvo
