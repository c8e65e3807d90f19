#include "workloads.h"

#include "wrapper/wire.h"
#include "zanvo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace bench {
namespace {

using clock_type = std::chrono::steady_clock;

constexpr int buffer_size = 16384 + 4;
constexpr double stall_seconds = 5.0; // a message that takes this long means something is wrong
constexpr std::int64_t warm_up_count = 64; // untimed messages first; the first may wait a second

// Every run's message and receive buffer, the same for the library's side and the floor's.
unsigned char sent_buffer[buffer_size], received_buffer[buffer_size];

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Bounds every wait for a message: true once the stall time has passed. The clock is first read
// after 256 spins, so that a wait that ends at once (nearly all of them) costs no clock read.
struct stall_guard {
    clock_type::time_point start;
    unsigned spins = 0;
    bool stalled() {
        if ((++spins & 255u) != 0)
            return false;
        if (spins == 256)
            start = clock_type::now();
        return seconds_since(start) > stall_seconds;
    }
};

// Tells the compiler that the bytes at `p` are read: a floor's copies are then made in full, as
// the library's are (the library's side hands its buffers to calls it cannot see into).
void keep(const void *p) {
    asm volatile("" : : "r"(p) : "memory");
}

void fill(unsigned char *message, int size) {
    for (int i = 0; i < size; ++i)
        message[i] = static_cast<unsigned char>(i * 7 + 1);
}

// Runs `step` warm-up times untimed, then `count` times timed, reporting progress every
// progress_every messages (so that the report costs both sides nothing measurable).
template <typename Step>
double timed(std::int64_t count, const progress_fn &progress, std::string &error, Step step) {
    constexpr std::int64_t progress_every = 1024;
    for (std::int64_t i = 0; i < warm_up_count; ++i)
        if (!step())
            return -1.0;
    auto start = clock_type::now();
    for (std::int64_t i = 0; i < count; ++i) {
        if (!step())
            return -1.0;
        if ((i + 1) % progress_every == 0 && !progress(i + 1)) {
            error = "stopped";
            return -1.0;
        }
    }
    return seconds_since(start);
}

// ---- the library's side ----

// zanvo_init and the driver for the length of one run; everything opened closes at shutdown.
struct library_session {
    bool ready = false;
    explicit library_session(int driver) {
        ready = zanvo_init() == 0 && zanvo_initdriver(driver) == 1;
    }
    ~library_session() { zanvo_shutdown(); }
};

// A target text for a channel's local address: UDP reports ":port" for a channel bound anywhere.
std::string target_of(int driver, const char *local) {
    return driver == udp_driver ? std::string("127.0.0.1") + local : std::string(local);
}

double zanvo_datagram(int driver, int size, std::int64_t count, const progress_fn &progress,
                      std::string &error) {
    library_session session(driver);
    zanvo_channel *receiver = session.ready ? zanvo_openchannel(driver, nullptr) : nullptr;
    zanvo_channel *sender = receiver ? zanvo_openchannel(driver, nullptr) : nullptr;
    if (!sender ||
        zanvo_assigntarget(sender, target_of(driver, zanvo_getlocaladdress(receiver)).c_str())) {
        error = "could not open two channels";
        return -1.0;
    }
    unsigned char *out = sent_buffer, *in = received_buffer;
    char from[128];
    fill(out, size);
    return timed(count, progress, error, [&] {
        stall_guard guard;
        if (zanvo_send(sender, out, size) != 0) {
            error = "a send was refused";
            return false;
        }
        while (zanvo_receive(receiver, in, buffer_size, from) != size)
            if (guard.stalled()) {
                error = "a datagram did not arrive";
                return false;
            }
        return true;
    });
}

// A listener, a client and the server side of their conn, connected.
struct conn_pair {
    zanvo_conn *client = nullptr, *server = nullptr;

