// The orders of the lock-free code that answers idle receives (receive_rules.h): each test runs
// one step of another party at a pause point of that code, the one interleaving the order is
// there for, and checks what a host sees: a datagram that the receive rules say must be found is
// found. A change of the order at the point fails its test at every run.
#include "base/hooks.h"
#include "drivers/udp/readiness_snapshot.h"
#include "drivers/udp/receive_rules.h"
#include "one_port_fixture.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace zanvo::test {
namespace {

// The step to run at the point: once, on the first thread that reaches it, and not again while
// it runs (the step's own receives pass the same points).
std::function<void()> step;
std::atomic<pause_point> armed_at{};
std::atomic<bool> armed{false};
std::atomic<int> runs{0};

void run_step(pause_point point) {
    bool expected = true;
    if (point != armed_at.load() || !armed.compare_exchange_strong(expected, false))
        return;
    step();
    runs.fetch_add(1);
}

std::string text_of(zanvo_channel *channel) {
    char buffer[256];
    std::int32_t got = channel_receive(channel, buffer, sizeof buffer, nullptr);
    return got < 0 ? "<nothing>" : std::string(buffer, static_cast<std::size_t>(got));
}

class Ordering : public OnePortTest {
  protected:
    void SetUp() override {
        OnePortTest::SetUp();
        ordering_pause = run_step;
        idle_ = open_idle_channels(snapshot_channels_least);
        ASSERT_EQ(idle_.size(), static_cast<std::size_t>(snapshot_channels_least));
    }
    void TearDown() override {
        armed = false;
        ordering_pause = nullptr;
        step = nullptr;
        OnePortTest::TearDown();
    }

    void arm(pause_point point, std::function<void()> what) {
        step = std::move(what);
        runs = 0;
        armed_at = point;
        armed = true;
    }

    // A plain channel that its receives have put in the readiness set, and one that sends to it.
    std::pair<zanvo_channel *, zanvo_channel *> watched_pair() {
        zanvo_channel *to = open_loopback();
        zanvo_channel *from = open_loopback();
        EXPECT_TRUE(to && from);
        EXPECT_EQ(zanvo_assigntarget(from, zanvo_getlocaladdress(to)), 0);
        EXPECT_EQ(text_of(to), "<nothing>");
        EXPECT_EQ(text_of(from), "<nothing>");
        return {to, from};
    }

    // A receive of a channel that finds nothing: rule 3's last answer is then another channel's.
    void ask_elsewhere() { EXPECT_EQ(text_of(idle_[0]), "<nothing>"); }

    // Two accepted conns of raw peers, both queues empty.
    void accept_two() {
        p_ = std::make_unique<raw_peer>(port_);
        q_ = std::make_unique<raw_peer>(port_);
        a_ = accept_raw(*p_, 1);
        b_ = accept_raw(*q_, 1);
        ASSERT_TRUE(a_ && b_);
        EXPECT_EQ(text_of(channel_of(a_)), "<nothing>");
        EXPECT_EQ(text_of(channel_of(b_)), "<nothing>");
    }

