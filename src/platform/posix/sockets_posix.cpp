#include "platform/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/sockaddr_ipv4.h"

namespace zanvo::platform {

namespace {

int fd_of(socket_handle socket) {
    return static_cast<int>(socket);
}

} // namespace

// Nothing to start on POSIX systems.
bool sockets_start() {
    return true;
}
void sockets_stop() {}

// Non-blocking and close-on-exec from the start: no window in which a program started by another
// thread could inherit the socket, and no further system calls.
socket_handle udp_open() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    return fd < 0 ? no_socket : fd;
}

void udp_close(socket_handle socket) {
    ::close(fd_of(socket));
}

// SO_REUSEPORT, not SO_REUSEADDR: Linux shares a port among sockets that all set SO_REUSEPORT
// only when they have the same effective user, while SO_REUSEADDR on UDP lets any user's socket
// that sets it join (and take the port's datagrams). A fresh socket has neither: the unshared
// case needs no call.
void udp_set_port_sharing(socket_handle socket, bool shared) {
    if (!shared)
        return;
    int on = 1;
    setsockopt(fd_of(socket), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
}

bool udp_bind(socket_handle socket, ipv4_endpoint where) {
    sockaddr_in address = to_sockaddr(where);
    return ::bind(fd_of(socket), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

void udp_set_receive_buffer(socket_handle socket, std::int32_t bytes) {
    setsockopt(fd_of(socket), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

ipv4_endpoint udp_local_endpoint(socket_handle socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd_of(socket), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return ipv4_endpoint{};
    return from_sockaddr(address);
}

bool udp_send_to(socket_handle socket, const void *data, std::int32_t length,
                 ipv4_endpoint target) {
    if (length < 0)
        return false;
    sockaddr_in address = to_sockaddr(target);
    ssize_t sent =
        ::sendto(fd_of(socket), data, static_cast<std::size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr *>(&address), sizeof address);
    return sent >= 0;
}

// MSG_TRUNC makes recvfrom give the datagram's real length, so a cut datagram is told apart
// from one that fitted; either way the system has taken it off the queue.
std::int32_t udp_receive_from(socket_handle socket, void *buffer, std::int32_t maximum,
                              ipv4_endpoint *sender) {
    if (maximum < 0)
        return -1;
    sockaddr_in address{};
    socklen_t address_length = sizeof address;
    ssize_t length = ::recvfrom(fd_of(socket), buffer, static_cast<std::size_t>(maximum),
                                MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr *>(&address),
                                &address_length);
    if (length < 0)
        return -1;
    if (sender)
        *sender = from_sockaddr(address);
    return length > maximum ? datagram_cut : static_cast<std::int32_t>(length);
}

#ifdef __linux__
// recvmmsg takes the whole batch in one system call. MSG_TRUNC in a message's flags marks a
// datagram that was longer than its place.
std::int32_t udp_receive_batch(socket_handle socket, received_datagram *batch, std::int32_t count) {
    constexpr std::int32_t most = 64;
    mmsghdr messages[most];
    iovec places[most];
    sockaddr_in senders[most];
    std::int32_t asked = count < most ? count : most;
    if (asked <= 0)
        return 0;
    for (std::int32_t i = 0; i < asked; ++i) {
        places[i] = iovec{batch[i].buffer, static_cast<std::size_t>(batch[i].room)};
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof senders[i];
        messages[i].msg_hdr.msg_iov = &places[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    int got =
        ::recvmmsg(fd_of(socket), messages, static_cast<unsigned>(asked), MSG_DONTWAIT, nullptr);
    if (got <= 0)
        return 0;
    for (int i = 0; i < got; ++i) {
        bool cut = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        batch[i].length = cut ? -1 : static_cast<std::int32_t>(messages[i].msg_len);
        batch[i].sender = from_sockaddr(senders[i]);
    }
    return got;
}
#else
std::int32_t udp_receive_batch(socket_handle socket, received_datagram *batch, std::int32_t count) {
    std::int32_t got = 0;
    for (; got < count; ++got) {
        sockaddr_in address{};
        socklen_t address_length = sizeof address;
        ssize_t length = ::recvfrom(
            fd_of(socket), batch[got].buffer, static_cast<std::size_t>(batch[got].room),
            MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr *>(&address), &address_length);
        if (length < 0)
            break;
        batch[got].length = length > batch[got].room ? -1 : static_cast<std::int32_t>(length);
        batch[got].sender = from_sockaddr(address);
    }
    return got;
}
#endif

// poll rather than select: select cannot take descriptors from FD_SETSIZE on.
std::int32_t udp_readable(socket_handle socket) {
    pollfd entry{fd_of(socket), POLLIN, 0};
    return ::poll(&entry, 1, 0);
}

} // namespace zanvo::platform
