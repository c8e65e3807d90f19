#include "platform/sockets.h"

#include <winsock2.h>

#include <mswsock.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstring>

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

// WSARecvMsg and WSASendMsg are reached through the provider's extension pointers, not as exports
// of the socket DLL. Looked up by the first socket that tells arrivals; the system's provider
// serves every IPv4 UDP socket with the same pair.
std::atomic<LPFN_WSARECVMSG> receive_message{nullptr};
std::atomic<LPFN_WSASENDMSG> send_message{nullptr};

template <typename Function> Function extension(SOCKET s, GUID id) {
    Function function = nullptr;
    DWORD returned = 0;
    if (WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function, sizeof function,
                 &returned, nullptr, nullptr) != 0)
        return nullptr;
    return function;
}

// Room for the control message of an arrival or a departure, aligned as the system reads it.
union arrival_control {
    WSACMSGHDR header;
    char room[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))];
};

// The local address that a received message's IP_PKTINFO tells; 0 when it tells none.
std::uint32_t arrival_of(WSAMSG &message) {
    for (WSACMSGHDR *control = WSA_CMSG_FIRSTHDR(&message); control;
         control = WSA_CMSG_NXTHDR(&message, control)) {
        if (control->cmsg_level == IPPROTO_IP && control->cmsg_type == IP_PKTINFO) {
            IN_PKTINFO info;
            std::memcpy(&info, WSA_CMSG_DATA(control), sizeof info);
            return ntohl(info.ipi_addr.s_addr);
        }
    }
    return 0;
}

// A message of one datagram: its bytes, the peer's address (the sender of a receive, the target
// of a send) and room for the control message of its arrival or departure.
WSAMSG message_of(WSABUF &bytes, sockaddr_in &peer, arrival_control &control) {
    WSAMSG message{};
    message.name = reinterpret_cast<sockaddr *>(&peer);
    message.namelen = sizeof peer;
    message.lpBuffers = &bytes;
    message.dwBufferCount = 1;
    message.Control = WSABUF{sizeof control.room, control.room};
    return message;
}

// One datagram into the place by WSARecvMsg, with its arrival: its length, or SOCKET_ERROR.
int receive_with_arrival(LPFN_WSARECVMSG receive, SOCKET s, received_datagram &place) {
    sockaddr_in sender{};
    WSABUF bytes{static_cast<ULONG>(place.room), static_cast<char *>(place.buffer)};
    arrival_control control{};
    WSAMSG message = message_of(bytes, sender, control);
    DWORD length = 0;
    int result = receive(s, &message, &length, nullptr, nullptr);
    place.sender = from_sockaddr(sender);
    place.reached = result == 0 ? arrival_of(message) : 0;
    return result == 0 ? static_cast<int>(length) : SOCKET_ERROR;
}

// Sends by WSASendMsg from the local address; false when the system refused.
bool send_with_departure(LPFN_WSASENDMSG send, SOCKET s, const void *data, std::int32_t length,
                         sockaddr_in &target, std::uint32_t from) {
    WSABUF bytes{static_cast<ULONG>(length), static_cast<char *>(const_cast<void *>(data))};
    arrival_control control{};
    WSAMSG message = message_of(bytes, target, control);
    WSACMSGHDR *header = WSA_CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = WSA_CMSG_LEN(sizeof(IN_PKTINFO));
    IN_PKTINFO info{};
    info.ipi_addr.s_addr = htonl(from);
    std::memcpy(WSA_CMSG_DATA(header), &info, sizeof info);
    DWORD sent = 0;
    return send(s, &message, 0, &sent, nullptr, nullptr) == 0;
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

bool udp_send_to(socket_handle socket, const void *data, std::int32_t length, ipv4_endpoint target,
                 std::uint32_t from) {
    if (length < 0)
        return false;
    sockaddr_in address = to_sockaddr(target);
    LPFN_WSASENDMSG send = send_message.load(std::memory_order_acquire);
    if (from != 0 && send) {
        if (send_with_departure(send, handle_of(socket), data, length, address, from))
            return true;
        int error = WSAGetLastError();
        if (error != WSAEINVAL && error != WSAEADDRNOTAVAIL)
            return false; // refused as any send is; not for the address
    }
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

bool udp_tell_arrivals(socket_handle socket) {
    SOCKET s = handle_of(socket);
    DWORD on = 1;
    if (setsockopt(s, IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char *>(&on), sizeof on) != 0)
        return false;
    auto receive = extension<LPFN_WSARECVMSG>(s, WSAID_WSARECVMSG);
    auto send = extension<LPFN_WSASENDMSG>(s, WSAID_WSASENDMSG);
    if (!receive || !send)
        return false;
    receive_message.store(receive, std::memory_order_release);
    send_message.store(send, std::memory_order_release);
    return true;
}

// Windows Sockets has no call for many datagrams: one non-blocking receive after another until
// nothing is left (by WSARecvMsg, which tells arrivals, once a socket has asked for them). A
// datagram longer than its place fails with WSAEMSGSIZE and is dropped; it fills its place with
// length -1 and the loop goes on.
std::int32_t udp_receive_batch(socket_handle socket, received_datagram *batch, std::int32_t count) {
    LPFN_WSARECVMSG receive = receive_message.load(std::memory_order_acquire);
    std::int32_t got = 0;
    for (; got < count; ++got) {
        received_datagram &place = batch[got];
        int length;
        if (receive) {
            length = receive_with_arrival(receive, handle_of(socket), place);
        } else {
            sockaddr_in address{};
            int address_length = sizeof address;
            length = ::recvfrom(handle_of(socket), static_cast<char *>(place.buffer), place.room, 0,
                                reinterpret_cast<sockaddr *>(&address), &address_length);
            place.sender = from_sockaddr(address);
            place.reached = 0;
        }
        if (length < 0 && WSAGetLastError() != WSAEMSGSIZE)
            break;
        place.length = length < 0 ? -1 : length;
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
