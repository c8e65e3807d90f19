// host_limits: measures what a UDP host of the library holds, for docs/api.md and
// docs/protocol.md: descriptors per channel and per conn, heap per conn idle and with both
// windows full, the sockets' receive buffers, what a listener keeps per connect packet from a new
// sender (forged ones, closed at once), and what is left once that listener closes. Linux only
// (mallinfo2, /proc). Prints one line per figure.
//
//     host_limits [FORGED]     (FORGED connect packets from new senders, 20000 by default)
//     host_limits --sources N [--config FILE]
//
// With --sources, only this: a one-port listener takes connect packets forged from N sources
// (127.x.y.z, one port) and keeps every conn, sending each a welcome message, as a server that
// greets its players would; with FILE as ZANVO_CONFIG (examples/internet.cfg, say). It prints the
// heap per forged connect, the processor time per accept, one idle tick over every conn (one
// zanvo_conn_stats each) and the bytes the host sent per forged byte, for the flood and then for
// 3 s of ticks after it.
#include "heap/memory.h"
#include "options.h"
#include "wrapper/wire.h"
#include "zanvo.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int window = 16;
constexpr int largest = ZANVO_MAX_MESSAGE;

std::set<int> open_descriptors() {
    std::set<int> fds;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        fds.insert(std::stoi(entry.path().filename().string()));
    return fds;
}

// Bytes in use in the allocator's chunks, the large blocks it maps on their own included.
std::int64_t heap_in_use() {
    struct mallinfo2 info = mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

// What the process holds: descriptors, heap blocks and bytes in use, resident bytes.
struct holding {
    std::int64_t descriptors, blocks, heap, resident;
    static holding now() {
        std::int64_t pages = 0, resident_pages = 0;
        std::ifstream("/proc/self/statm") >> pages >> resident_pages;
        return {static_cast<std::int64_t>(open_descriptors().size()),
                zanvo::mem_test::live_blocks(), heap_in_use(),
                resident_pages * sysconf(_SC_PAGESIZE)};
    }
};

void line(const char *what, double value, const char *unit) {
    std::printf("%-58s %12.1f %s\n", what, value, unit);
}

void per(const char *what, std::int64_t total, int count, const char *unit) {
    line(what, static_cast<double>(total) / count, unit);
}

std::string loopback(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

int port_of(const char *address) {
    const char *colon = std::strchr(address, ':');
    return colon ? std::atoi(colon + 1) : -1;
}

zanvo_conn *listening(const char *prefix, int *port) {
    zanvo_channel *probe = zanvo_openchannel(ZANVO_DRIVER_UDP, nullptr);
    *port = port_of(zanvo_getlocaladdress(probe));
    zanvo_closechannel(probe);
    zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_UDP, (prefix + loopback(*port)).c_str());
    if (!listener || zanvo_listen(listener) != 0) {
        std::fprintf(stderr, "host_limits: no listener at %d\n", *port);
        std::exit(1);
    }
    return listener;
}

// Opens count client conns.
std::vector<zanvo_conn *> open_clients(int count) {
    std::vector<zanvo_conn *> clients;
    for (int i = 0; i < count; ++i)
        clients.push_back(zanvo_openconn(ZANVO_DRIVER_UDP, nullptr));
    return clients;
}

// Connects the clients to the listener; gives the conns it accepted for them.
std::vector<zanvo_conn *> accept_clients(zanvo_conn *listener, int port,
                                         const std::vector<zanvo_conn *> &clients) {
    for (zanvo_conn *client : clients)
        zanvo_connect(client, loopback(port).c_str());
    std::vector<zanvo_conn *> accepted;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::size_t connected = 0;
    while ((accepted.size() < clients.size() || connected < clients.size()) &&
           std::chrono::steady_clock::now() < give_up) {
        if (zanvo_conn *conn = zanvo_poll_listen(listener))
            accepted.push_back(conn);
        connected = 0;
        for (zanvo_conn *client : clients)
            connected += zanvo_poll_connect(client) == 1;
    }
    if (accepted.size() != clients.size()) {
        std::fprintf(stderr, "host_limits: %zu of %zu accepted\n", accepted.size(), clients.size());
        std::exit(1);
    }
    return accepted;
}

void close_all(std::vector<zanvo_conn *> &conns) {
    for (zanvo_conn *conn : conns)
        zanvo_closeconn(conn);
    conns.clear();
}

int socket_receive_buffer(int fd) {
    int bytes = 0;
    socklen_t size = sizeof bytes;
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, &size);
    return bytes;
}

