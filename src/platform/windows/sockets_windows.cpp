#include "platform/sockets.h"

#include <winsock2.h>

#include <mswsock.h>

#include "platform/sockaddr_ipv4.h"

namespace zanvo::platform {

namespace {

constexpr WORD winsock_1_1 = 257; // major 1, minor 1

SOCKET handle_of(socket_handle socket) {
    return static_cast<SOCKET>(socket);
}

// Windows turns the system's "port unreachable" answer to an earlier send into a failure
// (WSAECONNRESET) of the socket's next receive, which takes no datagram: a receive would report
// nothing waiting while a datagram waits, and a shared socket's read would stop there. POSIX
// systems keep such reports off a socket that does not ask for them; this asks Windows the same.
// Should the system refuse, the socket works all the same, with the reports.
void stop_unreachable_reports(SOCKET s) {
    BOOL report = FALSE;
    DWORD returned = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
}

} // namespace

bool sockets_start() {
    WSADATA data;
    return WSAStartup(winsock_1_1, &data) == 0;
}

void sockets_stop() {
    WSACleanup();
}

// Not inheritable from the start, so that no process started meanwhile (with handle inheritance
// on) gets it; overlapped as socket() makes them. Systems older than Windows 7 SP1 refuse the
// flag: there the handle is made not inheritable right after.
socket_handle udp_open() {
    SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED);
        if (s == INVALID_SOCKET)
            return no_socket;
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    }
    u_long on = 1;
    if (ioctlsocket(s, FIONBIO, &on) != 0) {
        closesocket(s);
        return no_socket;
    }
    stop_unreachable_reports(s);
    return static_cast<socket_handle>(s);
}

void udp_close(socket_handle socket) {
    closesocket(handle_of(socket));
}

// Windows Sockets asks the socket being bound whether it may share a port, so a socket that does
// not share says so with SO_EXCLUSIVEADDRUSE, which no later bind overrides. One that shares sets
// SO_REUSEADDR and leaves sockets of other users to the system's own check at their bind.
void udp_set_port_sharing(socket_handle socket, bool shared) {
    int on = 1;
    setsockopt(handle_of(socket), SOL_SOCKET, shared ? SO_REUSEADDR : SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char *>(&on), sizeof on);
}

bool udp_bind(socket_handle socket, ipv4_endpoint where) {
    sockaddr_in address = to_sockaddr(where);
    return ::bind(handle_of(socket), reinterpret_cast<const sockaddr *>(&address),
                  sizeof address) == 0;
}

void udp_set_receive_buffer(socket_handle socket, std::int32_t bytes) {
    setsockopt(handle_of(socket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&bytes),
               sizeof bytes);
}

ipv4_endpoint udp_local_endpoint(socket_handle socket) {
    sockaddr_in address{};
    int length = sizeof address;
    if (getsockname(handle_of(socket), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return ipv4_endpoint{};
    return from_sockaddr(address);
}

bool udp_send_to(socket_handle socket, const void *data, std::int32_t length,
                 ipv4_endpoint target) {
    if (length < 0)
        return false;
    sockaddr_in address = to_sockaddr(target);
    return ::sendto(handle_of(socket), static_cast<const char *>(data), length, 0,
                    reinterpret_cast<const sockaddr *>(&address), sizeof address) != SOCKET_ERROR;
}

// A datagram longer than maximum fails with WSAEMSGSIZE and is dropped by the system.
std::int32_t udp_receive_from(socket_handle socket, void *buffer, std::int32_t maximum,
                              ipv4_endpoint *sender) {
    if (maximum < 0)
        return -1;
    sockaddr_in address{};
    int address_length = sizeof address;
    int length = ::recvfrom(handle_of(socket), static_cast<char *>(buffer), maximum, 0,
                            reinterpret_cast<sockaddr *>(&address), &address_length);
    bool cut = length < 0 && WSAGetLastError() == WSAEMSGSIZE;
    if (length < 0 && !cut)
        return -1;
    if (sender)
        *sender = from_sockaddr(address);
    return cut ? datagram_cut : length;
}

// Windows Sockets has no call for many datagrams: one non-blocking receive after another until
// nothing is left. A datagram longer than its place fails with WSAEMSGSIZE and is dropped; it
// fills its place with length -1 and the loop goes on.
std::int32_t udp_receive_batch(socket_handle socket, received_datagram *batch, std::int32_t count) {
    std::int32_t got = 0;
    for (; got < count; ++got) {
        sockaddr_in address{};
        int address_length = sizeof address;
        int length =
            ::recvfrom(handle_of(socket), static_cast<char *>(batch[got].buffer), batch[got].room,
                       0, reinterpret_cast<sockaddr *>(&address), &address_length);
        if (length < 0 && WSAGetLastError() != WSAEMSGSIZE)
            break;
        batch[got].length = length;
        batch[got].sender = from_sockaddr(address);
    }
    return got;
}

std::int32_t udp_readable(socket_handle socket) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(handle_of(socket), &readable);
    timeval no_wait{0, 0};
    return ::select(0, &readable, nullptr, nullptr, &no_wait);
}

} // namespace zanvo::platform
