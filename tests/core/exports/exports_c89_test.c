/* A C89 host of the public header: its named constants compile in C89 and mean what they say.
 * The version text and number agree with the version numbers, the driver numbers name the drivers,
 * a Local Host conn takes a message of ZANVO_LOCAL_HOST_MAX_MESSAGE bytes and refuses one more, and
 * a sender buffer of ZANVO_ADDRESS_SIZE bytes takes a sender's address. */
#include "zanvo.h"

#include <stdio.h>
#include <string.h>

/* Each failed check adds one, and main turns a count above zero into exit status 1. */
static int failures = 0;

/* A failure is recorded and the run goes on, so a caller that cannot continue without a result has
   to return by itself. */
static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "exports_c89_test: FAILED: %s\n", what);
        ++failures;
    }
}

static void version(void) {
    char text[32];
    sprintf(text, "%d.%d.%d", ZANVO_VERSION_MAJOR, ZANVO_VERSION_MINOR, ZANVO_VERSION_PATCH);
    /* C89 has no snprintf, so the text goes through sprintf into a buffer far wider than three
       version numbers need. */
    check(strcmp(text, ZANVO_VERSION_STRING) == 0, "ZANVO_VERSION_STRING matches the numbers");
#if ZANVO_VERSION !=                                                                               \
    ZANVO_VERSION_MAJOR * 1000000L + ZANVO_VERSION_MINOR * 1000L + ZANVO_VERSION_PATCH
    /* This call is compiled in only when the preprocessor finds a mismatch, so it fails
       unconditionally. Version 1.2.3 would have to give 1 * 1000000 + 2 * 1000 + 3 = 1002003. */
    check(0, "ZANVO_VERSION is the three numbers as one, in the preprocessor");
#endif
}

static void channels(void) {
    /* Four bytes of the extra five are for the sequence number, and the fifth lets the refused
       send name a length that still lies inside the array. */
    static char datagram[ZANVO_LOCAL_HOST_MAX_MESSAGE + 5];
    char sender[ZANVO_ADDRESS_SIZE];
    zanvo_channel *from = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, NULL);
    zanvo_channel *to = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, NULL);
    zanvo_channel *none = zanvo_openchannel(ZANVO_DRIVER_NO_NETWORK, NULL);

    check(from != NULL && to != NULL && none != NULL, "channels open on the named drivers");
    /* Whatever did open stays open here and is left to the shutdown in main. */
    if (!from || !to || !none)
        return;
    check(strcmp(zanvo_getlocaladdress(none), "(n/a)") == 0,
          "ZANVO_DRIVER_NO_NETWORK is No network");
    /* The target is the address the library reports for `to`, which was opened without a binding,
       so no number has to be agreed on. */
    check(zanvo_assigntarget(from, zanvo_getlocaladdress(to)) == 0, "a Local Host target");
    /* A Local Host datagram holds a message and its 4-byte sequence number. */
    check(zanvo_send(from, datagram, ZANVO_LOCAL_HOST_MAX_MESSAGE + 4) == 0,
          "a datagram of the largest message and its number is sent");
    check(zanvo_send(from, datagram, ZANVO_LOCAL_HOST_MAX_MESSAGE + 5) == -1,
          "one byte more is refused");
    /* The fill has no zero byte, so a terminator found later was written by zanvo_receive. */
    memset(sender, 'x', sizeof sender);
    check(zanvo_receive(to, datagram, (int32_t)sizeof datagram, sender) ==
              ZANVO_LOCAL_HOST_MAX_MESSAGE + 4,
          "the datagram arrives whole");
    /* memchr goes first: strcmp runs only once a terminator is known to lie within the buffer. */
    check(memchr(sender, '\0', sizeof sender) != NULL &&
              strcmp(sender, zanvo_getlocaladdress(from)) == 0,
          "the sender buffer holds the sender's address");
    zanvo_closechannel(none);
    zanvo_closechannel(to);
    zanvo_closechannel(from);
}

/* One thread plays both ends, so the order matters: listen, connect, accept through
   zanvo_poll_listen, and only then ask the client whether it is connected. */
static void local_host_conns(void) {
    static char message[ZANVO_LOCAL_HOST_MAX_MESSAGE + 1];
    zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, "7089");
    zanvo_conn *client = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, NULL);
    zanvo_conn *accepted = NULL;

    check(listener != NULL && client != NULL, "two Local Host conns open");
    if (!listener || !client)
        return;
    check(zanvo_listen(listener) == 0, "the listener listens");
    check(zanvo_connect(client, "7089") == 0, "the client connects");
    accepted = zanvo_poll_listen(listener);
    check(accepted != NULL, "the listener accepts the client");
    check(zanvo_poll_connect(client) == 1, "the client is connected");
    check(zanvo_send_rdm(client, message, ZANVO_LOCAL_HOST_MAX_MESSAGE) == 0,
          "ZANVO_LOCAL_HOST_MAX_MESSAGE bytes are taken");
    check(zanvo_send_rdm(client, message, ZANVO_LOCAL_HOST_MAX_MESSAGE + 1) == -1,
          "one byte more is refused");
    /* `accepted` is NULL if the accept check failed; closing NULL just gives -1, which is ignored
       here. */
    zanvo_closeconn(accepted);
    zanvo_closeconn(client);
    zanvo_closeconn(listener);
}

/* version() uses macros alone and can run before zanvo_init. The drivers must be initialised
   before channels() and local_host_conns(), since nothing opens on a driver that is not. */
int main(void) {
    version();
    check(zanvo_init() == 0, "zanvo_init gives 0");
    check(zanvo_initdriver(ZANVO_DRIVER_NO_NETWORK) == 1, "No network initialises");
    check(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST) == 1, "Local Host initialises");
    check(zanvo_initdriver(ZANVO_DRIVER_UDP) == 1, "UDP initialises");
    channels();
    local_host_conns();
    check(zanvo_shutdown() == 0, "zanvo_shutdown gives 0");
    if (failures)
        return 1;
    puts("exports_c89_test: ok");
    return 0;
}
