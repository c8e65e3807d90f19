/*
 * zanvo-chat: a line chat over reliable zanvo conns on the UDP driver (3).
 *
 *     zanvo-chat listen [--one-port] [BINDING]   wait for others (default binding "": port 24785)
 *     zanvo-chat connect ADDRESS [BINDING]   join a listener, e.g. 127.0.0.1 or 127.0.0.1:5000
 *     zanvo-chat --help | --version
 *
 * Each line of standard input goes out as one reliable message (to every peer, on the listening
 * side); each message received is printed as "[ADDRESS] text". End of input, Ctrl-C or SIGTERM
 * closes the conns and shuts the library down. Notices go to standard error.
 *
 * With --one-port the listener answers every peer from its own port and carries every conn over
 * that one socket (the binding gains the driver's '=' in front), so one firewall port serves all
 * and a client behind a router that rewrites its address can join.
 *
 * The library works only inside the host's calls, so the loop below keeps calling it: it accepts
 * new peers, drains every peer's messages, and reads standard input with a short timeout.
 */
#define _POSIX_C_SOURCE 200809L

#include "options.h"

#include <zanvo.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum {
    udp_driver = ZANVO_DRIVER_UDP,
    largest_message = ZANVO_MAX_MESSAGE, /* the most a UDP conn carries in one message */
    /* the longest address text the library writes, with its end */
    address_size = ZANVO_ADDRESS_SIZE,
    max_peers = 32,
    input_size = 65536,
    stdin_wait_ms = 5,
};

static const double connect_seconds = 10.0; /* how long to wait for a listener's answer */
static const double stuck_seconds = 10.0; /* a peer that acknowledges nothing for this is dropped */
static const double flush_seconds = 3.0;  /* at the end, waiting for the last acknowledgements */

static zanvo_conn *peers[max_peers];
static int peer_count;
static volatile sig_atomic_t stop_requested;

static void request_stop(int signal_number) {
    (void)signal_number;
    stop_requested = 1;
}

static double now_seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void pause_briefly(void) {
    struct timespec t = {0, 1000000}; /* 1 ms */
    nanosleep(&t, NULL);
}

static void drop_peer(int index, const char *why) {
    fprintf(stderr, "zanvo-chat: %s %s; dropped\n", zanvo_getpeer(peers[index]), why);
    zanvo_closeconn(peers[index]);
    peers[index] = peers[--peer_count];
}

/* Takes and prints every message that is ready on one peer. */
static void print_messages(zanvo_conn *conn) {
    static char message[largest_message + 1];
    int32_t length;
    while ((length = zanvo_receive_rdm(conn, message, (int32_t)sizeof message)) != 0) {
        if (length < 0) { /* larger than any message a UDP conn carries: skip it */
            zanvo_ignore_rdm(conn);
            continue;
        }
        printf("[%s] %.*s\n", zanvo_getpeer(conn), (int)length, message);
        fflush(stdout);
    }
}

static void print_all_messages(void) {
    for (int i = 0; i < peer_count; ++i)
        print_messages(peers[i]);
}

/* Queues one message, pumping while the sending window is full. 0 sent, -1 the peer is stuck. */
static int send_to_peer(zanvo_conn *conn, const char *data, int32_t length) {
    double deadline = now_seconds() + stuck_seconds;
    while (zanvo_send_rdm(conn, data, length) != 0) {
        if (now_seconds() > deadline || stop_requested)
            return -1;
        print_messages(conn); /* pumps: acknowledgements free the window */
        pause_briefly();
    }
    return 0;
}

/* Sends one line to every peer, in pieces of the largest message when it is longer. */
static void send_line(const char *line, size_t length) {
    for (int i = 0; i < peer_count;) {
        size_t done = 0;
        int stuck = 0;
        while (done < length && !stuck) {
            size_t piece = length - done < largest_message ? length - done : largest_message;
            stuck = send_to_peer(peers[i], line + done, (int32_t)piece) != 0;
            done += piece;
        }
        if (stuck)
            drop_peer(i, "acknowledges nothing");
        else
            ++i;
    }
}