// The socket bound at the port: the library's handles do not show their sockets.
int socket_at(int port) {
    for (int fd : open_descriptors()) {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port)
            return fd;
    }
    return -1;
}

// In a child whose library is up already: the driver is shut down and started again.
void driver_descriptors() {
    zanvo_shutdown();
    holding bare = holding::now();
    zanvo_init();
    zanvo_initdriver(ZANVO_DRIVER_UDP);
    line("descriptors of the UDP driver itself", holding::now().descriptors - bare.descriptors, "");
}

void descriptors_and_buffers() {
    constexpr int count = 100;
    holding start = holding::now();
    std::vector<zanvo_channel *> channels;
    for (int i = 0; i < count; ++i)
        channels.push_back(zanvo_openchannel(ZANVO_DRIVER_UDP, nullptr));
    per("descriptors per channel", holding::now().descriptors - start.descriptors, count, "");
    for (zanvo_channel *channel : channels)
        zanvo_closechannel(channel);

    start = holding::now();
    std::vector<zanvo_conn *> idle;
    for (int i = 0; i < count; ++i)
        idle.push_back(zanvo_openconn(ZANVO_DRIVER_UDP, nullptr));
    holding opened = holding::now();
    per("descriptors per idle conn", opened.descriptors - start.descriptors, count, "");
    per("heap per idle conn", opened.heap - start.heap, count, "B");
    per("heap blocks per idle conn", opened.blocks - start.blocks, count, "");
    close_all(idle);

    for (const char *prefix : {"", "="}) {
        int port = 0;
        zanvo_conn *listener = listening(prefix, &port);
        std::vector<zanvo_conn *> clients = open_clients(count);
        // The clients are opened before the count: only the listener's side is measured.
        start = holding::now();
        std::vector<zanvo_conn *> accepted = accept_clients(listener, port, clients);
        holding served = holding::now();
        std::string mode = *prefix ? "one-port" : "default mode";
        per(("descriptors per accepted conn, " + mode).c_str(),
            served.descriptors - start.descriptors, count, "");
        per(("heap per accepted conn with its peer entry, " + mode).c_str(),
            served.heap - start.heap, count, "B");
        close_all(accepted);
        close_all(clients);
        zanvo_closeconn(listener);
    }

    zanvo_channel *plain = zanvo_openchannel(ZANVO_DRIVER_UDP, nullptr);
    line("receive buffer of a channel's socket (SO_RCVBUF)",
         socket_receive_buffer(socket_at(port_of(zanvo_getlocaladdress(plain)))), "B");
    zanvo_closechannel(plain);
    int port = 0;
    zanvo_conn *one_port = listening("=", &port);
    line("receive buffer of a one-port listener's socket", socket_receive_buffer(socket_at(port)),
         "B");
    zanvo_closeconn(one_port);
    for (const char *name : {"rmem_default", "rmem_max"}) {
        long value = 0;
        std::ifstream(std::string("/proc/sys/net/core/") + name) >> value;
        line((std::string("net.core.") + name).c_str(), static_cast<double>(value), "B");
    }
}

// Pumps until the conn has stored count messages (or 5 s pass).
void pump_until_held(zanvo_conn *conn, int count) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::int32_t held = 0;
    while (held < count && std::chrono::steady_clock::now() < give_up)
        zanvo_conn_stats(conn, &held, nullptr);
}

