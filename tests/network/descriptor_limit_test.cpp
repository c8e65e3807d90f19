// A UDP listener at the process's descriptor limit: what an accept then does, and how accepts come
// back. The limit is lowered to the descriptors already open (the gaps below filled), so that the
// next socket is refused as it would be in a process that has used up its own limit; it is
// restored when each test ends.
#include "conns/conns.h"
#include "drivers/udp/udp_fixture.h"
#include "support/clock_ahead.h"
#include "wrapper/wrapper_state.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace zanvo::test {
namespace {

// The soft descriptor limit at the lowest free descriptor: no new descriptor until one closes.
class descriptor_ceiling {
  public:
    descriptor_ceiling() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = -1;
        for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        // Filled in ascending order, each gap takes the filler (the lowest free number); the
        // directory's own descriptor, listed and closed again, is one of them.
        for (int fd = 0; fd <= highest; ++fd) {
            if (fcntl(fd, F_GETFD) == -1) {
                int filler = ::open("/dev/null", O_RDONLY);
                if (filler >= 0)
                    fillers_.push_back(filler);
            }
        }
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(highest) + 1;
        in_force_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~descriptor_ceiling() {
        setrlimit(RLIMIT_NOFILE, &saved_);
        for (int fd : fillers_)
            ::close(fd);
    }
    descriptor_ceiling(const descriptor_ceiling &) = delete;
    descriptor_ceiling &operator=(const descriptor_ceiling &) = delete;

    // The limit holds: a new descriptor is refused.
    bool reached() const {
        if (!in_force_)
            return false;
        int probe = ::open("/dev/null", O_RDONLY);
        if (probe >= 0) {
            ::close(probe);
            return false;
        }
        return errno == EMFILE;
    }

  private:
    rlimit saved_{};
    std::vector<int> fillers_;
    bool in_force_ = false;
};

class DescriptorLimit : public UdpTest {
  protected:
    static zanvo_channel *channel_of(zanvo_conn *conn) { return state_of(conn)->channel; }

    // Whether anything reaches the client's channel in a bounded number of looks: a reply leaves
    // before poll_listen returns and is at once at the client over loopback.
    static bool answered(zanvo_conn *client) {
        for (int look = 0; look < 50; ++look) {
            if (zanvo_query(channel_of(client)) == 1)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // One message from the client, delivered to the accepted conn.
    static bool delivers(zanvo_conn *client, zanvo_conn *accepted) {
        if (zanvo_send_rdm(client, "over", 4) != 0)
            return false;
        char buffer[8];
        for (int i = 0; i < 5000; ++i) {
            zanvo_conn_stats(client, nullptr, nullptr);
            if (zanvo_receive_rdm(accepted, buffer, sizeof buffer) == 4)
                return std::string(buffer, 4) == "over";
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

  private:
    clock_ahead_scope ahead_; // first messages leave at once
};

// Each accepted conn of the default mode needs a socket of its own. At the limit the accept gives
// no conn and consumes the connect packet without an answer, leaving nothing behind; once a
// descriptor is free again, the client's next connect packet is accepted.
TEST_F(DescriptorLimit, DefaultListenerConsumesTheConnectPacketUntilADescriptorIsFree) {
    const std::string address = loopback(free_port());
    zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_UDP, address.c_str());
    ASSERT_NE(listener, nullptr);
    ASSERT_EQ(zanvo_listen(listener), 0);
    zanvo_conn *client = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
    zanvo_conn *spare =
        zanvo_openconn(ZANVO_DRIVER_UDP, nullptr); // closed later, to free one descriptor
    ASSERT_TRUE(client && spare);
    ASSERT_EQ(zanvo_poll_listen(listener), nullptr); // the next conn's record is had from here on

    descriptor_ceiling ceiling;
    if (!ceiling.reached())
        GTEST_SKIP()
            << "the descriptor limit does not hold here (under Valgrind, which keeps its own)";
    EXPECT_EQ(zanvo_openchannel(ZANVO_DRIVER_UDP, nullptr), nullptr);
    EXPECT_EQ(zanvo_openconn(ZANVO_DRIVER_UDP, nullptr), nullptr);
    ASSERT_EQ(zanvo_connect(client, address.c_str()), 0) << "a send needs no descriptor";
    ASSERT_TRUE(wait_readable(channel_of(listener)));
    const std::int64_t blocks = mem_test::live_blocks();
    EXPECT_EQ(zanvo_poll_listen(listener), nullptr);
    EXPECT_EQ(zanvo_query(channel_of(listener)), 0) << "the connect packet was consumed";
    EXPECT_EQ(zanvo_poll_listen(listener), nullptr);
    EXPECT_FALSE(answered(client));
    EXPECT_EQ(mem_test::live_blocks(), blocks);
    EXPECT_EQ(conn_count(), 3);

    ASSERT_EQ(zanvo_closeconn(spare), 0);
    zanvo_conn *accepted = accept_client(listener, client); // its poll_connect sends again
    ASSERT_NE(accepted, nullptr);
    EXPECT_TRUE(ceiling.reached()) << "the accepted conn holds the descriptor that was freed";
    EXPECT_TRUE(delivers(client, accepted));
}

// A one-port listener carries its accepted conns on its own socket: at the limit it accepts.
TEST_F(DescriptorLimit, OnePortListenerAcceptsAtTheLimit) {
    const int port = free_port();
    zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_UDP, ("=" + loopback(port)).c_str());
    ASSERT_NE(listener, nullptr);
    ASSERT_EQ(zanvo_listen(listener), 0);
    zanvo_conn *client = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
    ASSERT_NE(client, nullptr);

    descriptor_ceiling ceiling;
    if (!ceiling.reached())
        GTEST_SKIP()
            << "the descriptor limit does not hold here (under Valgrind, which keeps its own)";
    ASSERT_EQ(zanvo_connect(client, loopback(port).c_str()), 0);
    zanvo_conn *accepted = accept_client(listener, client);
    ASSERT_NE(accepted, nullptr);
    EXPECT_TRUE(delivers(client, accepted));
}

} // namespace
} // namespace zanvo::test
