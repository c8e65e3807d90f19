// A fork while another thread holds a default lock: the child finds the lock free and goes on.
// Without the library's fork handling the child starts with the lock held by a thread it does not
// have, and spins for ever.
#include "base/hooks.h"
#include "support/library_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zanvo {
namespace {

using LockForkTest = test::LibraryTest;

TEST_F(LockForkTest, AChildForkedWhileAnotherThreadHoldsALockFindsItFree) {
    lock_handle lock = nullptr;
    ASSERT_TRUE(make_lock(&lock));
    std::atomic<int> phase{0}; // 1: held; 2: may be given back
    std::thread holder([&] {
        take_lock(lock);
        phase = 1;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (phase == 1 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        release_lock(lock);
    });
    while (phase == 0)
        std::this_thread::yield();
    // The fork waits for the lock: the holder gives it back a little after the fork began.
    std::thread giver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        phase = 2;
    });
    pid_t child = fork();
    if (child == 0) {
        take_lock(lock);
        release_lock(lock);
        _exit(0);
    }
    int at_fork = phase; // the holder has given the lock back: the fork took it after
    giver.join();
    holder.join();
    ASSERT_GT(child, 0);
    int status = -1;
    bool ended = false;
    for (int waited = 0; waited < 10000 && !ended; ++waited) {
        ended = waitpid(child, &status, WNOHANG) == child;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    EXPECT_EQ(at_fork, 2) << "the fork did not wait for the holder";
    EXPECT_TRUE(ended) << "the child hung on the lock";
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    drop_lock(&lock);
}

} // namespace
} // namespace zanvo
