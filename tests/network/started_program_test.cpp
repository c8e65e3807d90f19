// A program that the host starts (fork, then exec) holds none of the library's sockets: channels,
// listeners of both kinds, the conns they accept and the clients that connect to them.
#include "drivers/udp/udp_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

namespace zanvo::test {
namespace {

// The socket inodes that a descriptor listing names ("socket:[123]").
std::set<std::string> socket_inodes(const std::string &listing) {
    static const std::regex socket_link(R"(socket:\[([0-9]+)\])");
    std::set<std::string> inodes;
    for (std::sregex_iterator it(listing.begin(), listing.end(), socket_link), end; it != end; ++it)
        inodes.insert((*it)[1]);
    return inodes;
}

// The targets of this process's descriptors, one a line.
std::string own_descriptors() {
    std::string listing;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        listing += std::filesystem::read_symlink(entry.path(), error).string() + "\n";
    }
    return listing;
}

// What `ls -l /proc/self/fd` prints in a program started by fork and exec: the descriptors it
// was handed. Empty when it could not be run within ten seconds.
std::string started_program_descriptors() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return "";
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1); // dup2 clears close-on-exec on the copy
        execl("/bin/sh", "sh", "-c", "exec ls -l /proc/self/fd", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string listing;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[4096];
    while (child > 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd readable{out[0], POLLIN, 0};
        if (poll(&readable, 1, 100) <= 0)
            continue;
        ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        listing.append(buffer, static_cast<std::size_t>(got));
    }
    close(out[0]);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
        WEXITSTATUS(status) == 0)
        return listing;
    return "";
}

using StartedProgram = UdpTest;

TEST_F(StartedProgram, InheritsNoSocketOfTheLibrary) {
    ASSERT_NE(zanvo_openchannel(ZANVO_DRIVER_UDP, nullptr), nullptr);
    ASSERT_NE(zanvo_openchannel(ZANVO_DRIVER_UDP, ("+" + loopback(free_port())).c_str()), nullptr);
    for (const char *prefix : {"", "="}) {
        std::string address = loopback(free_port());
        zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_UDP, (prefix + address).c_str());
        ASSERT_NE(listener, nullptr) << prefix;
        ASSERT_EQ(zanvo_listen(listener), 0);
        zanvo_conn *client = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
        ASSERT_NE(client, nullptr);
        ASSERT_EQ(zanvo_connect(client, address.c_str()), 0);
        ASSERT_NE(accept_client(listener, client), nullptr) << prefix;
    }
    // Two channels, then per listener kind the listener, the client and (default listener only)
    // the accepted conn's own socket.
    std::set<std::string> library_sockets = socket_inodes(own_descriptors());
    ASSERT_GE(library_sockets.size(), 7u);

    std::string handed = started_program_descriptors();
    ASSERT_NE(handed.find("pipe:["), std::string::npos)
        << "the listing shows the program's own output pipe:\n"
        << handed;
    for (const std::string &inode : socket_inodes(handed))
        EXPECT_EQ(library_sockets.count(inode), 0u) << "socket:[" << inode << "] was inherited";
}

} // namespace
} // namespace zanvo::test
