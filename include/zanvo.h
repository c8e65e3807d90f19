/*
 * zanvo: unreliable datagrams over channels and reliable, ordered messages over conns.
 *
 * Order of calls. zanvo_init() first, zanvo_initdriver() for each driver you use, then channels
 * and conns on those drivers, zanvo_shutdown() last. Init and shutdown may be repeated. Loading
 * the library does not initialise it and process exit does not shut it down. Before zanvo_init
 * and after zanvo_shutdown every other call gives its failure result (NULL for handles and
 * texts, 0 from zanvo_initdriver, 1 from zanvo_shutdown and zanvo_closechannel, -1 from the
 * rest) and touches nothing, its arguments included.
 *
 * Results are 32-bit integers or handles; each call below lists its values. A handle of NULL
 * means no channel or conn, and is what the opening calls give on failure.
 *
 * Handles are the address of the library's record and are not checked. Only
 * zanvo_getlocaladdress accepts NULL; the two close calls accept any value (they only compare it
 * with the open ones, so a stale handle gives 1 or -1 there, as long as no record was made at
 * the same address since). Any other call with NULL, a closed handle, or a handle from before a
 * zanvo_shutdown has no defined result. Do not close a channel that a conn uses.
 *
 * Texts the library returns (zanvo_getlocaladdress, zanvo_getpeer) are NUL-terminated, owned by
 * the library and valid until the channel or conn is closed (or shutdown); do not free or change
 * them, and copy them if you need them longer. Address texts are at most ZANVO_ADDRESS_SIZE - 1
 * characters: a sender buffer of ZANVO_ADDRESS_SIZE (128) bytes always holds one. Buffers you
 * pass in stay yours; the library reads or fills them during the call only.
 *
 * Work happens only inside your calls: the library makes no threads and no timers, prints and
 * logs nothing. The library clock counts milliseconds since the library was loaded on Linux and
 * since the process started on Windows; its 32-bit count wraps after about 24.8 days, which
 * resends survive.
 *
 * Threads. Every call runs in the calling thread. The library locks its list of channels, its
 * list of conns and the Local Host ports, so opening and closing channels and conns is safe from
 * several threads at once, and Local Host queues are safe between threads. There is no lock per
 * channel or per conn: calls on one channel or one conn (its close included) must not overlap;
 * serialise them yourself. Different channels and conns may be used from different threads,
 * except zanvo_poll_listen, which must not run in two threads at once whichever listeners they
 * poll. zanvo_init, zanvo_initdriver and zanvo_shutdown must not overlap any other call.
 * docs/api.md (Threading rules) states these rules in full.
 *
 * Drivers: ZANVO_DRIVER_NO_NETWORK (1, "No network"), ZANVO_DRIVER_UDP (3, "Winsock from
 * Windows": UDP over IPv4 on Windows and Linux alike), ZANVO_DRIVER_LOCAL_HOST (9, "Local Host":
 * in-process); 2 and 4 to 8 are placeholders that never initialise.
 *
 * Address forms. UDP: "a.b.c.d:port" (no host names; port 0 or none means ZANVO_DEFAULT_PORT;
 * written ":port" for a channel bound to any address). Bindings add NULL (any address, a port
 * the system picks), "" (any address, the default port) and a leading '+' or '-' that turns
 * address reuse on or off: without reuse no other socket can bind the port; with it, only one
 * that asked for reuse too, and on Linux only one of the same user. Local Host: a decimal port
 * number, optionally after one ':'. No network: "(n/a)". docs/api.md gives every detail, and
 * docs/choices.md each behaviour chosen for safety where a plainer one was possible (a receive
 * that may answer "nothing" for a few milliseconds among them), with its reason.
 */
#ifndef ZANVO_H
#define ZANVO_H

#include <stdint.h>

/* Version of this header and of the library built with it. ZANVO_VERSION is one number,
 * MAJOR * 1000000 + MINOR * 1000 + PATCH (0.1.0 is 1000), for tests such as
 * #if ZANVO_VERSION >= 1000. */
#define ZANVO_VERSION_MAJOR 0
#define ZANVO_VERSION_MINOR 1
#define ZANVO_VERSION_PATCH 0
#define ZANVO_VERSION_STRING "0.1.0"
#define ZANVO_VERSION                                                                              \
    (ZANVO_VERSION_MAJOR * 1000000L + ZANVO_VERSION_MINOR * 1000L + ZANVO_VERSION_PATCH)

