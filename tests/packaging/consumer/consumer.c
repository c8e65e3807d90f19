/* A host of the installed library: two in-process channels on the Local Host driver pass one
 * datagram, and a No network channel reports its fixed address. Exits 0 when all of it holds. */
#include <zanvo.h>

#include <stdio.h>
#include <string.h>

/* Failed checks are counted instead of ending the run, so one run reports each of them, and main
   turns a nonzero count into exit status 1. */
static int failures = 0;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "consumer: FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    /* sizeof counts the terminating zero, so 30 bytes travel for 29 characters, well within the 64
       of buffer. */
    static const char message[] = "hello from an installed zanvo";
    char buffer[64];
    char sender[128];
    zanvo_channel *a, *b, *none;
    int32_t got;

    check(zanvo_init() == 0, "zanvo_init gives 0");
    check(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST) == 1, "the Local Host driver initialises");
    check(zanvo_initdriver(ZANVO_DRIVER_NO_NETWORK) == 1, "the No network driver initialises");

    a = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, NULL);
    b = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, NULL);
    check(a != NULL && b != NULL, "two Local Host channels open");
    /* A failed open is already counted above; the exchange needs both channels. */
    if (a && b) {
        check(zanvo_assigntarget(a, zanvo_getlocaladdress(b)) == 0, "a targets b's port");
        check(zanvo_send(a, message, (int32_t)sizeof message) == 0, "a sends");
        check(zanvo_query(b) == 1, "b has a datagram waiting");
        got = zanvo_receive(b, buffer, (int32_t)sizeof buffer, sender);
        /* The length is compared first, so memcmp reads buffer only once all 30 bytes have been
           received. */
        check(got == (int32_t)sizeof message && memcmp(buffer, message, sizeof message) == 0,
              "b receives the datagram whole");
        /* Without a datagram sender may be unset, so strcmp runs only after a positive result. */
        check(got > 0 && strcmp(sender, zanvo_getlocaladdress(a)) == 0, "the sender is a's port");
    }

    none = zanvo_openchannel(ZANVO_DRIVER_NO_NETWORK, "anything");
    check(none != NULL && strcmp(zanvo_getlocaladdress(none), "(n/a)") == 0,
          "a No network channel's address is (n/a)");

    check(zanvo_closechannel(a) == 0, "a closes");
    check(zanvo_closechannel(a) == 1, "a second close names no channel");
    /* b and none have not been closed, so shutdown is checked with channels still open. */
    check(zanvo_shutdown() == 0, "zanvo_shutdown gives 0");
    check(zanvo_shutdown() == 1, "a second shutdown gives 1");

    if (failures)
        return 1;
    printf("consumer: ok\n");
    return 0;
}
