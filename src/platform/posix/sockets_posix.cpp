#include "platform/sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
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

// The local address of a datagram: IP_PKTINFO where the system has it (Linux; its spec_dst is
// the destination of a unicast datagram and the receiving interface's address for a broadcast,
// so always one to send from), else the BSD systems' IP_RECVDSTADDR and IP_SENDSRCADDR.
#if defined(IP_PKTINFO)
constexpr int arrival_option = IP_PKTINFO;
constexpr std::size_t arrival_room = CMSG_SPACE(sizeof(in_pktinfo));

std::uint32_t arrival_in(const cmsghdr *message) {
    in_pktinfo info;
    std::memcpy(&info, CMSG_DATA(message), sizeof info);
    return ntohl(info.ipi_spec_dst.s_addr);
}

void put_departure(cmsghdr *message, std::uint32_t from) {
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(from);
    message->cmsg_level = IPPROTO_IP;
    message->cmsg_type = IP_PKTINFO;
    message->cmsg_len = CMSG_LEN(sizeof info);
    std::memcpy(CMSG_DATA(message), &info, sizeof info);
}
#else
constexpr int arrival_option = IP_RECVDSTADDR;
constexpr std::size_t arrival_room = CMSG_SPACE(sizeof(in_addr));

std::uint32_t arrival_in(const cmsghdr *message) {
    in_addr address;
    std::memcpy(&address, CMSG_DATA(message), sizeof address);
    return ntohl(address.s_addr);
}

void put_departure(cmsghdr *message, std::uint32_t from) {
    in_addr address{};
    address.s_addr = htonl(from);
    message->cmsg_level = IPPROTO_IP;
    message->cmsg_type = IP_SENDSRCADDR;
    message->cmsg_len = CMSG_LEN(sizeof address);
    std::memcpy(CMSG_DATA(message), &address, sizeof address);
}
#endif

// Room for the control message that tells the arrival, aligned as the system reads it.
struct arrival_control {
    alignas(cmsghdr) unsigned char room[arrival_room];
};

// The local address that the received message's control data tells; 0 when it tells none.
std::uint32_t arrival_of(msghdr &message) {
    for (cmsghdr *control = CMSG_FIRSTHDR(&message); control;
         control = CMSG_NXTHDR(&message, control)) {
        if (control->cmsg_level == IPPROTO_IP && control->cmsg_type == arrival_option)
            return arrival_in(control);
    }
    return 0;
}

// A message of one datagram: its bytes, the peer's address (the sender of a receive, the target
// of a send) and room for the control message of its arrival or departure.
msghdr message_of(iovec &bytes, sockaddr_in &peer, arrival_control &control) {
    msghdr message{};
    message.msg_name = &peer;
    message.msg_namelen = sizeof peer;
    message.msg_iov = &bytes;
    message.msg_iovlen = 1;
    message.msg_control = control.room;
    message.msg_controllen = sizeof control.room;
    return message;
}

// A message of one place of a batch.
msghdr message_for(received_datagram &place, iovec &bytes, sockaddr_in &sender,
                   arrival_control &control) {
    bytes = iovec{place.buffer, static_cast<std::size_t>(place.room)};
    return message_of(bytes, sender, control);
}

// The place's results from its message. MSG_TRUNC marks a datagram longer than its place.
void fill_place(received_datagram &place, msghdr &message, std::size_t length,
                const sockaddr_in &sender) {
    bool cut = (message.msg_flags & MSG_TRUNC) != 0;
    place.length = cut ? -1 : static_cast<std::int32_t>(length);
    place.sender = from_sockaddr(sender);
    place.reached = arrival_of(message);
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

bool udp_send_to(socket_handle socket, const void *data, std::int32_t length, ipv4_endpoint target,
                 std::uint32_t from) {
    if (length < 0)
        return false;
    sockaddr_in address = to_sockaddr(target);
    if (from != 0) {
        iovec bytes{const_cast<void *>(data), static_cast<std::size_t>(length)};
        arrival_control control{};
        msghdr message = message_of(bytes, address, control);
        put_departure(CMSG_FIRSTHDR(&message), from);
        if (::sendmsg(fd_of(socket), &message, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0)
            return true;
        if (errno != EINVAL && errno != EADDRNOTAVAIL)
            return false; // refused as any send is; not for the address
    }
    ssize_t sent =
        ::sendto(fd_of(socket), data, static_cast<std::size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr *>(&address), sizeof address);
    return sent >= 0;
}

bool udp_tell_arrivals(socket_handle socket) {
    int on = 1;
    return setsockopt(fd_of(socket), IPPROTO_IP, arrival_option, &on, sizeof on) == 0;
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
// recvmmsg takes the whole batch in one system call.
std::int32_t udp_receive_batch(socket_handle socket, received_datagram *batch, std::int32_t count) {
    constexpr std::int32_t most = 64;
    mmsghdr messages[most];
    iovec places[most];
    sockaddr_in senders[most];
    arrival_control controls[most];
    std::int32_t asked = count < most ? count : most;
    if (asked <= 0)
        return 0;
    for (std::int32_t i = 0; i < asked; ++i) {
        messages[i] = mmsghdr{};
        messages[i].msg_hdr = message_for(batch[i], places[i], senders[i], controls[i]);
    }
    int got =
        ::recvmmsg(fd_of(socket), messages, static_cast<unsigned>(asked), MSG_DONTWAIT, nullptr);
    if (got <= 0)
        return 0;
    for (int i = 0; i < got; ++i)
        fill_place(batch[i], messages[i].msg_hdr, messages[i].msg_len, senders[i]);
    return got;
}
#else
std::int32_t udp_receive_batch(socket_handle socket, received_datagram *batch, std::int32_t count) {
    std::int32_t got = 0;
    for (; got < count; ++got) {
        iovec place;
        sockaddr_in sender{};
        arrival_control control;
        msghdr message = message_for(batch[got], place, sender, control);
        ssize_t length = ::recvmsg(fd_of(socket), &message, MSG_DONTWAIT);
        if (length < 0)
            break;
        fill_place(batch[got], message, static_cast<std::size_t>(length), sender);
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