/* Driver numbers for zanvo_initdriver, zanvo_openchannel and zanvo_openconn. */
#define ZANVO_DRIVER_NO_NETWORK 1
#define ZANVO_DRIVER_UDP 3
#define ZANVO_DRIVER_LOCAL_HOST 9

/* Size of a buffer that holds any address text with its terminator (sender buffers). */
#define ZANVO_ADDRESS_SIZE 128
/* The longest message zanvo_send_rdm takes on a UDP conn, and on a Local Host conn. */
#define ZANVO_MAX_MESSAGE 16380
#define ZANVO_LOCAL_HOST_MAX_MESSAGE 508
/* The UDP port of a binding or target that names none (or port 0). */
#define ZANVO_DEFAULT_PORT 24785
/* The built-in settings of conns on UDP and Local Host (a configuration file may change them):
 * the sending and receiving windows (messages sent and not yet released; messages held ahead of
 * the next one to hand over), and the milliseconds after which a message not yet acknowledged
 * goes again. */
#define ZANVO_DEFAULT_WINDOW 16
#define ZANVO_DEFAULT_RESEND_RATE 1000
/* What zanvo_conn_stats gives for a lost conn (only with conn_timeout or conn_farewell on in the
 * configuration file; 0 for every other conn): its peer stayed silent past conn_timeout, or said
 * farewell when it closed. */
#define ZANVO_CONN_LOST_SILENT 1
#define ZANVO_CONN_LOST_CLOSED 2
/* The datagrams a Local Host port holds before it drops what arrives. */
#define ZANVO_LOCAL_HOST_QUEUE 16
/* The most datagrams one call reads off a conn's channel: the pump of each reliable call, and
 * zanvo_poll_listen. */
#define ZANVO_RECEIVES_PER_CALL 10
/* zanvo_init's result when the file that ZANVO_CONFIG names cannot be read as a regular file. */
#define ZANVO_INIT_SETTINGS_UNREADABLE 2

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

/* Asked once per poll by the connect-and-wait calls, in the calling thread; non-zero asks the
 * wait to stop. */
typedef int32_t(ZANVO_CALL *zanvo_wait_callback)(void);

/* ---- Life cycle. None of these may overlap any other call of the library. ---- */

/* Registers the nine drivers and makes the lists of channels and conns. When the environment
 * variable ZANVO_CONFIG is set and not empty, it names a configuration file (or a directory
 * holding zanvo.cfg; docs/configuration.md), which init reads into the drivers' settings first; a
 * value outside what its setting can mean is passed over (zanvo-settings FILE shows which).
 * 0: initialised, also when it already was (nothing changes then); 1: failed, not initialised;
 * ZANVO_INIT_SETTINGS_UNREADABLE (2): ZANVO_CONFIG names no regular file that can be read (or a
 * name of 1024 bytes or more), not initialised. Unset, nothing is read and 2 never comes. */
ZANVO_API int32_t ZANVO_CALL zanvo_init(void);

/* Closes every conn (newest first), then every remaining channel, stops every initialised driver
 * and releases what init made. Every handle and every text the library gave becomes invalid.
 * 0: shut down; 1: was not initialised, nothing happened. */
ZANVO_API int32_t ZANVO_CALL zanvo_shutdown(void);

/* Detects and initialises one driver; call it for each driver after every zanvo_init: channels and
 * conns open only on a driver initialised since the last zanvo_init, on every system. Only the
 * number's low five bits count here (35 initialises driver 3; other calls want the number itself).
 * 1: the driver is initialised (also when it already was); 0: it is not (unknown number, a
 * placeholder, or the transport is absent or failed to start; a later call tries again). */
ZANVO_API int32_t ZANVO_CALL zanvo_initdriver(int32_t driver);

/* ---- Channels: unreliable datagrams, lost, repeated or reordered as the network does. ---- */

/* Opens a channel bound to binding (the driver's address form, or NULL for any free address).
 * A new channel has no target. The handle, or NULL when the number names no driver, the driver
 * was not initialised since the last zanvo_init, has no channels (a placeholder) or refuses the
 * binding (malformed, UDP port in use without reuse), or memory ran out. */
ZANVO_API zanvo_channel *ZANVO_CALL zanvo_openchannel(int32_t driver, const char *binding);

/* 0: closed, the handle and its local address text are invalid from now on; datagrams waiting on
 * it are discarded (on Local Host they stay while another channel is bound to the same number).
 * 1: the value names no open channel (never opened, closed already, NULL); nothing changes.
 * Never close a channel that a conn uses: conns close their own. */
