// A fork while another thread reads a one-port socket, its read claimed and its system call under
// way without the socket's lock: the child, which does not have that thread, receives on the
// socket without waiting for a read that never ends there.
#include "drivers/udp/receive_rules.h"
#include "one_port_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace zanvo::test {
namespace {

// 1: the reader holds its batch, paused; 2: it may go on.
std::atomic<int> phase{0};

void hold_the_read(pause_point point) {
    if (point != pause_point::batch_taken)
        return;
    int armed = 0;
    if (!phase.compare_exchange_strong(armed, 1))
        return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (phase == 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

std::string text_of(zanvo_channel *channel) {
    char buffer[256];
    std::int32_t got = channel_receive(channel, buffer, sizeof buffer, nullptr);
    return got < 0 ? "<nothing>" : std::string(buffer, static_cast<std::size_t>(got));
}

using OnePortFork = OnePortTest;

TEST_F(OnePortFork, AChildForkedDuringAReadReceivesWithoutWaitingForIt) {
    raw_peer p(port_), q(port_);
    zanvo_conn *a = accept_raw(p, 1);
    zanvo_conn *b = accept_raw(q, 1);
    ASSERT_TRUE(a && b);
    // A datagram past a snapshot's life: the reader's receive reads the socket.
    q.send({'w', 'a', 'i', 't', 'e', 'd'});
    std::this_thread::sleep_for(std::chrono::milliseconds(6));
    phase = 0;
    ordering_pause = hold_the_read;
    std::thread reader([a] { text_of(channel_of(a)); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (phase != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // The child says on a pipe that its receive returned: under Valgrind its exit status is
    // memcheck's, which counts the parent's thread's blocks as lost in the child.
    int returned[2];
    ASSERT_EQ(pipe(returned), 0);
    pid_t child = phase == 1 ? fork() : -1;
    if (child == 0) {
        text_of(channel_of(b));
        ssize_t written = write(returned[1], "r", 1);
        _exit(written == 1 ? 0 : 1);
    }
    close(returned[1]);
    int status = -1;
    bool ended = false;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (child > 0 && !ended && std::chrono::steady_clock::now() < deadline) {
        ended = waitpid(child, &status, WNOHANG) == child;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (child > 0 && !ended) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    phase = 2;
    reader.join();
    ordering_pause = nullptr;
    char said = 0;
    bool received = ended && read(returned[0], &said, 1) == 1 && said == 'r';
    close(returned[0]);
    ASSERT_GT(child, 0) << "the reader never read the socket, or the fork failed";
    EXPECT_TRUE(received) << "the child waited for a read of its parent's thread";
}

} // namespace
} // namespace zanvo::test
