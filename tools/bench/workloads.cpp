#include "workloads.h"

#include "zanvo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace bench {
namespace {

using clock_type = std::chrono::steady_clock;

constexpr int buffer_size = 16384 + 4;
constexpr double stall_seconds = 5.0; // a message that takes this long means something is wrong
constexpr std::int64_t warm_up_count = 64; // untimed messages first; the first may wait a second

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Bounds every wait for a message: true once the stall time has passed.
struct stall_guard {
    clock_type::time_point start = clock_type::now();
    unsigned spins = 0;
    bool stalled() { return (++spins & 255u) == 0 && seconds_since(start) > stall_seconds; }
};

void fill(unsigned char *message, int size) {
    for (int i = 0; i < size; ++i)
        message[i] = static_cast<unsigned char>(i * 7 + 1);
}

// Runs `step` warm-up times untimed, then `count` times timed, reporting progress.
template <typename Step>
double timed(std::int64_t count, const progress_fn &progress, std::string &error, Step step) {
    for (std::int64_t i = 0; i < warm_up_count; ++i)
        if (!step())
            return -1.0;
    auto start = clock_type::now();
    for (std::int64_t i = 0; i < count; ++i) {
        if (!step())
            return -1.0;
        if (!progress(i + 1)) {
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
    static unsigned char out[buffer_size], in[buffer_size];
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
    static unsigned char out[buffer_size], in[buffer_size];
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

// Two endpoints (0 and 1) that pass datagrams, and tell who sent each.
struct floor_link {
    virtual ~floor_link() = default;
    virtual bool put(int to, const unsigned char *data, int length) = 0;
    // The datagram's length, or -1 when none is waiting; `from` gets the sender endpoint.
    virtual int take(int at, unsigned char *buffer, int size, int &from) = 0;
};

// Local Host's floor: per endpoint a ring of 16 slots of 512 bytes under a spin lock, and the
// sender's port number written as text the way a receive reports it.
struct ring_link final : floor_link {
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

    bool put(int to, const unsigned char *data, int length) override {
        take_lock();
        ring &r = rings[to];
        int next = (r.write + 1) % 16;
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

    int take(int at, unsigned char *buffer, int size, int &from) override {
        take_lock();
        ring &r = rings[at];
        int length = -1;
        if (r.read != r.write) {
            r.read = (r.read + 1) % 16;
            const slot &s = r.slots[r.read];
            length = s.length < size ? s.length : size;
            std::memcpy(buffer, s.data, static_cast<std::size_t>(length));
            from = s.sender;
            write_port(s.sender + 1000);
        }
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

// UDP's floor: two bare sockets on 127.0.0.1 and one sendto and one recvfrom per datagram.
struct socket_link final : floor_link {
    int sockets[2] = {-1, -1};
    sockaddr_in addresses[2] = {};

    bool open() {
        for (int i = 0; i < 2; ++i) {
            sockets[i] = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in &a = addresses[i];
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof a;
            if (sockets[i] < 0 || bind(sockets[i], reinterpret_cast<sockaddr *>(&a), sizeof a) ||
                getsockname(sockets[i], reinterpret_cast<sockaddr *>(&a), &length))
                return false;
        }
        return true;
    }
    ~socket_link() override {
        for (int s : sockets)
            if (s >= 0)
                close(s);
    }

    bool put(int to, const unsigned char *data, int length) override {
        return sendto(sockets[1 - to], data, static_cast<std::size_t>(length), 0,
                      reinterpret_cast<const sockaddr *>(&addresses[to]),
                      sizeof addresses[to]) == length;
    }

    int take(int at, unsigned char *buffer, int size, int &from) override {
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

std::unique_ptr<floor_link> open_link(int driver, std::string &error) {
    if (driver == local_host_driver)
        return std::make_unique<ring_link>();
    auto link = std::make_unique<socket_link>();
    if (!link->open()) {
        error = "could not open two sockets on 127.0.0.1";
        return nullptr;
    }
    return link;
}

bool floor_receive(floor_link &link, int at, unsigned char *buffer, int &length,
                   std::string &error) {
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

double floor_datagram(int driver, int size, std::int64_t count, const progress_fn &progress,
                      std::string &error) {
    auto link = open_link(driver, error);
    if (!link)
        return -1.0;
    static unsigned char out[buffer_size], in[buffer_size];
    fill(out, size);
    return timed(count, progress, error, [&] {
        int length = 0;
        return link->put(1, out, size) && floor_receive(*link, 1, in, length, error);
    });
}

// One reliable message from `from` to the other end, with the least a reliable transport must do:
// a queued copy with its sequence number, one data datagram, a stored copy of the payload, one
// ack datagram back, and the queued copy released on the ack.
bool floor_message(floor_link &link, int from, const unsigned char *message, int size,
                   unsigned char *received, std::uint32_t sequence, std::string &error) {
    static unsigned char datagram[buffer_size];
    int to = 1 - from, length = 0;
    auto *packet = static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(size) + 4));
    std::memcpy(packet, &sequence, 4);
    std::memcpy(packet + 4, message, static_cast<std::size_t>(size));
    bool ok = link.put(to, packet, size + 4) && floor_receive(link, to, datagram, length, error);
    if (ok) {
        auto *payload = static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(size)));
        std::memcpy(payload, datagram + 4, static_cast<std::size_t>(length - 4));
        unsigned char ack[8] = {};
        std::memcpy(ack + 4, datagram, 4);
        ok = link.put(from, ack, 8) && floor_receive(link, from, datagram, length, error);
        std::memcpy(received, payload, static_cast<std::size_t>(size));
        std::free(payload);
    }
    std::free(packet);
    return ok;
}

double floor_conn_run(int driver, int size, std::int64_t count, const progress_fn &progress,
                      std::string &error, bool echo) {
    auto link = open_link(driver, error);
    if (!link)
        return -1.0;
    static unsigned char out[buffer_size], in[buffer_size];
    fill(out, size);
    std::uint32_t sequence = 0;
    return timed(count, progress, error, [&] {
        ++sequence;
        return floor_message(*link, 0, out, size, in, sequence, error) &&
               (!echo || floor_message(*link, 1, in, size, in, sequence, error));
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

const std::vector<workload> &workloads() {
    static const std::vector<workload> all = {
        {"datagram", "channel send + receive", 512, 65507, zanvo_datagram, floor_datagram},
        {"stream", "reliable message one way, acknowledged", 508, 16380, zanvo_stream,
         floor_stream},
        {"round-trip", "reliable message and its reliable echo", 508, 16380, zanvo_round_trip,
         floor_round_trip},
        idle_tick_workload(),
    };
    return all;
}

const char *driver_name(int driver) {
    return driver == udp_driver ? "UDP" : driver == local_host_driver ? "Local Host" : "?";
}

} // namespace bench