void full_windows() {
    // A new message leaves once the library clock has passed one resend interval.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    int port = 0;
    zanvo_conn *listener = listening("", &port);
    std::vector<zanvo_conn *> clients = open_clients(1);
    std::vector<zanvo_conn *> accepted = accept_clients(listener, port, clients);
    zanvo_conn *near = clients[0], *far = accepted[0];
    std::vector<unsigned char> message(largest, 0x5a);
    // The far side fills the near side's receiving window; the near side stores all 16 and
    // fills its own sending window, which the far side, no longer pumped, never acknowledges.
    // One at a time: a whole window of such messages at once is more than the socket's receive
    // buffer holds (see the figure above).
    holding start = holding::now();
    for (int i = 0; i < window; ++i) {
        zanvo_send_rdm(far, message.data(), largest);
        pump_until_held(near, i + 1);
    }
    for (std::int32_t out = 1, tries = 0; out != 0 && tries < 100000; ++tries)
        zanvo_conn_stats(far, nullptr, &out); // the far side's packets released
    holding stored = holding::now();
    for (int i = 0; i < window; ++i)
        zanvo_send_rdm(near, message.data(), largest);
    holding sent = holding::now();
    std::int32_t in = 0, out = 0;
    zanvo_conn_stats(near, &in, &out);
    std::printf("(windows: %d held, %d unacknowledged, messages of %d bytes)\n", in, out, largest);
    line("heap of a full receiving window", static_cast<double>(stored.heap - start.heap), "B");
    line("heap of a full sending window", static_cast<double>(sent.heap - stored.heap), "B");
    line("resident growth, both windows", static_cast<double>(sent.resident - start.resident), "B");
    close_all(accepted);
    close_all(clients);
    zanvo_closeconn(listener);
}

// Connect packets from one socket with count different ids, each a new peer to the listener;
// the host closes every conn at once, as a host that drops strangers would.
void forged_connects(const char *prefix, int count) {
    holding bare = holding::now();
    int port = 0;
    zanvo_conn *listener = listening(prefix, &port);
    int forger = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    holding start = holding::now();
    int taken = 0;
    for (int sent = 0; sent < count;) {
        for (int burst = 0; burst < 100 && sent < count; ++burst, ++sent) {
            unsigned char packet[zanvo::connect_packet_size];
            zanvo::write_connect_packet(packet, static_cast<std::uint32_t>(sent));
            sendto(forger, packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        }
        for (int idle = 0; idle < 1000 && taken < sent;) {
            if (zanvo_conn *conn = zanvo_poll_listen(listener)) {
                zanvo_closeconn(conn);
                ++taken;
                idle = 0;
            } else {
                ++idle;
            }
        }
    }
    holding full = holding::now();
    std::string mode = *prefix ? "one-port" : "default mode";
    std::printf("(%d of %d forged connects accepted, %s)\n", taken, count, mode.c_str());
    per(("heap kept per forged connect, " + mode).c_str(), full.heap - start.heap, taken, "B");
    per(("heap blocks kept per forged connect, " + mode).c_str(), full.blocks - start.blocks, taken,
        "");
    per(("resident growth per forged connect, " + mode).c_str(), full.resident - start.resident,
        taken, "B");
    zanvo_closeconn(listener);
    holding closed = holding::now();
    line(("after the listener closed: heap left, " + mode).c_str(),
         static_cast<double>(closed.heap - bare.heap), "B");
    line(("after the listener closed: blocks left, " + mode).c_str(),
         static_cast<double>(closed.blocks - bare.blocks), "");
    line(("after the listener closed: resident left, " + mode).c_str(),
         static_cast<double>(closed.resident - bare.resident), "B");
    malloc_trim(0);
    line(("after malloc_trim(0) too: resident left, " + mode).c_str(),
         static_cast<double>(holding::now().resident - bare.resident), "B");
    close(forger);
}

double thread_cpu_us() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// A socket bound to every address at one port, which sends from any 127.x.y.z of its choosing
// (IP_PKTINFO) and so takes every answer sent to those sources back; a thread counts them.
class forged_sources {
  public:
    forged_sources() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
        int big = 64 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) {
            std::fprintf(stderr, "host_limits: no socket for the forged sources\n");
            std::exit(1);
        }
        timeval wait{0, 20000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        counter_ = std::thread([this] { count(); });
    }
    ~forged_sources() {
        stop_ = true;
        counter_.join();
        close(fd_);
    }
    forged_sources(const forged_sources &) = delete;
    forged_sources &operator=(const forged_sources &) = delete;

    // A connect packet from source n (0 to 2^24 - 2) to the port.
    void send_connect(int n, int port) {
        unsigned char packet[12] = {'c', 'o', 'n', 'n', 'e', 'c', 't', 0, 0, 0, 0, 1};
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        iovec place{packet, sizeof packet};
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr message{};
        message.msg_name = &to;
        message.msg_namelen = sizeof to;
        message.msg_iov = &place;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr *header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst.s_addr = htonl(0x7F000002u + static_cast<std::uint32_t>(n));
        std::memcpy(CMSG_DATA(header), &info, sizeof info);
        if (sendmsg(fd_, &message, 0) != static_cast<ssize_t>(sizeof packet)) {
            std::fprintf(stderr, "host_limits: a forged connect was refused\n");
            std::exit(1);
        }
    }
    std::uint64_t bytes() const { return bytes_; }

  private:
    void count() {
        unsigned char buffer[65536];
        while (!stop_) {
            ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            if (got > 0)
                bytes_ += static_cast<std::uint64_t>(got);
        }
    }
    int fd_;
    std::thread counter_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> bytes_{0};
};

