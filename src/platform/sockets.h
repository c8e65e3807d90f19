// IPv4 datagram sockets behind one small interface, with a POSIX and a Windows Sockets 1.1
// implementation. Both behave alike where a host would notice: receives never wait, a datagram
// longer than the receive buffer is reported as a failure and dropped, and a bind to a port that is
// already bound succeeds only when both sockets asked to share it.
#pragma once

#include <cstdint>

namespace zanvo::platform {

// A socket of the system; no_socket when none could be made.
using socket_handle = std::intptr_t;
inline constexpr socket_handle no_socket = -1;

// An IPv4 address and port in host byte order: the first byte of the dotted form is the most
// significant byte of address. Address 0 is any address, port 0 lets the system choose.
struct ipv4_endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

// Starts the socket service (Windows Sockets version 1.1); true when started. Every successful
// start is matched by one stop.
bool sockets_start();
void sockets_stop();

// A socket that never waits in any call and that programs this process starts do not inherit.
socket_handle udp_open();
void udp_close(socket_handle socket);
// Whether the port this socket is about to bind may be shared; set on a socket fresh from
// udp_open, before its bind. Shared: a later socket may bind the port too when it asked the same
// and the system lets its user share (on Linux: the same user only); which of them receives a
// datagram is the system's choice. Not shared: no later socket may bind where it would receive
// this one's datagrams, whatever it asks.
void udp_set_port_sharing(socket_handle socket, bool shared);
bool udp_bind(socket_handle socket, ipv4_endpoint where);
// Asks for a receive buffer of the given size; the system may give less.
void udp_set_receive_buffer(socket_handle socket, std::int32_t bytes);
// The bound address and port; zeros when the system cannot tell.
ipv4_endpoint udp_local_endpoint(socket_handle socket);

// True when the system took the datagram (it may still be lost on the way). from, when not 0, is
// the local address it leaves from, for a socket bound to any address on a host of several (the
// address a peer reached); where the system cannot send from it (the address has gone) it
// leaves from the address the system chooses, as with from 0.
bool udp_send_to(socket_handle socket, const void *data, std::int32_t length, ipv4_endpoint target,
                 std::uint32_t from = 0);
// Takes one waiting datagram of at most maximum bytes: its length, with its sender stored.
// -1 when none is waiting and on failure; datagram_cut for a longer datagram, which is then
// lost, with its sender stored.
std::int32_t udp_receive_from(socket_handle socket, void *buffer, std::int32_t maximum,
                              ipv4_endpoint *sender);
inline constexpr std::int32_t datagram_cut = -2;
// One place of a batch receive: the caller's buffer and its room; the receive fills in the length
// (-1 for a datagram longer than room, which is taken and lost), the sender and, on a socket that
// tells arrivals, the local address that the datagram reached (0 when not told).
struct received_datagram {
    void *buffer;
    std::int32_t room;
    std::int32_t length;
    ipv4_endpoint sender;
    std::uint32_t reached;
};

// Asks the system to tell the batch receives of this socket, bound to any address, which local
// address each datagram reached. False when the system cannot: reached stays 0.
bool udp_tell_arrivals(socket_handle socket);

// Takes up to count waiting datagrams without waiting: one system call where the system has one
// for many datagrams, else one receive after another until none is left. Gives how many places it
// filled; 0 when nothing is waiting or the system reports a failure.
std::int32_t udp_receive_batch(socket_handle socket, received_datagram *batch, std::int32_t count);

// Zero-timeout readability test: positive readable, 0 not, negative when the test failed.
std::int32_t udp_readable(socket_handle socket);

} // namespace zanvo::platform
