// A listener process and a client process exchange 10,000 reliable messages each way over UDP on
// 127.0.0.1. The test program is both: started with "--listener PORT" it plays the listener.
#include "udp_fixture.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace zanvo::test {
namespace {

constexpr int messages_each_way = 10000;
// Either side gives up when no message has gone or come for this long (stretched in slow legs).
constexpr auto stall = std::chrono::seconds(20);

std::string self_path;

int run_listener(int port) {
    if (zanvo_init() != 0 || zanvo_initdriver(ZANVO_DRIVER_UDP) != 1)
        return 2;
    zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_UDP, any_address(port).c_str());
    if (!listener || zanvo_listen(listener) != 0)
        return 3;
    zanvo_conn *accepted = nullptr;
    auto deadline = std::chrono::steady_clock::now() + patience(std::chrono::seconds(20));
    while (!accepted && std::chrono::steady_clock::now() < deadline) {
        accepted = zanvo_poll_listen(listener);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!accepted) {
        std::fprintf(stderr, "listener: no client came\n");
        return 4;
    }
    std::string failure = exchange(accepted, 1, 0, messages_each_way, stall);
    zanvo_shutdown();
    if (!failure.empty()) {
        std::fprintf(stderr, "listener: %s\n", failure.c_str());
        return 5;
    }
    return 0;
}

using UdpTwoProcess = UdpTest;

TEST_F(UdpTwoProcess, TenThousandMessagesEachWayInOrder) {
    const int port = free_port();
    ASSERT_GT(port, 0);
    zanvo_conn *client = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
    ASSERT_NE(client, nullptr);
    int listener_result = -1;
    std::thread listener([&] {
        std::string command = "\"" + self_path + "\" --listener " + std::to_string(port);
        listener_result = std::system(command.c_str());
    });
    int connected = zanvo_connect_wait_time(client, loopback(port).c_str(), 20);
    std::string failure = connected == 0 ? exchange(client, 0, 1, messages_each_way, stall)
                                         : "not connected: " + std::to_string(connected);
    listener.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(listener_result, 0);
}

} // namespace
} // namespace zanvo::test

int main(int argc, char **argv) {
    // Decided before GoogleTest starts, so the listener process runs no tests and cannot start
    // another listener.
    if (argc == 3 && std::strcmp(argv[1], "--listener") == 0)
        return zanvo::test::run_listener(std::atoi(argv[2]));
    zanvo::test::self_path = argv[0];
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
