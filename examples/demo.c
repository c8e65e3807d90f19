/*
 * zanvo-demo: a listener and a client, two processes on 127.0.0.1 over the UDP driver (3). They
 * make the handshake, the client streams 1,000 reliable messages of assorted sizes, the listener
 * echoes each one, and the client checks every echo, times its round trip and prints a summary.
 *
 *     zanvo-demo [--port N] [--count N] [--one-port] [--help] [--version]
 *
 * The port (default 24785, or ZANVO_DEMO_PORT) is where the listener binds on 127.0.0.1; the
 * client binds wherever the system puts it. With --one-port the listener is a one-port listener
 * (bound with the driver's '='): it answers from its own port and carries the conn on it. Exit 0 on
 * success, 1 with a message on any failure, 2 when an argument is wrong.
 *
 * The library works only inside the host's calls, so both sides keep calling the reliable
 * operations in a loop. The client keeps at most `window` messages unanswered (fewer than the
 * ZANVO_DEFAULT_WINDOW of the sending window) and both sides drain every message as it comes, so
 * nothing waits for a resend. A conn's first packets leave once the library clock has passed the
 * resend interval (one second after the library was loaded), so the client sends its first message
 * alone and opens the window only when that one has come back.
 */
#define _POSIX_C_SOURCE 200809L

#include "options.h"

#include <zanvo.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum {
    udp_driver = ZANVO_DRIVER_UDP,
    default_count = 1000,
    largest_count = 100000,
    window = 8,
    largest_message = ZANVO_MAX_MESSAGE, /* the most a UDP conn carries in one message */
    send_window = ZANVO_DEFAULT_WINDOW,
};

static const int default_port = ZANVO_DEFAULT_PORT;
static const double handshake_seconds = 5.0;
static const double exchange_seconds = 30.0;

static double now_seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void pause_briefly(void) {
    struct timespec t = {0, 1000000}; /* 1 ms */
    nanosleep(&t, NULL);
}

/* Sizes from 1 byte to the largest message: mostly small ones, as a game sends, and a few large. */
static int32_t size_of(int index) {
    static const int32_t bands[] = {16, 64, 256, 1400, 64, 16, 4096, 256, 64, largest_message};
    uint32_t mix = (uint32_t)index * 2654435761u;
    int32_t band = bands[(uint32_t)index % (sizeof bands / sizeof bands[0])];
    return 1 + (int32_t)((mix >> 7) % (uint32_t)band);
}

static unsigned char content_byte(int index, int32_t offset) {
    return (unsigned char)((uint32_t)index * 131u + (uint32_t)offset * 7u + 1u);
}

static void fill_message(unsigned char *buffer, int index, int32_t size) {
    for (int32_t i = 0; i < size; ++i)
        buffer[i] = content_byte(index, i);
}

static int message_matches(const unsigned char *buffer, int index, int32_t size) {
    for (int32_t i = 0; i < size; ++i)
        if (buffer[i] != content_byte(index, i))
            return 0;
    return 1;
}

