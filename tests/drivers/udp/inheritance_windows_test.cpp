// Under Windows no socket of the library is inheritable, so a process that the host starts with
// handle inheritance on gets none of them: channels, a listener and the conn it accepts, and the
// client.
#include "drivers/udp/one_port_fixture.h"

#include <gtest/gtest.h>

#include <winsock2.h>

namespace zanvo::test {
namespace {

bool inheritable(zanvo_channel *channel) {
    DWORD flags = 0;
    HANDLE socket = reinterpret_cast<HANDLE>(zanvo::state_of(channel)->socket);
    EXPECT_TRUE(GetHandleInformation(socket, &flags));
    return (flags & HANDLE_FLAG_INHERIT) != 0;
}

using SocketInheritance = UdpTest;

TEST_F(SocketInheritance, NoSocketOfTheLibraryIsInheritable) {
    std::string address = loopback(free_port());
    zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_UDP, address.c_str());
    zanvo_conn *client = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
    zanvo_channel *shared =
        zanvo_openchannel(ZANVO_DRIVER_UDP, ("+" + loopback(free_port())).c_str());
    ASSERT_NE(listener, nullptr);
    ASSERT_NE(client, nullptr);
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(zanvo_listen(listener), 0);
    ASSERT_EQ(zanvo_connect(client, address.c_str()), 0);
    zanvo_conn *accepted = accept_client(listener, client);
    ASSERT_NE(accepted, nullptr);
    for (zanvo_channel *channel : {channel_of(listener), channel_of(client), channel_of(accepted),
                                   shared, zanvo_openchannel(ZANVO_DRIVER_UDP, nullptr)}) {
        ASSERT_NE(channel, nullptr);
        EXPECT_FALSE(inheritable(channel)) << zanvo_getlocaladdress(channel);
    }
}

} // namespace
} // namespace zanvo::test