ZANVO_API int32_t ZANVO_CALL zanvo_closechannel(zanvo_channel *channel);

/* Sets where zanvo_send sends; may be called any number of times. Only the first 127 characters
 * count. UDP: 0 accepted, 1 malformed. Local Host: 0 accepted (nobody need be bound there yet),
 * -1 not a port number. No network: 0. On refusal the previous target stays in force. */
ZANVO_API int32_t ZANVO_CALL zanvo_assigntarget(zanvo_channel *channel, const char *target);

/* The channel's local address text ("127.0.0.1:5000", ":40123" for any address, "7" on Local
 * Host, "(n/a)"), owned by the library and valid until the channel is closed; NULL for NULL. */
ZANVO_API const char *ZANVO_CALL zanvo_getlocaladdress(zanvo_channel *channel);

/* Sends length bytes as one datagram to the channel's target, without waiting.
 * UDP: 0 handed to the system (it may still be lost), 1 refused (no target assigned yet, or the
 * system refused). Local Host: 0 stored, or dropped because nobody is bound at the target or its
 * queue of ZANVO_LOCAL_HOST_QUEUE (16) is full; -1 for a length above 512. No network: 0, nothing
 * is sent. */
ZANVO_API int32_t ZANVO_CALL zanvo_send(zanvo_channel *channel, const void *data, int32_t length);

/* Takes one waiting datagram into buffer (size bytes), without waiting. sender is NULL or a
 * buffer of at least ZANVO_ADDRESS_SIZE (128) bytes, which receives the sender's address text:
 * a smaller buffer can be overrun.
 * UDP: the datagram's length (0 for an empty one); -1 nothing waiting, a failure, or a datagram
 * longer than size (that datagram is dropped). Local Host: the bytes copied, at most size (the
 * rest of a longer datagram is lost); -1 nothing waiting. No network: 0, no buffer touched. */
ZANVO_API int32_t ZANVO_CALL zanvo_receive(zanvo_channel *channel, void *buffer, int32_t size,
                                           char *sender);

/* Whether a datagram is waiting. UDP: 1 yes (or the test failed; the receive that follows then
 * gives -1), 0 no. Local Host: 1 yes, 0 no. No network: 0.
 * UDP: a receive or query may answer "nothing waiting" for a datagram that arrived within the
 * last few milliseconds, so that idle channels cost no system call; the receive rules say when,
 * stated once in src/drivers/udp/receive_rules.h (docs/api.md, Receive rules). */
ZANVO_API int32_t ZANVO_CALL zanvo_query(zanvo_channel *channel);

/* ---- Conns: reliable, ordered messages. ----
 *
 * States: idle after zanvo_openconn, listening after zanvo_listen, connecting after
 * zanvo_connect, connected once the handshake is done (a conn from zanvo_poll_listen is connected
 * at once). A connected conn stays connected until closed. With the built-in settings there is no
 * closing message and no keep-alive, and no peer is ever declared lost: a host tells a dead peer
 * by its own timeout, for example an out count of zanvo_conn_stats that stops draining. The
 * configuration file can turn liveness on (conn_keepalive, conn_timeout, conn_farewell; see
 * docs/configuration.md): then a conn whose peer is gone is lost, zanvo_conn_stats says so
 * (ZANVO_CONN_LOST_SILENT, ZANVO_CONN_LOST_CLOSED), and a lost conn sends nothing more.
 *
 * On UDP and Local Host, conns are carried over the driver's channels: each message is one
 * datagram, numbered, acknowledged and resent every resend rate (1000 ms,
 * ZANVO_DEFAULT_RESEND_RATE) until acknowledged (with adaptive resends from the configuration file:
 * after about the measured round trip). That work, the pump, runs only inside zanvo_send_rdm,
 * zanvo_receive_rdm, zanvo_query_rdm, zanvo_ignore_rdm and zanvo_conn_stats on that conn: each
 * first resends what is due, then takes in up to ZANVO_RECEIVES_PER_CALL waiting datagrams (only
 * "nothing waiting" ends that pass early: docs/api.md, When work happens). A conn nobody calls
 * neither acknowledges nor resends. A conn that is not connected takes no datagram off its
 * channel in the pump, so pumping a listener or a connecting conn leaves the handshake packets to
 * zanvo_poll_listen and zanvo_poll_connect: a frame loop may pump every conn it has. Send once
 * zanvo_poll_connect has given 1: a message queued while connecting goes to the listener's own
 * port, which drops it, and arrives only by a resend, up to a second after the connect; on an idle
 * conn it goes nowhere until a connect.
 *
 * The first second: with fixed resends nothing reliable leaves during the first second of the
 * library clock, and the first pump after it sends everything queued (docs/api.md, When work
 * happens).
 *
 * Streaming without stalls: on the receiving side call zanvo_receive_rdm until it gives 0
 * whenever you poll, before any other call on the conn, and on the sending side keep few
 * messages in flight (the out count of zanvo_conn_stats); otherwise a stream stalls for a resend
 * interval whenever the receiver falls a window behind (docs/api.md, When work happens, says why).
 *
 * "No network" conns open but stay idle: listen and connect give -1, send and receive -1, query
 * and ignore 0, stats sets both counts to 0.
 *
 * Threads (above): a listener may be polled in one thread while its accepted conns are served in
 * others, since zanvo_poll_listen touches an accepted conn only to send a repeated reply on it.
 */