static int compare_doubles(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

/* Nearest-rank percentile of sorted values. */
static double percentile(const double *sorted, int count, int percent) {
    int rank = (count * percent + 99) / 100;
    if (rank < 1)
        rank = 1;
    return sorted[rank - 1];
}

/* Writes the listener's one-line report to the client: "ok" or the reason it cannot listen. */
static void report(int fd, const char *line) {
    size_t length = strlen(line);
    while (length > 0) {
        ssize_t written = write(fd, line, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        line += written;
        length -= (size_t)written;
    }
}

/* The listener process: accepts one client and echoes `count` messages, then waits until every
 * echo is acknowledged so that none is left for a resend. */
static int run_listener(int port, int count, int one_port, int report_fd) {
    static unsigned char message[largest_message];
    char binding[32], line[160];
    zanvo_conn *listener, *client = NULL;
    int echoed = 0;
    long long bytes = 0;
    double deadline;

    snprintf(binding, sizeof binding, "%s127.0.0.1:%d", one_port ? "=" : "", port);
    if (zanvo_init() != 0 || zanvo_initdriver(udp_driver) != 1) {
        report(report_fd, "the UDP driver (3) did not initialise\n");
        return 1;
    }
    listener = zanvo_openconn(udp_driver, binding);
    if (!listener) {
        snprintf(line, sizeof line,
                 "cannot bind 127.0.0.1:%d: the port is in use or not available; pick another with "
                 "--port N (or ZANVO_DEMO_PORT)\n",
                 port);
        report(report_fd, line);
        zanvo_shutdown();
        return 1;
    }
    if (zanvo_listen(listener) != 0) {
        report(report_fd, "the conn refused to listen\n");
        zanvo_shutdown();
        return 1;
    }
    printf("[listener] listening on 127.0.0.1:%d%s\n", port,
           one_port ? ", one port for every conn" : "");
    report(report_fd, "ok\n");
    close(report_fd);

    deadline = now_seconds() + handshake_seconds + exchange_seconds;
    while (now_seconds() < deadline) {
        int32_t unacked = 0, length;
        if (!client) {
            client = zanvo_poll_listen(listener);
            if (client)
                printf("[listener] accepted a client from %s\n", zanvo_getpeer(client));
            else
                pause_briefly();
            continue;
        }
        zanvo_conn_stats(client, NULL, &unacked); /* pumps: takes in acks, frees the window */
        while (unacked < send_window &&
               (length = zanvo_receive_rdm(client, message, (int32_t)sizeof message)) > 0) {
            if (zanvo_send_rdm(client, message, length) != 0) {
                fprintf(stderr, "[listener] the echo of message %d was refused\n", echoed + 1);
                zanvo_shutdown();
                return 1;
            }
            ++unacked;
            ++echoed;
            bytes += length;
        }
        if (echoed >= count && unacked == 0)
            break;
    }
    if (echoed < count || !client) {
        fprintf(stderr, "[listener] gave up after %.0f s with %d of %d messages echoed\n",
                handshake_seconds + exchange_seconds, echoed, count);
        zanvo_shutdown();
        return 1;
    }
    printf("[listener] echoed %d messages (%lld bytes), every echo acknowledged\n", echoed, bytes);
    zanvo_closeconn(client);
    zanvo_closeconn(listener);
    zanvo_shutdown();
    return 0;
}

/* Reads the listener's report line, waiting at most `seconds`. */
static int read_report(int fd, char *line, size_t size, double seconds) {
    size_t used = 0;
    double deadline = now_seconds() + seconds;
    while (used + 1 < size) {
        struct pollfd ready = {fd, POLLIN, 0};
        int left_ms = (int)((deadline - now_seconds()) * 1000.0);
        ssize_t got;
        if (left_ms <= 0)
            break;
        if (poll(&ready, 1, left_ms) <= 0)
            continue;
        got = read(fd, line + used, 1);
        if (got <= 0)
            break;
        if (line[used] == '\n')
            break;
        ++used;
    }
    line[used] = '\0';
    return used > 0;
}

struct client_run {
    int count;
    double *round_trips; /* seconds, by message */
    double *sent_at;
    long long bytes;
    double elapsed;
};

static int fail(const char *what) {
    fprintf(stderr, "zanvo-demo: %s\n", what);
    return 1;
}

static void print_transcript_line(const struct client_run *run, int index, int32_t size) {
    int number = index + 1;
    if (number > 3 && number % 200 != 0 && number != run->count)
        return;
    printf("[client]   message %4d: %5d bytes, echoed in %.3f ms%s\n", number, (int)size,
           run->round_trips[index] * 1000.0,
           index == 0 && run->round_trips[0] > 0.1
               ? " (held until the library clock passed the 1 s resend interval)"
               : "");
}

/* Streams the messages and checks every echo in order. */
static int exchange(zanvo_conn *conn, struct client_run *run, pid_t listener) {
    static unsigned char out[largest_message], in[largest_message];
    int sent = 0, received = 0, status;
    unsigned turns = 0;
    double start = now_seconds(), deadline = start + exchange_seconds;

    while (received < run->count) {
        int32_t length;
        int allowed = received == 0 ? 1 : window;
        if ((++turns & 4095u) == 0 && waitpid(listener, &status, WNOHANG) == listener)
            return fail("the listener process ended before the exchange was done");
        if (now_seconds() > deadline) {
            fprintf(stderr, "zanvo-demo: only %d of %d echoes arrived within %.0f s\n", received,
                    run->count, exchange_seconds);
            return 1;
        }
        if (sent < run->count && sent - received < allowed) {
            int32_t size = size_of(sent);
            fill_message(out, sent, size);
            if (zanvo_send_rdm(conn, out, size) == 0) {
                run->sent_at[sent] = now_seconds();
                run->bytes += size;
                ++sent;
            }
        }
        length = zanvo_receive_rdm(conn, in, (int32_t)sizeof in);
        if (length < 0)
            return fail("an echo was larger than any message sent");
        if (length == 0)
            continue;
        if (received >= sent || length != size_of(received) ||
            !message_matches(in, received, length)) {
            fprintf(stderr, "zanvo-demo: echo %d came back wrong (%d bytes)\n", received + 1,
                    (int)length);
            return 1;
        }
        run->round_trips[received] = now_seconds() - run->sent_at[received];
        print_transcript_line(run, received, length);
        ++received;
    }
    run->elapsed = now_seconds() - start;
    return 0;
}

/* Keeps pumping until the listener process has seen every acknowledgement and exited. */
static int wait_for_listener(zanvo_conn *conn, pid_t listener) {
    double deadline = now_seconds() + 10.0;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(listener, &status, WNOHANG);
        if (done == listener)
            break;
        if (done < 0)
            return fail("lost track of the listener process");
        if (now_seconds() > deadline) {
            kill(listener, SIGKILL);
            waitpid(listener, &status, 0);
            return fail("the listener did not finish within 10 s");
        }
        zanvo_conn_stats(conn, NULL, NULL);
        pause_briefly();
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail("the listener process failed");
    return 0;
}

static void print_summary(const struct client_run *run) {
    double *sorted = malloc(sizeof(double) * (size_t)run->count);
    if (!sorted)
        return;
    memcpy(sorted, run->round_trips, sizeof(double) * (size_t)run->count);
    qsort(sorted, (size_t)run->count, sizeof(double), compare_doubles);
    printf("summary: %d messages, %lld bytes each way, round trip median %.3f ms, p99 %.3f ms, "
           "elapsed %.2f s\n",
           run->count, run->bytes, percentile(sorted, run->count, 50) * 1000.0,
           percentile(sorted, run->count, 99) * 1000.0, run->elapsed);
    free(sorted);
}

static int run_client(int port, int count, pid_t listener) {
    char target[32];
    zanvo_conn *conn;
    struct client_run run = {count, NULL, NULL, 0, 0.0};
    double deadline;
    int32_t connected = 0;
    int result;

    snprintf(target, sizeof target, "127.0.0.1:%d", port);
    run.round_trips = calloc((size_t)count, sizeof(double));
    run.sent_at = calloc((size_t)count, sizeof(double));
    if (!run.round_trips || !run.sent_at)
        return fail("out of memory");
    if (zanvo_init() != 0 || zanvo_initdriver(udp_driver) != 1)
        return fail("the UDP driver (3) did not initialise");
    conn = zanvo_openconn(udp_driver, NULL);
    if (!conn || zanvo_connect(conn, target) != 0) {
        zanvo_shutdown();
        return fail("could not open the client's conn");
    }
    printf("[client]   connecting to %s\n", target);
    /* Each poll without an answer sends the connect packet again: 1 ms apart is plenty here. */
    deadline = now_seconds() + handshake_seconds;
    while ((connected = zanvo_poll_connect(conn)) == 0 && now_seconds() < deadline)
        pause_briefly();
    if (connected != 1) {
        zanvo_shutdown();
        return fail("no answer to the connect packets within 5 s");
    }
    printf("[client]   connected; the listener answers from %s\n", zanvo_getpeer(conn));
    printf("[client]   sending %d messages of 1 to %d bytes, at most %d unanswered\n", count,
           largest_message, window);

    result = exchange(conn, &run, listener);
    if (result == 0)
        result = wait_for_listener(conn, listener);
    if (result == 0)
        print_summary(&run);
    zanvo_closeconn(conn);
    zanvo_shutdown();
    free(run.round_trips);
    free(run.sent_at);
    return result;
}

static void print_help(void) {
    printf(
        "usage: zanvo-demo [--port N] [--count N] [--one-port]\n"
        "A listener and a client process on 127.0.0.1 over the UDP driver (3): the client sends\n"
        "reliable messages of 1 to %d bytes, the listener echoes each, the client checks them.\n"
        "  --port N    listener port on 127.0.0.1, 1 to 65535 (default %d, or ZANVO_DEMO_PORT)\n"
        "  --count N   messages to exchange, 1 to %d (default %d)\n"
        "  --one-port  a one-port listener: it answers from its own port and carries the conn\n"
        "              on it\n"
        "  --help      this text\n"
        "  --version   the version of the demo\n"
        "Options take their value as --port N or --port=N. Exit 0 when every echo came back.\n",
        largest_message, default_port, largest_count, default_count);
}

/* Reads the command line into *port, *count and *one_port; -1 to go on, else the exit status. */
static int read_arguments(int argc, char **argv, int *port, int *count, int *one_port) {
    struct options o;
    long long number;
    int status;
    const char *from_environment = getenv("ZANVO_DEMO_PORT");

    options_start(&o, "zanvo-demo", argc, argv);
    if (from_environment && *from_environment) {
        if (!options_parse_number(&o, "ZANVO_DEMO_PORT", from_environment, 1, 65535, &number))
            return options_usage_error;
        *port = (int)number;
    }
    for (;;) {
        switch (options_next(&o)) {
        case options_end:
            return -1;
        case options_operand:
            return options_fail(&o, "unexpected argument %s (the demo takes options only)",
                                o.operand);
        case options_option:
            break;
        }
        if (options_common(&o, print_help, &status)) {
            return status;
        } else if (options_is(&o, "--port")) {
            if (!options_number(&o, 1, 65535, &number))
                return options_usage_error;
            *port = (int)number;
        } else if (options_is(&o, "--count")) {
            if (!options_number(&o, 1, largest_count, &number))
                return options_usage_error;
            *count = (int)number;
        } else if (options_is(&o, "--one-port")) {
            if (!options_flag(&o))
                return options_usage_error;
            *one_port = 1;
        } else {
            return options_unknown(&o);
        }
    }
}

int main(int argc, char **argv) {
    int port = default_port, count = default_count, one_port = 0;
    int link[2], status;
    char line[256];
    pid_t listener;
    int done = read_arguments(argc, argv, &port, &count, &one_port);

    if (done >= 0)
        return done;
    setvbuf(stdout, NULL, _IOLBF, 0); /* whole lines, so the two processes' lines do not mix */
    printf("zanvo-demo: a listener and a client process on 127.0.0.1, UDP driver (3), port %d%s\n",
           port, one_port ? ", one-port listener" : "");
    if (pipe(link) != 0)
        return fail("cannot make a pipe");
    fflush(NULL);
    listener = fork();
    if (listener < 0)
        return fail("cannot start the listener process");
    if (listener == 0) {
        close(link[0]);
        _exit(run_listener(port, count, one_port, link[1]));
    }
    close(link[1]);
    if (!read_report(link[0], line, sizeof line, handshake_seconds) || strcmp(line, "ok") != 0) {
        close(link[0]);
        kill(listener, SIGKILL);
        waitpid(listener, &status, 0);
        fprintf(stderr, "zanvo-demo: the listener cannot start: %s\n",
                line[0] ? line : "it did not answer");
        return 1;
    }
    close(link[0]);
    if (run_client(port, count, listener) != 0) {
        if (waitpid(listener, &status, WNOHANG) == 0) {
            kill(listener, SIGKILL);
            waitpid(listener, &status, 0);
        }
        fprintf(stderr, "zanvo-demo: FAILED\n");
        return 1;
    }
    printf("zanvo-demo: ok\n");
    return 0;
}