    std::vector<zanvo_channel *> idle_;
    std::unique_ptr<raw_peer> p_, q_;
    zanvo_conn *a_ = nullptr;
    zanvo_conn *b_ = nullptr;
};

// A snapshot clears the marks of sends before it tests the sockets: a send between the two is
// either seen by the test or keeps its mark. Here it lands there, and its target's next receive
// takes it (rule 2).
TEST_F(Ordering, ASendWhileASnapshotBeginsIsTakenByTheNextReceive) {
    auto [target, sender] = watched_pair();
    auto [trigger, trigger_sender] = watched_pair();
    arm(pause_point::marks_cleared,
        [sender = sender] { EXPECT_EQ(zanvo_send(sender, "between", 7), 0); });
    ASSERT_EQ(zanvo_send(trigger_sender, "go", 2), 0);
    EXPECT_EQ(text_of(trigger), "go"); // its mark takes a new snapshot
    ASSERT_EQ(runs, 1);
    ask_elsewhere();
    EXPECT_EQ(text_of(target), "between");
}

// A receive reads the snapshot's number, then the mark and the date, then the number again: a
// snapshot taken between the first reading and the others (which cleared the send's mark and saw
// the datagram) makes it ask the system.
TEST_F(Ordering, ASnapshotTakenWhileAReceiveReadsItMakesTheReceiveAsk) {
    auto [target, sender] = watched_pair();
    auto [trigger, trigger_sender] = watched_pair();
    ASSERT_EQ(zanvo_send(sender, "sent", 4), 0);
    ASSERT_EQ(zanvo_send(trigger_sender, "go", 2), 0);
    arm(pause_point::number_loaded, [trigger = trigger] { EXPECT_EQ(text_of(trigger), "go"); });
    EXPECT_EQ(text_of(target), "sent");
    EXPECT_EQ(runs, 1);
}

// A receive on a shared socket that may answer without the lock judges the socket first and then
// counts its queue: a read of another conn in between, which sorts this conn's datagram (waiting
// past a snapshot's life) into its queue and leaves the socket empty, is seen in the count. In
// the right order the receive finds the socket not quiet and reads it itself.
TEST_F(Ordering, ADatagramSortedWhileAReceiveJudgesTheSocketIsTaken) {
    accept_two();
    q_->send({'w', 'a', 'i', 't', 'e', 'd'});
    std::this_thread::sleep_for(std::chrono::milliseconds(6));
    ask_elsewhere();
    arm(pause_point::socket_judged, [this] { EXPECT_EQ(text_of(channel_of(a_)), "<nothing>"); });
    EXPECT_EQ(text_of(channel_of(b_)), "waited");
}

// Lock hooks over the default spin lock that keep the lock the reading thread took last, and
// tell when the main thread asks for the one the reader took last before its pause.
std::atomic<bool> main_asked{false};
std::atomic<lock_handle> awaited{nullptr};
std::thread::id main_thread, reader_thread;
lock_handle reader_took = nullptr;
void take_telling(lock_handle handle) {
    if (std::this_thread::get_id() == main_thread && handle == awaited.load())
        main_asked = true;
    spin_acquire(handle);
    if (std::this_thread::get_id() == reader_thread)
        reader_took = handle;
}

// A read of a shared socket holds what it took, not yet sorted, while a snapshot finds the
// socket empty: a receive of another conn on the socket meanwhile waits for the read (its
// datagram is in it) instead of trusting that snapshot, or reading the socket itself.
TEST_F(Ordering, AReceiveDuringAReadOfItsSocketWaitsForTheRead) {
    accept_two();
    auto [trigger, trigger_sender] = watched_pair();
    q_->send({'w', 'a', 'i', 't', 'e', 'd'});
    std::this_thread::sleep_for(std::chrono::milliseconds(6));
    std::atomic<int> phase{0}; // 1: the reader holds the batch; 2: it may go on
    arm(pause_point::batch_taken, [&phase] {
        awaited = reader_took; // the socket's lock, given back for the read
        phase = 1;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (phase == 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    });
    lock_hook_set saved = lock_hooks;
    main_thread = std::this_thread::get_id();
    main_asked = false;
    lock_hooks.lock = take_telling;
    reader_took = nullptr;
    std::thread reader([this] {
        reader_thread = std::this_thread::get_id();
        EXPECT_EQ(text_of(channel_of(a_)), "<nothing>");
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (phase != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(phase, 1) << "the reader never read the socket";
    ASSERT_EQ(zanvo_send(trigger_sender, "go", 2), 0);
    EXPECT_EQ(text_of(trigger), "go"); // a new snapshot, of the socket drained
    ask_elsewhere();
    std::thread release([&phase] {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!main_asked && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        // Time for a receive that does not wait for the read to read the socket itself and
        // answer, before the read goes on.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        phase = 2;
    });
    std::string got = text_of(channel_of(b_));
    phase = 2;
    release.join();
    reader.join();
    lock_hooks = saved;
    awaited = nullptr;
    EXPECT_EQ(got, "waited");
}

} // namespace
} // namespace zanvo::test