/* Opens an idle conn whose channel is bound to binding (the driver's form; a listener binds where
 * clients send, "" being the default UDP port; a client usually gives NULL). The handle, or NULL
 * when the driver is unknown, not initialised or a placeholder, refuses the binding, or memory
 * ran out. */
ZANVO_API zanvo_conn *ZANVO_CALL zanvo_openconn(int32_t driver, const char *binding);

/* Closes the conn in any state, with its channel; messages not yet taken and not yet acknowledged
 * are discarded. Nothing tells the peer, unless conn_farewell is on: then a connected conn that is
 * not lost sends one farewell datagram, and a peer with the setting is lost at once. Closing a
 * listener leaves the conns it accepted working. 0: closed, the handle and its peer text are
 * invalid from now on; -1: the value names no conn, nothing changes. */
ZANVO_API int32_t ZANVO_CALL zanvo_closeconn(zanvo_conn *conn);

/* Makes an idle conn a listener. 0: listening; -1: refused (not idle, no memory, or No network).
 * UDP: a conn opened with a binding that begins with '=' (or any conn, when the configuration's
 * oneport switch is on) becomes a one-port listener: it answers every client from its own socket
 * and carries every conn it accepts over that socket, which closes with the last of them; what
 * arrives there is sorted by sender in the library. Clients behind a router doing NAT can reach
 * only such a listener. */
ZANVO_API int32_t ZANVO_CALL zanvo_listen(zanvo_conn *conn);

/* Reads up to ZANVO_RECEIVES_PER_CALL waiting datagrams on the listener and stops at the first
 * connect packet of a new client: for it, it opens a fresh channel for that client (one-port: on
 * the listener's socket), answers from it and gives a new conn, connected at once, whose peer is
 * the client: close it with zanvo_closeconn like any conn. Every other datagram uses up one of
 * the reads: junk is dropped unanswered, and a repeated connect packet of a client already
 * accepted is answered again and gives no second conn; once the conn made for a client is
 * closed, the same client and connect id are taken as a new client.
 * The new conn, or NULL: nothing new arrived, the conn is not listening, or memory ran out (when
 * even the new conn's record cannot be had, nothing is read: the packet waits for a later poll).
 * One client per call at most: poll regularly. It works in one shared scratch record, hence not
 * in two threads at once (Threads, above). */
ZANVO_API zanvo_conn *ZANVO_CALL zanvo_poll_listen(zanvo_conn *listener);

/* Sends a connect packet to the listener at target ("127.0.0.1" for the default UDP port, "7" on
 * Local Host) and makes the conn connecting. Each connect takes a new connect id: the counter
 * starts at an unpredictable value at each load of the library and grows by one per connect, so
 * a restarted process does not repeat its former ids.
 * 0: connecting; -1: refused (not idle, malformed target, or the send failed), the conn stays
 * idle and may connect again. */
ZANVO_API int32_t ZANVO_CALL zanvo_connect(zanvo_conn *conn, const char *target);

/* Looks once for the listener's answer; when there is none it sends the connect packet again, so
 * your polling pace is the retry pace: a tight loop floods the listener with repeats (pace the
 * polls a few round trips apart, or use the connect-and-wait calls). There is no timeout.
 * 1: connected (also on every later call; the conn now sends to the listener's fresh channel for
 * it); 0: still connecting, poll again later; -1: the conn is neither connecting nor connected
 * (idle or listening). */
ZANVO_API int32_t ZANVO_CALL zanvo_poll_connect(zanvo_conn *conn); /* 1 yes, 0 not yet, -1 no */