// The host greets every new conn; the forged sources never answer.
void forged_sources_kept(int count, const char *config) {
    if (config) {
        zanvo_shutdown();
        setenv("ZANVO_CONFIG", config, 1);
        if (zanvo_init() != 0 || zanvo_initdriver(ZANVO_DRIVER_UDP) != 1)
            std::exit(1);
    }
    // Messages leave once the library clock has passed one resend interval.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    int port = 0;
    zanvo_conn *listener = listening("=", &port);
    forged_sources sources;
    std::vector<zanvo_conn *> conns;
    conns.reserve(static_cast<std::size_t>(count));
    const char welcome[] = "welcome to the server";
    holding start = holding::now();
    double accept_us = 0;
    // A flood finds the listener's queue full at times (the conns' pumps read the socket too)
    // and loses connects there, as a full socket buffer would: more sources make up for them.
    int sent = 0;
    while (static_cast<int>(conns.size()) < count && sent < 4 * count) {
        for (int burst = 0; burst < 500 && sent < 4 * count; ++burst, ++sent)
            sources.send_connect(sent, port);
        // Until every connect sent is taken, or none for 10 ms (a read of the socket stands for
        // up to 5 ms).
        auto last = std::chrono::steady_clock::now();
        while (static_cast<int>(conns.size()) < sent &&
               std::chrono::steady_clock::now() - last < std::chrono::milliseconds(10)) {
            double before = thread_cpu_us();
            zanvo_conn *conn = zanvo_poll_listen(listener);
            if (!conn)
                continue;
            last = std::chrono::steady_clock::now();
            accept_us += thread_cpu_us() - before;
            zanvo_send_rdm(conn, welcome, sizeof welcome - 1);
            conns.push_back(conn);
        }
    }
    holding full = holding::now();
    int taken = static_cast<int>(conns.size());
    std::printf("(%d forged sources accepted and kept of %d sent, one-port, settings %s)\n", taken,
                sent, config ? config : "built in");
    if (taken == 0)
        std::exit(1);
    per("heap per forged connect, kept with its welcome", full.heap - start.heap, taken, "B");
    per("resident growth per forged connect", full.resident - start.resident, taken, "B");
    line("processor time per accept", accept_us / taken, "us");
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the counter takes the rest
    double forged = 12.0 * sent;
    line("bytes sent per forged byte, the flood", static_cast<double>(sources.bytes()) / forged,
         "");
    std::uint64_t flood_bytes = sources.bytes();
    std::vector<double> ticks;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until || ticks.empty()) {
        auto begun = std::chrono::steady_clock::now();
        for (zanvo_conn *conn : conns)
            zanvo_conn_stats(conn, nullptr, nullptr);
        ticks.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun)
                .count());
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::sort(ticks.begin(), ticks.end());
    line("tick over every conn, median of the 3 s", ticks[ticks.size() / 2], "ms");
    line("bytes sent per forged byte, 3 s of ticks after the flood",
         static_cast<double>(sources.bytes() - flood_bytes) / forged, "");
    close_all(conns);
    zanvo_closeconn(listener);
}

