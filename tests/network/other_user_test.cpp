// Who may bind a port that the library holds: a process of another user (uid 65534) that turns on
// every reuse option first never may; a process of the same user may only where the library asked
// for sharing ('+' or the forceport setting). Run in a network namespace of its own; skipped where
// this process cannot change user.
#include "drivers/udp/one_port_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

namespace zanvo::test {
namespace {

constexpr uid_t other_user = 65534;
constexpr int same_user = -1;

enum class outcome { bound, refused, no_user_change, broken };

// For GoogleTest's messages.
void PrintTo(outcome o, std::ostream *out) {
    const char *names[] = {"bound", "refused", "could not change user", "the child failed"};
    *out << names[static_cast<int>(o)];
}

// In the child: becomes the user (unless same_user), makes a UDP socket with SO_REUSEADDR and
// SO_REUSEPORT on and binds it to 127.0.0.1:port, then to any address on the port. Only system
// calls between fork and _exit.
[[noreturn]] void try_to_bind(int port, int user) {
    if (user != same_user) {
        gid_t group = other_user;
        if (setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0 ||
            setresuid(other_user, other_user, other_user) != 0)
            _exit(77);
    }
    for (std::uint32_t address : {INADDR_LOOPBACK, INADDR_ANY}) {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        int on = 1;
        if (s < 0 || setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
            _exit(2);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<std::uint16_t>(port));
        where.sin_addr.s_addr = htonl(address);
        if (bind(s, reinterpret_cast<sockaddr *>(&where), sizeof where) == 0)
            _exit(0);
        close(s);
    }
    _exit(1);
}

outcome bind_from_child(int port, int user) {
    pid_t child = fork();
    if (child == 0)
        try_to_bind(port, user);
    if (child < 0)
        return outcome::broken;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (done != child) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return outcome::broken;
    }
    switch (WIFEXITED(status) ? WEXITSTATUS(status) : -1) {
    case 0:
        return outcome::bound;
    case 1:
        return outcome::refused;
    case 77:
        return outcome::no_user_change;
    default:
        return outcome::broken;
    }
}

class OtherUser : public UdpTest {
  protected:
    void SetUp() override {
        UdpTest::SetUp();
        if (geteuid() == other_user)
            GTEST_SKIP() << "this process already runs as user " << other_user;
        // The control: on a port that nobody holds the other user's bind succeeds, so a refusal
        // below is the port's owner's doing.
        outcome free = bind_from_child(free_port(), static_cast<int>(other_user));
        if (free == outcome::no_user_change)
            GTEST_SKIP() << "this process cannot change to user " << other_user
                         << " (not root, or no CAP_SETUID here)";
        ASSERT_EQ(free, outcome::bound);
    }

    // Opens a listener on a free port with the prefix; null when none could be had.
    zanvo_conn *listener(const std::string &prefix) {
        port_ = free_port();
        zanvo_conn *conn = zanvo_openconn(ZANVO_DRIVER_UDP, (prefix + loopback(port_)).c_str());
        if (conn && zanvo_listen(conn) != 0)
            return nullptr;
        return conn;
    }
    int port_ = 0;
};

TEST_F(OtherUser, TakesNoPortThatDidNotAskForSharing) {
    for (const char *prefix : {"", "-", "="}) {
        ASSERT_NE(listener(prefix), nullptr) << prefix;
        EXPECT_EQ(bind_from_child(port_, static_cast<int>(other_user)), outcome::refused)
            << "listener '" << prefix << "'";
        EXPECT_EQ(bind_from_child(port_, same_user), outcome::refused)
            << "listener '" << prefix << "', same user";
    }
    zanvo_conn *server = listener("");
    zanvo_conn *client = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(zanvo_connect(client, loopback(port_).c_str()), 0);
    zanvo_conn *accepted = accept_client(server, client);
    ASSERT_NE(accepted, nullptr);
    for (zanvo_conn *conn : {accepted, client}) {
        int port = port_of(zanvo_getlocaladdress(channel_of(conn)));
        EXPECT_EQ(bind_from_child(port, static_cast<int>(other_user)), outcome::refused)
            << (conn == accepted ? "the accepted conn's port" : "the client's port");
    }
}

// Sharing asked for is sharing with this user's sockets only.
TEST_F(OtherUser, SharesAPortThatAskedOnlyWithTheSameUser) {
    for (const char *prefix : {"+", "=+"}) {
        ASSERT_NE(listener(prefix), nullptr) << prefix;
        EXPECT_EQ(bind_from_child(port_, static_cast<int>(other_user)), outcome::refused)
            << "listener '" << prefix << "'";
        EXPECT_EQ(bind_from_child(port_, same_user), outcome::bound)
            << "listener '" << prefix << "', same user";
    }
    udp_forceport = 1;
    ASSERT_NE(listener(""), nullptr);
    EXPECT_EQ(bind_from_child(port_, static_cast<int>(other_user)), outcome::refused)
        << "forceport";
    EXPECT_EQ(bind_from_child(port_, same_user), outcome::bound) << "forceport, same user";
}

} // namespace
} // namespace zanvo::test