/* Connect and wait. Each calls zanvo_connect, then polls with zanvo_poll_connect and busy-waits
 * one second of the library clock after every poll, the last included: it blocks the calling
 * thread about one second per poll and keeps a processor busy all along.
 * 0: connected. 1: still connecting when the wait stopped; the attempt stays open: keep calling
 * zanvo_poll_connect, or close the conn. -1: zanvo_connect refused (conn not idle, malformed
 * target, failed send; then at once, without waiting) or the connect failed.
 * Do not close the conn from another thread meanwhile.
 *
 * zanvo_connect_wait_time: up to polls + 1 polls (0 polls once, 5 six times, negative once). */
ZANVO_API int32_t ZANVO_CALL zanvo_connect_wait_time(zanvo_conn *conn, const char *target,
                                                     int32_t polls);
/* zanvo_connect_wait_cb: before every poll it calls callback (may be NULL); non-zero stops after
 * that pass's poll and wait, and that poll still decides the result. With NULL it polls until
 * connected, without limit. */
ZANVO_API int32_t ZANVO_CALL zanvo_connect_wait_cb(zanvo_conn *conn, const char *target,
                                                   zanvo_wait_callback callback);
/* zanvo_connect_wait_cb_time: both; at most polls polls (1 or less polls once: one fewer than
 * zanvo_connect_wait_time allows for the same count). */
ZANVO_API int32_t ZANVO_CALL zanvo_connect_wait_cb_time(zanvo_conn *conn, const char *target,
                                                        zanvo_wait_callback callback,
                                                        int32_t polls);

/* The peer's address text while the conn is connected (an accepted conn's client; for a
 * connecting side the listener's fresh channel), owned by the library and valid until the conn is
 * closed; NULL while it is not connected. */
ZANVO_API const char *ZANVO_CALL zanvo_getpeer(zanvo_conn *conn);

/* Queues one message of length bytes, numbers it and pumps (which sends it, once the first second
 * of the library clock has passed). Call it on connected conns.
 * 0: queued; it will be delivered once, in order, as long as both hosts keep calling.
 * -1: refused, nothing queued and no pump: length 0 or less; longer than the conn can ever
 * deliver (ZANVO_MAX_MESSAGE over UDP, ZANVO_LOCAL_HOST_MAX_MESSAGE over Local Host); a full
 * sending window (ZANVO_DEFAULT_WINDOW messages not yet released: pump with
 * zanvo_conn_stats(conn, NULL, NULL) to take acknowledgements in, then try again); no memory; the
 * conn's 4294967295 numbers used up (then for good); a lost conn; or a No network conn. */
ZANVO_API int32_t ZANVO_CALL zanvo_send_rdm(zanvo_conn *conn, const void *data, int32_t length);

/* Pumps, then hands over the next message in order into buffer (size bytes).
 * 1 or more: the message's length; it is in buffer and gone from the conn. 0: no message is
 * ready (an earlier one may still be missing). -1: the next message is longer than size (its
 * first size bytes are copied and it stays: zanvo_query_rdm gives its length), a negative size
 * (nothing copied), or a No network conn. */
ZANVO_API int32_t ZANVO_CALL zanvo_receive_rdm(zanvo_conn *conn, void *buffer, int32_t size);

/* Pumps. The length of the next message ready to be received, or 0; nothing is taken. */
ZANVO_API int32_t ZANVO_CALL zanvo_query_rdm(zanvo_conn *conn);

/* Pumps. 1: the next ready message was discarded (its window slot frees); 0: none was ready. */
ZANVO_API int32_t ZANVO_CALL zanvo_ignore_rdm(zanvo_conn *conn);

/* Pumps, then writes through each pointer that is not NULL: in_count, the messages received and
 * held (those waiting behind a missing one included); out_count, the messages sent and not yet
 * released (released once it and all older ones are acknowledged): the messages in flight.
 * 0, or for a lost conn ZANVO_CONN_LOST_SILENT (its peer stayed silent past conn_timeout) or
 * ZANVO_CONN_LOST_CLOSED (its peer said farewell): a lost conn sends nothing more, its held
 * messages can still be taken, and it is closed like any conn. Only conn_timeout and
 * conn_farewell can make a conn lost; with them off the result is always 0.
 * With both pointers NULL it is simply a pump, what a host that only sends must still call. */
ZANVO_API int32_t ZANVO_CALL zanvo_conn_stats(zanvo_conn *conn, int32_t *in_count,
                                              int32_t *out_count);

#ifdef __cplusplus
}
#endif

#endif /* ZANVO_H */