    bool open(int driver, std::string &error) {
        zanvo_conn *listener = nullptr;
        std::string target;
        // A conn does not report its local address, so the listener takes the first free port.
        for (int port = 24820; port < 24900 && !listener; ++port) {
            target =
                driver == udp_driver ? "127.0.0.1:" + std::to_string(port) : std::to_string(port);
            listener = zanvo_openconn(driver, target.c_str());
        }
        client = zanvo_openconn(driver, nullptr);
        if (!listener || !client || zanvo_listen(listener) != 0 ||
            zanvo_connect(client, target.c_str()) != 0) {
            error = "could not open the conns";
            return false;
        }
        stall_guard guard;
        while (!server || zanvo_poll_connect(client) != 1) {
            if (!server)
                server = zanvo_poll_listen(listener);
            if (guard.stalled()) {
                error = "the handshake did not finish";
                return false;
            }
        }
        return true;
    }
};

bool send_message(zanvo_conn *conn, const unsigned char *data, int size, std::string &error) {
    stall_guard guard;
    while (zanvo_send_rdm(conn, data, size) != 0) {
        zanvo_conn_stats(conn, nullptr, nullptr); // takes in acks to free the window
        if (guard.stalled()) {
            error = "the sending window stayed full";
            return false;
        }
    }
    return true;
}

// Waits for the next message on `conn`, pumping `sender` meanwhile: a message queued in the
// library's first second leaves only on a pump of its own conn after that second.
bool receive_message(zanvo_conn *conn, zanvo_conn *sender, unsigned char *buffer, int size,
                     std::string &error) {
    stall_guard guard;
    std::int32_t got;
    while ((got = zanvo_receive_rdm(conn, buffer, buffer_size)) == 0) {
        zanvo_conn_stats(sender, nullptr, nullptr);
        if (guard.stalled()) {
            error = "a message did not arrive";
            return false;
        }
    }
    if (got != size) {
        error = "a message arrived with another length";
        return false;
    }
    return true;
}

double zanvo_conn_run(int driver, int size, std::int64_t count, const progress_fn &progress,
                      std::string &error, bool echo) {
    library_session session(driver);
    conn_pair pair;
    if (!session.ready || !pair.open(driver, error)) {
        if (error.empty())
            error = "the driver did not initialise";
        return -1.0;
    }
    unsigned char *out = sent_buffer, *in = received_buffer;
    fill(out, size);
    return timed(count, progress, error, [&] {
        if (!send_message(pair.client, out, size, error) ||
            !receive_message(pair.server, pair.client, in, size, error))
            return false;
        return !echo || (send_message(pair.server, in, size, error) &&
                         receive_message(pair.client, pair.server, in, size, error));
    });
}

double zanvo_stream(int driver, int size, std::int64_t count, const progress_fn &progress,
                    std::string &error) {
    return zanvo_conn_run(driver, size, count, progress, error, false);
}

double zanvo_round_trip(int driver, int size, std::int64_t count, const progress_fn &progress,
                        std::string &error) {
    return zanvo_conn_run(driver, size, count, progress, error, true);
}

// ---- the floor's side ----
//
// A floor is a lower bound: plain code that does only work the library's side must do too, and
// the least of it, on the same transport. So it has no lookups, no dispatch through tables and no
// allocation; each endpoint type below is used directly (no virtual calls).

// Local Host's floor: per endpoint a ring of 16 slots of 512 bytes under a spin lock (the library
// must lock too: other threads may use the same port), one copy in, one copy out, and the
// sender's port number written as text the way a receive reports it.
struct ring_link {
    struct slot {
        int sender;
        int length;
        unsigned char data[512];
    };
    struct ring {
        slot slots[16];
        int write = 0, read = 0;
    } rings[2];
    std::atomic_flag lock = ATOMIC_FLAG_INIT;
    char sender_text[16];

    void take_lock() {
        while (lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    void release_lock() { lock.clear(std::memory_order_release); }

    bool put(int to, const unsigned char *data, int length) {
        take_lock();
        ring &r = rings[to];
        int next = (r.write + 1) & 15;
        bool stored = next != r.read;
        if (stored) {
            r.write = next;
            r.slots[next].sender = 1 - to;
            r.slots[next].length = length;
            std::memcpy(r.slots[next].data, data, static_cast<std::size_t>(length));
        }
        release_lock();
        return stored;
    }

    // The datagram's length, or -1 when none is waiting; `from` gets the sender endpoint.
    int take(int at, unsigned char *buffer, int size, int &from) {
        ring &r = rings[at];
        if (r.read == r.write) // as the library's receive, an empty ring costs no lock
            return -1;
        take_lock();
        r.read = (r.read + 1) & 15;
        const slot &s = r.slots[r.read];
        int length = s.length < size ? s.length : size;
        std::memcpy(buffer, s.data, static_cast<std::size_t>(length));
        from = s.sender;
        write_port(s.sender + 1);
        release_lock();
        return length;
    }

    void write_port(int port) {
        char digits[16];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + port % 10);
            port /= 10;
        } while (port > 0);
        for (int i = 0; i < n; ++i)
            sender_text[i] = digits[n - 1 - i];
        sender_text[n] = '\0';
    }
};

// UDP's floor: two bare non-blocking sockets on 127.0.0.1, one sendto and one recvfrom per
// datagram, the sender told by its port (the library also writes it as text).
struct socket_link {
    int sockets[2] = {-1, -1};
    sockaddr_in addresses[2] = {};

    // Bound as the library's channels with no binding are (any address, a free port), so that
    // the kernel does the same work for both sides; each sends to the other's port on 127.0.0.1.
    bool open() {
        for (int i = 0; i < 2; ++i) {
            sockets[i] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in &a = addresses[i];
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_ANY);
            socklen_t length = sizeof a;
            if (sockets[i] < 0 || bind(sockets[i], reinterpret_cast<sockaddr *>(&a), sizeof a) ||
                getsockname(sockets[i], reinterpret_cast<sockaddr *>(&a), &length))
                return false;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
        return true;
    }
    ~socket_link() {
        for (int s : sockets)
            if (s >= 0)
                close(s);
    }