/* Reads what standard input has, sends every complete line. 0 more to come, 1 end of input. */
static int read_input(void) {
    static char pending[input_size];
    static size_t used;
    struct pollfd ready = {STDIN_FILENO, POLLIN, 0};
    ssize_t got;
    char *start, *end;

    if (poll(&ready, 1, stdin_wait_ms) <= 0)
        return 0; /* nothing yet, or a signal */
    got = read(STDIN_FILENO, pending + used, sizeof pending - used);
    if (got < 0)
        return errno == EINTR || errno == EAGAIN ? 0 : 1;
    if (got == 0) { /* end of input: the last line may lack its line end */
        if (used > 0)
            send_line(pending, used);
        used = 0;
        return 1;
    }
    used += (size_t)got;
    start = pending;
    while ((end = memchr(start, '\n', used - (size_t)(start - pending))) != NULL) {
        size_t length = (size_t)(end - start);
        if (length > 0 && start[length - 1] == '\r')
            --length;
        if (length > 0) /* an empty line has nothing to carry */
            send_line(start, length);
        start = end + 1;
    }
    used -= (size_t)(start - pending);
    memmove(pending, start, used);
    if (used == sizeof pending) { /* a line longer than the buffer goes out in pieces */
        send_line(pending, used);
        used = 0;
    }
    return 0;
}

/* Pumps until every peer has acknowledged what it was sent, for at most flush_seconds. */
static void flush_peers(void) {
    double deadline = now_seconds() + flush_seconds;
    for (;;) {
        int32_t waiting = 0;
        for (int i = 0; i < peer_count; ++i) {
            int32_t unacked = 0;
            zanvo_conn_stats(peers[i], NULL, &unacked);
            waiting += unacked;
        }
        if (waiting == 0 || now_seconds() > deadline)
            return;
        print_all_messages();
        pause_briefly();
    }
}

/* Where a conn opened at `binding` listens, as the driver writes it ("127.0.0.1:5000", or ":24785"
 * for every local address). A conn does not report its local address, so a channel opened at the
 * same binding and closed again tells it; 0 when the binding is refused. */
static int listen_address(const char *binding, char *address, size_t size) {
    zanvo_channel *probe = zanvo_openchannel(udp_driver, binding);
    if (!probe)
        return 0;
    snprintf(address, size, "%s", zanvo_getlocaladdress(probe));
    zanvo_closechannel(probe);
    return 1;
}

/* one_port: the conn is opened at "=BINDING", which makes it a one-port listener. */
static zanvo_conn *open_listener(const char *binding, int one_port) {
    char address[address_size], opened_at[address_size + 1];
    zanvo_conn *listener;
    /* A binding that has its '=' already keeps the one it has. */
    snprintf(opened_at, sizeof opened_at, "%s%s", one_port && binding[0] != '=' ? "=" : "",
             binding);
    if (!listen_address(binding, address, sizeof address) ||
        !(listener = zanvo_openconn(udp_driver, opened_at))) {
        fprintf(stderr, "zanvo-chat: cannot listen at \"%s\" (port in use, or not an address)\n",
                binding);
        return NULL;
    }
    if (zanvo_listen(listener) != 0) {
        fprintf(stderr, "zanvo-chat: the conn refused to listen\n");
        zanvo_closeconn(listener);
        return NULL;
    }
    if (address[0] == ':')
        fprintf(stderr, "zanvo-chat: listening on %s (port %s of every local address)%s\n", address,
                address + 1, one_port ? ", one port for every peer" : "");
    else
        fprintf(stderr, "zanvo-chat: listening on %s%s\n", address,
                one_port ? ", one port for every peer" : "");
    return listener;
}

static zanvo_conn *connect_to(const char *address, const char *binding) {
    zanvo_conn *conn = zanvo_openconn(udp_driver, binding);
    double deadline = now_seconds() + connect_seconds;
    int32_t state;
    if (!conn) {
        fprintf(stderr, "zanvo-chat: cannot open a conn at \"%s\"\n", binding ? binding : "(any)");
        return NULL;
    }
    if (zanvo_connect(conn, address) != 0) {
        fprintf(stderr, "zanvo-chat: cannot connect to \"%s\" (not an address?)\n", address);
        zanvo_closeconn(conn);
        return NULL;
    }
    /* Every poll without an answer sends the connect packet again; a few per second will do. */
    while ((state = zanvo_poll_connect(conn)) == 0 && !stop_requested && now_seconds() < deadline) {
        struct timespec t = {0, 50000000}; /* 50 ms */
        nanosleep(&t, NULL);
    }
    if (state != 1) {
        fprintf(stderr, "zanvo-chat: no answer from %s\n", address);
        zanvo_closeconn(conn);
        return NULL;
    }
    fprintf(stderr, "zanvo-chat: connected to %s (peer %s)\n", address, zanvo_getpeer(conn));
    return conn;
}

