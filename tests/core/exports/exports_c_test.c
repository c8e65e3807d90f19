/* A host written in C: includes only the public header, links the shared library and calls each
 * of the 25 exports once at least, on the "No network" driver, checking each result. */
#include "zanvo.h"

#include <stdio.h>
#include <string.h>

/* CHECK adds to this and main reports it, so one run shows all the failed checks it reaches. */
static int failures = 0;

/* The do/while wrapper makes the macro a single statement that takes a semicolon, also under an if
   without braces. The condition is evaluated once, so calls with effects, such as a close, can
   stand inside it. */
#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);          \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

static int callback_calls = 0;
/* Counts its calls so that conn_exports can show that the failing waits did not ask it. */
static int32_t ZANVO_CALL stop_at_once(void) {
    ++callback_calls;
    return 1;
}

/* Tells whether a prefilled buffer was left untouched; a size of 0 gives 1. */
static int all_bytes_are(const char *bytes, size_t size, char value) {
    size_t i;
    for (i = 0; i < size; ++i) {
        if (bytes[i] != value)
            return 0;
    }
    return 1;
}

/* On this driver a target is accepted and a send succeeds, yet nothing ever arrives: zanvo_receive
   gives 0 and the buffers keep their fill. */
static void channel_exports(void) {
    char buffer[16];
    char sender[128];
    zanvo_channel *channel = zanvo_openchannel(ZANVO_DRIVER_NO_NETWORK, "any binding");
    zanvo_channel *unbound = zanvo_openchannel(ZANVO_DRIVER_NO_NETWORK, NULL);
    const char *local;

    CHECK(channel != NULL);
    CHECK(unbound != NULL);
    /* No driver has the number 0, so the open gives NULL. */
    CHECK(zanvo_openchannel(0, "") == NULL);
    local = zanvo_getlocaladdress(channel);
    CHECK(local != NULL && strcmp(local, "(n/a)") == 0);
    CHECK(zanvo_getlocaladdress(NULL) == NULL);
    CHECK(zanvo_assigntarget(channel, "somewhere") == 0);
    CHECK(zanvo_send(channel, "hello", 5) == 0);
    memset(buffer, 'x', sizeof buffer);
    memset(sender, 'y', sizeof sender);
    CHECK(zanvo_receive(channel, buffer, (int32_t)sizeof buffer, sender) == 0);
    /* The sender buffer is optional: NULL is accepted in its place. */
    CHECK(zanvo_receive(channel, buffer, (int32_t)sizeof buffer, NULL) == 0);
    CHECK(all_bytes_are(buffer, sizeof buffer, 'x'));
    CHECK(all_bytes_are(sender, sizeof sender, 'y'));
    CHECK(zanvo_query(channel) == 0);
    CHECK(zanvo_closechannel(channel) == 0);
    /* A handle that is already closed is refused with 1; the conn counterpart, zanvo_closeconn,
       gives -1. */
    CHECK(zanvo_closechannel(channel) == 1);
    /* `unbound` stays open for shutdown to close. */
}

/* A conn opens on this driver but can neither listen nor connect, so those calls and the message
   transfers give -1, while the query, ignore and stats calls still give 0. */
static void conn_exports(void) {
    char buffer[16];
    /* Both counts start at a value other than 0, so a written 0 can be told from a count left
       alone. */
    int32_t in_count = 5;
    int32_t out_count = 5;
    zanvo_conn *conn = zanvo_openconn(ZANVO_DRIVER_NO_NETWORK, "any binding");
    zanvo_conn *kept = zanvo_openconn(ZANVO_DRIVER_NO_NETWORK, NULL);

    CHECK(conn != NULL);
    CHECK(kept != NULL);
    CHECK(zanvo_openconn(0, "") == NULL);
    CHECK(zanvo_listen(conn) == -1);
    CHECK(zanvo_poll_listen(conn) == NULL);
    CHECK(zanvo_connect(conn, "somewhere") == -1);
    CHECK(zanvo_poll_connect(conn) == -1);
    CHECK(zanvo_getpeer(conn) == NULL);
    CHECK(zanvo_connect_wait_time(conn, "somewhere", 2) == -1);
    CHECK(zanvo_connect_wait_cb(conn, "somewhere", stop_at_once) == -1);
    CHECK(zanvo_connect_wait_cb_time(conn, "somewhere", stop_at_once, 2) == -1);
    /* All the waits failed at the connect itself, before any waiting in which the callback could
       be asked. */
    CHECK(callback_calls == 0);
    CHECK(zanvo_send_rdm(conn, "hello", 5) == -1);
    memset(buffer, 'x', sizeof buffer);
    CHECK(zanvo_receive_rdm(conn, buffer, (int32_t)sizeof buffer) == -1);
    CHECK(all_bytes_are(buffer, sizeof buffer, 'x'));
    CHECK(zanvo_query_rdm(conn) == 0);
    CHECK(zanvo_ignore_rdm(conn) == 0);
    CHECK(zanvo_conn_stats(conn, &in_count, NULL) == 0);
    /* Only the count whose pointer was passed is written: `out_count` keeps its 5 until the next
       call. */
    CHECK(in_count == 0 && out_count == 5);
    CHECK(zanvo_conn_stats(conn, NULL, &out_count) == 0);
    CHECK(out_count == 0);
    CHECK(zanvo_conn_stats(conn, NULL, NULL) == 0);
    CHECK(zanvo_closeconn(conn) == 0);
    CHECK(zanvo_closeconn(conn) == -1);
    CHECK(zanvo_closeconn(NULL) == -1);
    /* `kept` stays open for shutdown to close. */
}

int main(void) {
    /* Shutdown gives 1 when there is nothing to shut down, here before the first init and again
       after the shutdown below. */
    CHECK(zanvo_shutdown() == 1);
    CHECK(zanvo_init() == 0);
    CHECK(zanvo_init() == 0);
    CHECK(zanvo_initdriver(ZANVO_DRIVER_NO_NETWORK) == 1);
    /* Number 4 has no driver that can be initialised, which gives 0 and not an error code. */
    CHECK(zanvo_initdriver(4) == 0);
    channel_exports();
    conn_exports();
    /* One shutdown ends both inits above: they are not counted, so the next shutdown finds nothing
       left. */
    CHECK(zanvo_shutdown() == 0);
    CHECK(zanvo_shutdown() == 1);
    /* Init after shutdown builds everything afresh. */
    CHECK(zanvo_init() == 0);
    /* The shutdown also ended the driver's initialisation, so it has to be asked for again. */
    CHECK(zanvo_initdriver(ZANVO_DRIVER_NO_NETWORK) == 1);
    CHECK(zanvo_shutdown() == 0);
    if (failures)
        fprintf(stderr, "%d checks failed\n", failures);
    return failures ? 1 : 0;
}