    bool put(int to, const unsigned char *data, int length) {
        return sendto(sockets[1 - to], data, static_cast<std::size_t>(length), 0,
                      reinterpret_cast<const sockaddr *>(&addresses[to]),
                      sizeof addresses[to]) == length;
    }

    int take(int at, unsigned char *buffer, int size, int &from) {
        sockaddr_in sender{};
        socklen_t length = sizeof sender;
        ssize_t got = recvfrom(sockets[at], buffer, static_cast<std::size_t>(size), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr *>(&sender), &length);
        if (got < 0)
            return -1;
        from = sender.sin_port == addresses[1 - at].sin_port ? 1 - at : -1;
        return static_cast<int>(got);
    }
};

template <typename Link>
bool floor_receive(Link &link, int at, unsigned char *buffer, int &length, std::string &error) {
    stall_guard guard;
    int from = -1;
    while ((length = link.take(at, buffer, buffer_size, from)) < 0)
        if (guard.stalled()) {
            error = "a floor datagram did not arrive";
            return false;
        }
    if (from != 1 - at) {
        error = "a floor datagram came from elsewhere";
        return false;
    }
    return true;
}

// Runs `body(link)` on the floor link of the driver.
template <typename Body> double on_floor_link(int driver, std::string &error, Body body) {
    if (driver == local_host_driver) {
        ring_link ring;
        return body(ring);
    }
    socket_link sockets;
    if (!sockets.open()) {
        error = "could not open two sockets on 127.0.0.1";
        return -1.0;
    }
    return body(sockets);
}

double floor_datagram(int driver, int size, std::int64_t count, const progress_fn &progress,
                      std::string &error) {
    unsigned char *out = sent_buffer, *in = received_buffer;
    fill(out, size);
    return on_floor_link(driver, error, [&](auto &link) {
        return timed(count, progress, error, [&] {
            int length = 0;
            bool ok = link.put(1, out, size) && floor_receive(link, 1, in, length, error);
            keep(in);
            return ok;
        });
    });
}

// One reliable message from `from` to the other end, with the least a reliable transport must do:
// the message copied behind its sequence number into the sender's queue slot (kept for a resend
// until the ack comes), one data datagram, the payload copied out to the receiving host, one ack
// datagram back naming the sequence number, and the slot released when that ack is checked.
template <typename Link>
bool floor_message(Link &link, int from, const unsigned char *message, int size,
                   unsigned char *received, std::uint32_t sequence, std::string &error) {
    static unsigned char queued[buffer_size], datagram[buffer_size];
    int to = 1 - from, length = 0;
    zanvo::write_data_header(queued, sequence);
    std::memcpy(queued + 4, message, static_cast<std::size_t>(size));
    if (!link.put(to, queued, size + 4) || !floor_receive(link, to, datagram, length, error))
        return false;
    std::memcpy(received, datagram + 4, static_cast<std::size_t>(length - 4));
    unsigned char ack[zanvo::ack_packet_size];
    zanvo::write_ack_packet(ack, zanvo::get_le32(datagram));
    if (!link.put(from, ack, zanvo::ack_packet_size) ||
        !floor_receive(link, from, datagram, length, error))
        return false;
    if (length != 8 || std::memcmp(datagram + 4, queued, 4) != 0) {
        error = "a floor ack named another message";
        return false;
    }
    return true;
}

double floor_conn_run(int driver, int size, std::int64_t count, const progress_fn &progress,
                      std::string &error, bool echo) {
    unsigned char *out = sent_buffer, *in = received_buffer;
    fill(out, size);
    return on_floor_link(driver, error, [&](auto &link) {
        std::uint32_t sequence = 0;
        return timed(count, progress, error, [&] {
            ++sequence;
            bool ok = floor_message(link, 0, out, size, in, sequence, error) &&
                      (!echo || floor_message(link, 1, in, size, in, sequence, error));
            keep(in);
            return ok;
        });
    });
}

double floor_stream(int driver, int size, std::int64_t count, const progress_fn &progress,
                    std::string &error) {
    return floor_conn_run(driver, size, count, progress, error, false);
}

double floor_round_trip(int driver, int size, std::int64_t count, const progress_fn &progress,
                        std::string &error) {
    return floor_conn_run(driver, size, count, progress, error, true);
}

} // namespace

// To add a workload: write its two sides (a run_fn each) above and give it a line here.
const std::vector<workload> &workloads() {
    static const std::vector<workload> all = {
        {"datagram", "channel send + receive", 512, largest_udp_datagram, zanvo_datagram,
         floor_datagram},
        {"stream", "reliable message one way, acknowledged", ZANVO_LOCAL_HOST_MAX_MESSAGE,
         largest_reliable_udp, zanvo_stream, floor_stream},
        {"round-trip", "reliable message and its reliable echo", ZANVO_LOCAL_HOST_MAX_MESSAGE,
         largest_reliable_udp, zanvo_round_trip, floor_round_trip},
        idle_tick_workload(),
    };
    return all;
}

const char *driver_name(int driver) {
    return driver == udp_driver ? "UDP" : driver == local_host_driver ? "Local Host" : "?";
}

} // namespace bench