static void print_help(void) {
    printf(
        "usage: zanvo-chat listen [--one-port] [BINDING]\n"
        "       zanvo-chat connect ADDRESS [BINDING]\n"
        "A line chat over reliable conns on the UDP driver (3). Each line of standard input goes\n"
        "to every peer; each message received is printed as \"[ADDRESS] text\".\n"
        "  listen [BINDING]          wait for others at BINDING (default \"\": port 24785 of "
        "every\n"
        "                            local address; e.g. 127.0.0.1:5000 or :5000)\n"
        "  --one-port                with listen: answer every peer from the listening port and\n"
        "                            carry every conn on it (one firewall port; peers behind a\n"
        "                            home router can join)\n"
        "  connect ADDRESS [BINDING] join the listener at ADDRESS (e.g. 127.0.0.1 or\n"
        "                            127.0.0.1:5000), from BINDING (default: any free port)\n"
        "  --help                    this text\n"
        "  --version                 the version of the chat\n"
        "End of input, Ctrl-C or SIGTERM closes the conns. Notices go to standard error.\n");
}

/* Reads the command line; -1 to go on (with *listening, *one_port, *address and *binding set),
 * else the exit status. */
static int read_arguments(int argc, char **argv, int *listening, int *one_port,
                          const char **address, const char **binding) {
    struct options o;
    int status;
    const char *operands[3];
    int count = 0;
    options_start(&o, "zanvo-chat", argc, argv);
    for (;;) {
        enum options_kind kind = options_next(&o);
        if (kind == options_end)
            break;
        if (kind == options_operand) {
            if (count == 3)
                return options_fail(&o, "unexpected argument %s (at most: connect ADDRESS BINDING)",
                                    o.operand);
            operands[count++] = o.operand;
        } else if (options_common(&o, print_help, &status)) {
            return status;
        } else if (options_is(&o, "--one-port")) {
            if (!options_flag(&o))
                return options_usage_error;
            *one_port = 1;
        } else {
            return options_unknown(&o);
        }
    }
    if (count == 0)
        return options_fail(&o, "a command is missing: listen or connect");
    if (strcmp(operands[0], "listen") == 0) {
        if (count > 2)
            return options_fail(&o, "unexpected argument %s (listen takes one BINDING at most)",
                                operands[2]);
        *listening = 1;
        *binding = count == 2 ? operands[1] : "";
        return -1;
    }
    if (strcmp(operands[0], "connect") == 0) {
        if (*one_port)
            return options_fail(&o,
                                "--one-port goes with listen only (a client needs nothing new)");
        if (count < 2)
            return options_fail(&o, "connect needs the ADDRESS of a listener");
        *listening = 0;
        *address = operands[1];
        *binding = count == 3 ? operands[2] : NULL;
        return -1;
    }
    return options_fail(&o, "unknown command %s (listen or connect)", operands[0]);
}

int main(int argc, char **argv) {
    struct sigaction stop;
    zanvo_conn *listener = NULL;
    int listening = 0, one_port = 0;
    const char *address = NULL, *binding = NULL;
    int done = read_arguments(argc, argv, &listening, &one_port, &address, &binding);

    if (done >= 0)
        return done;

    memset(&stop, 0, sizeof stop);
    stop.sa_handler = request_stop; /* no SA_RESTART: a signal ends the wait in poll() */
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, NULL);
    sigaction(SIGTERM, &stop, NULL);

    if (zanvo_init() != 0 || zanvo_initdriver(udp_driver) != 1) {
        fprintf(stderr, "zanvo-chat: the UDP driver did not initialise\n");
        return 1;
    }
    if (listening) {
        listener = open_listener(binding, one_port);
        if (!listener) {
            zanvo_shutdown();
            return 1;
        }
    } else {
        peers[0] = connect_to(address, binding);
        if (!peers[0]) {
            zanvo_shutdown();
            return stop_requested ? 0 : 1;
        }
        peer_count = 1;
    }

    while (!stop_requested) {
        if (listener) {
            zanvo_conn *fresh = zanvo_poll_listen(listener);
            if (fresh && peer_count < max_peers) {
                peers[peer_count++] = fresh;
                fprintf(stderr, "zanvo-chat: %s joined\n", zanvo_getpeer(fresh));
            } else if (fresh) {
                fprintf(stderr, "zanvo-chat: %s turned away (%d peers)\n", zanvo_getpeer(fresh),
                        max_peers);
                zanvo_closeconn(fresh);
            }
        }
        print_all_messages();
        if (read_input())
            break;
    }

    flush_peers();
    while (peer_count > 0)
        zanvo_closeconn(peers[--peer_count]);
    if (listener)
        zanvo_closeconn(listener);
    zanvo_shutdown();
    fprintf(stderr, "zanvo-chat: closed\n");
    return 0;
}
