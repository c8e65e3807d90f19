// Under Windows every UDP socket of the library has the system's "port unreachable" reports
// switched off (SIO_UDP_CONNRESET off), which would otherwise fail the socket's next receive.
// Windows has no call that reads the switch back, and Wine does not make the reports, so the test
// watches the library's calls: it puts a recorder into this program's import slot of WSAIoctl,
// through which the library's code (linked into this program) calls the system.
#include "drivers/udp/one_port_fixture.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <mswsock.h>
#include <windows.h>

#include <vector>

using ioctl_function = decltype(&WSAIoctl);

// The import slot itself, named as the import library names it.
#ifdef _WIN64
extern "C" ioctl_function wsaioctl_slot __asm__("__imp_WSAIoctl");
#else
extern "C" ioctl_function wsaioctl_slot __asm__("__imp__WSAIoctl@36");
#endif

namespace zanvo::test {
namespace {

struct switch_call {
    SOCKET socket;
    BOOL report;
    int result;
};

std::vector<switch_call> switch_calls;
ioctl_function system_ioctl = nullptr;

int WSAAPI recording_ioctl(SOCKET socket, DWORD code, LPVOID in, DWORD in_size, LPVOID out,
                           DWORD out_size, LPDWORD returned, LPWSAOVERLAPPED overlapped,
                           LPWSAOVERLAPPED_COMPLETION_ROUTINE routine) {
    int result =
        system_ioctl(socket, code, in, in_size, out, out_size, returned, overlapped, routine);
    if (code == SIO_UDP_CONNRESET) {
        BOOL report = in && in_size >= sizeof(BOOL) ? *static_cast<BOOL *>(in) : TRUE;
        switch_calls.push_back({socket, report, result});
    }
    return result;
}

void set_slot(ioctl_function function) {
    DWORD was = 0;
    ASSERT_TRUE(VirtualProtect(&wsaioctl_slot, sizeof wsaioctl_slot, PAGE_READWRITE, &was));
    wsaioctl_slot = function;
    VirtualProtect(&wsaioctl_slot, sizeof wsaioctl_slot, was, &was);
}

class UnreachableReports : public UdpTest {
  protected:
    void SetUp() override {
        UdpTest::SetUp();
        switch_calls.clear();
        system_ioctl = wsaioctl_slot;
        set_slot(recording_ioctl);
    }
    void TearDown() override {
        set_slot(system_ioctl);
        UdpTest::TearDown();
    }

    // Whether the socket had the reports switched off, with the system's consent. A closed
    // socket's handle is given out again: the last call on the handle is the open socket's.
    static bool switched_off(SOCKET socket) {
        const switch_call *last = nullptr;
        for (const switch_call &call : switch_calls) {
            if (call.socket == socket)
                last = &call;
        }
        return last && !last->report && last->result == 0;
    }
};

TEST_F(UnreachableReports, EveryUdpSocketHasThemOff) {
    std::string address = loopback(free_port());
    zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_UDP, address.c_str());
    std::string one_port_address = loopback(free_port());
    zanvo_conn *one_port = zanvo_openconn(ZANVO_DRIVER_UDP, ("=" + one_port_address).c_str());
    zanvo_conn *client = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
    ASSERT_TRUE(listener && one_port && client);
    ASSERT_EQ(zanvo_listen(listener), 0);
    ASSERT_EQ(zanvo_listen(one_port), 0);
    ASSERT_EQ(zanvo_connect(client, address.c_str()), 0);
    zanvo_conn *accepted = accept_client(listener, client);
    ASSERT_NE(accepted, nullptr);
    const struct {
        const char *what;
        zanvo_channel *channel;
    } cases[] = {
        {"a channel", zanvo_openchannel(ZANVO_DRIVER_UDP, nullptr)},
        {"a listener", channel_of(listener)},
        {"a conn it accepted", channel_of(accepted)},
        {"a client", channel_of(client)},
        {"a one-port listener", channel_of(one_port)},
    };
    for (const auto &c : cases) {
        ASSERT_NE(c.channel, nullptr) << c.what;
        EXPECT_TRUE(switched_off(static_cast<SOCKET>(zanvo::state_of(c.channel)->socket)))
            << c.what;
    }
}

} // namespace
} // namespace zanvo::test
