/*
 * zanvo: unreliable datagrams over channels and reliable, ordered messages over conns.
 *
 * Call zanvo_init() first, zanvo_initdriver() for each driver you use, and zanvo_shutdown() last.
 * Every result is a 32-bit integer or a handle; a handle of 0 (NULL) means failure.
 * Texts returned by the library point into its records and stay valid until the channel or conn
 * is closed; do not free or change them.
 *
 * Drivers: 1 "No network", 3 "Winsock from Windows" (UDP over IPv4), 9 "Local Host" (in-process);
 * 2 and 4 to 8 are placeholders that never initialise.
 */
#ifndef ZANVO_H
#define ZANVO_H

#include <stdint.h>

/* Caller-cleans calling convention on Windows; plain C calls elsewhere. */
#if defined(_WIN32)
#define ZANVO_CALL __cdecl
#define ZANVO_API
#elif defined(__GNUC__)
#define ZANVO_CALL
#define ZANVO_API __attribute__((visibility("default")))
#else
#define ZANVO_CALL
#define ZANVO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handles: the address of the library's record for the channel or conn. */
typedef struct zanvo_channel zanvo_channel;
typedef struct zanvo_conn zanvo_conn;

/* Asked once per poll by the connect-and-wait calls; non-zero asks the wait to stop. */
typedef int32_t(ZANVO_CALL *zanvo_wait_callback)(void);

/* Life cycle. */
ZANVO_API int32_t ZANVO_CALL zanvo_init(void);     /* 0 initialised (also when it was), 1 failed */
ZANVO_API int32_t ZANVO_CALL zanvo_shutdown(void); /* 0 shut down, 1 was not initialised */
ZANVO_API int32_t ZANVO_CALL zanvo_initdriver(int32_t driver); /* 1 initialised, 0 not */

/* Channels: unreliable datagrams. */
ZANVO_API zanvo_channel *ZANVO_CALL zanvo_openchannel(int32_t driver, const char *binding);
ZANVO_API int32_t ZANVO_CALL zanvo_closechannel(zanvo_channel *channel); /* 0 closed, 1 unknown */
ZANVO_API int32_t ZANVO_CALL zanvo_assigntarget(zanvo_channel *channel, const char *target);
ZANVO_API const char *ZANVO_CALL zanvo_getlocaladdress(zanvo_channel *channel);
ZANVO_API int32_t ZANVO_CALL zanvo_send(zanvo_channel *channel, const void *data, int32_t length);
ZANVO_API int32_t ZANVO_CALL zanvo_receive(zanvo_channel *channel, void *buffer, int32_t size,
                                           char *sender);
ZANVO_API int32_t ZANVO_CALL zanvo_query(zanvo_channel *channel);

/* Conns: reliable, ordered messages.
 *
 * Every driver without conns of its own (all but "No network") carries them over its channels:
 * each message is one datagram, numbered, acknowledged and resent every resend rate (1000 ms by
 * default) until acknowledged. Work happens only inside the calls below: send, receive, query,
 * ignore and stats each take in acknowledgements and data once.
 *
 * - zanvo_send_rdm gives -1 for a length of 0 or less, a full sending window (16 messages by
 *   default; call zanvo_conn_stats to take acknowledgements in), no memory, and a message longer
 *   than the conn can ever deliver: 16380 bytes, or less where the driver's datagrams are smaller
 *   (508 bytes over Local Host). A conn numbers at most 4294967295 messages each way; once they are
 *   used up zanvo_send_rdm gives -1 for good.
 * - zanvo_receive_rdm gives the length of the message copied, 0 when none is waiting, and -1 when
 *   the message is longer than the buffer (the first size bytes are copied and the message stays)
 *   or the size is negative (nothing is copied).
 * - Acknowledgements for numbers never sent are ignored. Resends follow the time elapsed since the
 *   last transmission, so they keep their pace when the clock's 32-bit count wraps.
 * - A listener remembers every (sender address, connect id) it has accepted. When the conn it made
 *   for a peer has been closed, a repeated connect packet of that peer is accepted as a new peer:
 *   it is answered from a fresh channel and zanvo_poll_listen gives a new conn. The closed conn's
 *   channel is never used again. Closing a listener leaves the conns it accepted working.
 */
ZANVO_API zanvo_conn *ZANVO_CALL zanvo_openconn(int32_t driver, const char *binding);
ZANVO_API int32_t ZANVO_CALL zanvo_closeconn(zanvo_conn *conn); /* 0 closed, -1 unknown */
ZANVO_API int32_t ZANVO_CALL zanvo_listen(zanvo_conn *conn);
ZANVO_API zanvo_conn *ZANVO_CALL zanvo_poll_listen(zanvo_conn *listener);
ZANVO_API int32_t ZANVO_CALL zanvo_connect(zanvo_conn *conn, const char *target);
ZANVO_API int32_t ZANVO_CALL zanvo_poll_connect(zanvo_conn *conn); /* 1 yes, 0 not yet, -1 no */
ZANVO_API int32_t ZANVO_CALL zanvo_connect_wait_time(zanvo_conn *conn, const char *target,
                                                     int32_t polls);
ZANVO_API int32_t ZANVO_CALL zanvo_connect_wait_cb(zanvo_conn *conn, const char *target,
                                                   zanvo_wait_callback callback);
ZANVO_API int32_t ZANVO_CALL zanvo_connect_wait_cb_time(zanvo_conn *conn, const char *target,
                                                        zanvo_wait_callback callback,
                                                        int32_t polls);
ZANVO_API const char *ZANVO_CALL zanvo_getpeer(zanvo_conn *conn);
ZANVO_API int32_t ZANVO_CALL zanvo_send_rdm(zanvo_conn *conn, const void *data, int32_t length);
ZANVO_API int32_t ZANVO_CALL zanvo_receive_rdm(zanvo_conn *conn, void *buffer, int32_t size);
ZANVO_API int32_t ZANVO_CALL zanvo_query_rdm(zanvo_conn *conn);
ZANVO_API int32_t ZANVO_CALL zanvo_ignore_rdm(zanvo_conn *conn);
ZANVO_API int32_t ZANVO_CALL zanvo_conn_stats(zanvo_conn *conn, int32_t *in_count,
                                              int32_t *out_count);

#ifdef __cplusplus
}
#endif

#endif /* ZANVO_H */
