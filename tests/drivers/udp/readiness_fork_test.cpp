// The readiness set across fork: whatever a child does with the channels it inherited, or with
// channels of its own, the parent's channels keep every guarantee, and the child's own receives
// are right too.
#include "drivers/udp/readiness_snapshot.h"
#include "readiness_fixture.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace zanvo::test {
namespace {

// Bounds of every wait on the other process: generous, for runs under memcheck.
constexpr int wait_ms = 30000;

bool wait_byte(int fd) {
    pollfd p{fd, POLLIN, 0};
    char byte = 0;
    return poll(&p, 1, wait_ms) == 1 && read(fd, &byte, 1) == 1;
}

// A forked child of the test. It runs body, tells the parent, waits for the parent's word and
// runs then; its exit status is the first nonzero result of the two.
class forked_child {
  public:
    template <typename Body, typename Then> forked_child(Body body, Then then) {
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(down[1]);
            close(up[0]);
            int status = body();
            char byte = 'r';
            if (write(up[1], &byte, 1) != 1 || !wait_byte(down[0]))
                _exit(90);
            if (status == 0)
                status = then();
            _exit(status);
        }
        close(down[0]);
        close(up[1]);
        to_child_ = down[1];
        from_child_ = up[0];
    }
    ~forked_child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(to_child_);
        close(from_child_);
    }
    forked_child(const forked_child &) = delete;
    forked_child &operator=(const forked_child &) = delete;

    bool ready() { return pid_ > 0 && wait_byte(from_child_); }

    // Tells the child to go on and gives its exit status; -1 when it died of a signal or did not
    // end in time.
    int finish() {
        char byte = 'q';
        if (pid_ <= 0 || write(to_child_, &byte, 1) != 1)
            return -1;
        int status = 0;
        for (int waited = 0; waited < wait_ms; ++waited) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
};

int nothing() {
    return 0;
}

class ReadinessFork : public UdpTest {
  protected:
    // Twenty channels, each received on: all are in the parent's readiness set when it forks.
    void SetUp() override {
        UdpTest::SetUp();
        channels_ = open_idle_channels(20);
        ASSERT_EQ(channels_.size(), 20u);
        for (zanvo_channel *channel : channels_)
            ASSERT_EQ(receive_text(channel), "<nothing>");
    }

    // A datagram from outside to each channel, then three sweeps of one receive per channel once
    // each has waited more than 5 ms: the first must take every datagram, the others nothing.
    void expect_every_channel_hears() {
        outsider stranger;
        for (std::size_t i = 0; i < channels_.size(); ++i)
            stranger.send(channels_[i], "to " + std::to_string(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(6));
        for (int sweep = 0; sweep < 3; ++sweep) {
            for (std::size_t i = 0; i < channels_.size(); ++i)
                EXPECT_EQ(receive_text(channels_[i]),
                          sweep == 0 ? "to " + std::to_string(i) : "<nothing>")
                    << "channel " << i << ", sweep " << sweep;
        }
    }

    std::vector<zanvo_channel *> channels_;
};

TEST_F(ReadinessFork, AChildClosingAnInheritedChannelLeavesTheParentHearingIt) {
    forked_child child([this] { return zanvo_closechannel(channels_[0]); }, nothing);
    ASSERT_TRUE(child.ready());
    ASSERT_EQ(child.finish(), 0);
    expect_every_channel_hears();
}

TEST_F(ReadinessFork, AChildShuttingTheLibraryDownLeavesTheParentHearingEveryChannel) {
    forked_child child([] { return zanvo_shutdown(); }, nothing);
    ASSERT_TRUE(child.ready());
    ASSERT_EQ(child.finish(), 0);
    expect_every_channel_hears();
}

// The child's twelve channels have datagrams waiting while the parent takes its snapshots; then
// the child takes them, and uses a readiness set of its own.
TEST_F(ReadinessFork, AChildUsingChannelsOfItsOwnLeavesTheParentAlone) {
    std::vector<zanvo_channel *> own;
    auto open_and_fill = [&own] {
        own = open_idle_channels(12);
        if (own.size() != 12)
            return 10;
        for (zanvo_channel *channel : own) {
            if (receive_text(channel) != "<nothing>" ||
                zanvo_assigntarget(own[0], zanvo_getlocaladdress(channel)) != 0 ||
                zanvo_send(own[0], "mine", 4) != 0)
                return 11;
        }
        return 0;
    };
    auto take_all = [&own] {
        for (zanvo_channel *channel : own) {
            if (receive_text(channel) != "mine" || receive_text(channel) != "<nothing>")
                return 12;
        }
        return snapshot_in_use() ? 0 : 13;
    };
    forked_child child(open_and_fill, take_all);
    ASSERT_TRUE(child.ready());
    expect_every_channel_hears();
    EXPECT_EQ(child.finish(), 0);
    expect_every_channel_hears();
}

// The child sweeps the channels it inherited, each with a datagram from outside that has waited
// past a snapshot's life: each sweep's receive takes its datagram. The child's readiness set does
// not watch them until it adds them itself, so a child that took the parent's set for its own, or
// a snapshot of its own set for one of them, would answer "nothing" though a datagram waits.
TEST_F(ReadinessFork, AChildHearsEveryInheritedChannelAtItsFirstSweep) {
    auto sweep_inherited = [this] {
        outsider stranger;
        for (std::size_t i = 0; i < channels_.size(); ++i)
            stranger.send(channels_[i], "to " + std::to_string(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(6));
        int missed = 0;
        for (std::size_t i = 0; i < channels_.size(); ++i)
            missed += receive_text(channels_[i]) == "to " + std::to_string(i) ? 0 : 1;
        return missed == 0 ? 0 : 20 + missed;
    };
    forked_child child(sweep_inherited, nothing);
    ASSERT_TRUE(child.ready());
    EXPECT_EQ(child.finish(), 0) << "20 + the channels the child's sweep missed";
    expect_every_channel_hears();
}

} // namespace
} // namespace zanvo::test