// Runs one part in a child of its own, so that what the heap and the resident set show is not
// what an earlier part left in the allocator.
void in_child(void (*part)(int), int argument) {
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        if (zanvo_init() != 0 || zanvo_initdriver(ZANVO_DRIVER_UDP) != 1) {
            std::fprintf(stderr, "host_limits: the UDP driver did not start\n");
            _exit(1);
        }
        part(argument);
        zanvo_shutdown();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        std::exit(1);
}

void print_help() {
    std::printf("usage: host_limits [FORGED] | --sources N [--config FILE]\n"
                "What a UDP host of the library holds on 127.0.0.1: descriptors per channel and\n"
                "conn, heap per conn idle and with both windows full, the sockets' receive\n"
                "buffers, and what a listener keeps per connect packet from a new sender.\n"
                "  FORGED     connect packets from new senders, 1 to 1000000 (default 20000)\n"
                "  --sources N  only: N forged sources kept by a one-port host that greets each\n"
                "  --config FILE  with --sources: the settings file (ZANVO_CONFIG)\n"
                "  --help     this text\n"
                "  --version  the version of the program\n");
}

// Reads the command line; -1 to go on, else the exit status.
int read_arguments(int argc, char **argv, int &forged, int &sources, const char *&config) {
    options o;
    long long number = 0;
    int status = 0;
    bool counted = false;
    options_start(&o, "host_limits", argc, argv);
    for (;;) {
        switch (options_next(&o)) {
        case options_end:
            return -1;
        case options_operand:
            if (counted)
                return options_fail(&o, "one count of forged connects only (got %s too)",
                                    o.operand);
            if (!options_parse_number(&o, "the count of forged connects", o.operand, 1, 1000000,
                                      &number))
                return options_usage_error;
            forged = static_cast<int>(number);
            counted = true;
            break;
        case options_option:
            if (options_common(&o, print_help, &status))
                return status;
            if (options_is(&o, "--sources")) {
                if (!options_number(&o, 1, 4000000, &number))
                    return options_usage_error;
                sources = static_cast<int>(number);
            } else if (options_is(&o, "--config")) {
                if (!(config = options_value(&o)))
                    return options_usage_error;
            } else {
                return options_unknown(&o);
            }
            break;
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    int forged = 20000, sources = 0;
    const char *config = nullptr;
    if (int status = read_arguments(argc, argv, forged, sources, config); status >= 0)
        return status;
    if (sources > 0) {
        static const char *kept_config;
        kept_config = config;
        in_child([](int count) { forged_sources_kept(count, kept_config); }, sources);
        return 0;
    }
    in_child([](int) { driver_descriptors(); }, 0);
    in_child([](int) { descriptors_and_buffers(); }, 0);
    in_child([](int) { full_windows(); }, 0);
    in_child([](int count) { forged_connects("", count); }, forged);
    in_child([](int count) { forged_connects("=", count); }, forged);
    return 0;
}
