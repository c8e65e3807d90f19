/*
 * Checks how the library starts, initialises drivers and shuts down, looking both through the
 * exports and at internal state such as hooks, driver sets and live blocks. The LifecycleTest
 * cases call zanvo_init and zanvo_shutdown themselves, replacing the exit registration, the lock
 * hooks or single allocations to reach each path. The InitDriverTest cases start from an
 * initialised library with a scripted driver, whose calls are logged in the shared `script`.
 * Comparing that log with an expected list proves which driver calls were made and in which order.
 */
#include "base/hooks.h"
#include "channels/channels.h"
#include "conns/conns.h"
#include "core/lifecycle.h"
#include "registry/registry.h"
#include "support/library_fixture.h"
#include "support/scripted_driver.h"

#include <mutex>
#include <string>
#include <vector>

namespace zanvo {
namespace {

using test::LibraryTest;
using test::script;

int registrations_asked = 0;
// Accepts with 0 but drops the function it is given, so nothing is really registered to run at
// exit.
std::int32_t counting_registration(void (*)()) {
    ++registrations_asked;
    return 0;
}
// Any result other than 0, here 1, makes zanvo_init fail.
std::int32_t refusing_registration(void (*)()) {
    ++registrations_asked;
    return 1;
}

// Puts in a registration with the process-wide flag cleared, and the previous pair back after.
struct registration_override {
    explicit registration_override(exit_registration_fn fn)
        : saved(replace_exit_registration({fn, false})) {
        registrations_asked = 0;
    }
    ~registration_override() { replace_exit_registration(saved); }
    // The function and flag that were in place before; the destructor restores both, so a test's
    // registration does not leak into later tests.
    exit_registration_seam saved;
};

TEST(LifecycleTest, InitAndShutdownPairUp) {
    EXPECT_EQ(zanvo_shutdown(), 1) << "not initialised yet";
    EXPECT_EQ(zanvo_init(), 0);
    EXPECT_EQ(zanvo_init(), 0);
    EXPECT_TRUE(library_is_initialised());
    EXPECT_EQ(zanvo_shutdown(), 0);
    EXPECT_EQ(zanvo_shutdown(), 1);
    EXPECT_FALSE(library_is_initialised());
    // Shutdown takes out the hooks that init put in, leaving them null as before.
    EXPECT_EQ(lock_hooks.create_lock, nullptr);
    EXPECT_EQ(time_hook, nullptr);
}

// A host's own lock hooks, counting what goes through them.
struct {
    int made, destroyed, taken, released;
} host_locks;
void host_create(lock_handle *handle) {
    ++host_locks.made;
    *handle = new std::mutex;
}
void host_destroy(lock_handle handle) {
    ++host_locks.destroyed;
    delete static_cast<std::mutex *>(handle);
}
void host_lock(lock_handle handle) {
    static_cast<std::mutex *>(handle)->lock();
    // Counted while the lock is held, as is the release in host_unlock.
    ++host_locks.taken;
}
void host_unlock(lock_handle handle) {
    ++host_locks.released;
    static_cast<std::mutex *>(handle)->unlock();
}

// Hooks the host installed before init are the ones every lock of the library is made, taken and
// destroyed with; init puts in its own only where the host left none.
TEST(LifecycleTest, InitKeepsTheLockHooksTheHostInstalledBeforeIt) {
    host_locks = {};
    // The hooks must be in place before zanvo_init, which makes locks itself; a later change would
    // mix two kinds of handle.
    lock_hooks = lock_hook_set{host_create, host_destroy, host_lock, host_unlock};
    ASSERT_EQ(zanvo_init(), 0);
    ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 1);
    zanvo_channel *channel = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, "5");
    ASSERT_NE(channel, nullptr);
    // The channel is its own target, so a single channel goes through both the send and the
    // receive.
    ASSERT_EQ(zanvo_assigntarget(channel, "5"), 0);
    ASSERT_EQ(zanvo_send(channel, "x", 1), 0);
    char byte = 0;
    EXPECT_EQ(zanvo_receive(channel, &byte, 1, nullptr), 1);
    EXPECT_EQ(zanvo_closechannel(channel), 0);
    EXPECT_EQ(zanvo_shutdown(), 0);
    EXPECT_GE(host_locks.made, 3) << "the channel list's, the conn list's and Local Host's";
    // Equal counts mean that shutdown destroyed each lock with the hooks that made it.
    EXPECT_EQ(host_locks.destroyed, host_locks.made);
    EXPECT_GE(host_locks.taken, 4) << "open, send, receive and close take locks";
    EXPECT_EQ(host_locks.released, host_locks.taken);
}

TEST(LifecycleTest, ExitRegistrationIsAskedOncePerProcess) {
    registration_override guard(counting_registration);
    ASSERT_EQ(zanvo_init(), 0);
    EXPECT_TRUE(exit_hook_registered());
    EXPECT_EQ(zanvo_shutdown(), 0);
    ASSERT_EQ(zanvo_init(), 0);
    EXPECT_NE(find_driver(ZANVO_DRIVER_LOCAL_HOST), nullptr)
        << "the second init rebuilds the registry";
    EXPECT_EQ(zanvo_shutdown(), 0);
    // Two inits asked once: the flag set by the first survives the shutdown and keeps the second
    // from asking.
    EXPECT_EQ(registrations_asked, 1);
    EXPECT_TRUE(exit_hook_registered()) << "left at 1 by shutdown";
}

TEST(LifecycleTest, RefusedExitRegistrationShutsDownAgain) {
    registration_override guard(refusing_registration);
    std::int64_t live = mem_test::live_blocks();
    EXPECT_EQ(zanvo_init(), 1);
    EXPECT_FALSE(library_is_initialised());
    EXPECT_FALSE(exit_hook_registered());
    // The failed init has already undone its own work, so no blocks remain and the shutdown at the
    // end gives 1.
    EXPECT_EQ(mem_test::live_blocks(), live);
    EXPECT_EQ(zanvo_init(), 1) << "the next init asks again";
    EXPECT_EQ(registrations_asked, 2);
    EXPECT_EQ(zanvo_shutdown(), 1);
}

// Fails allocation 1, then 2 and so on, with a fresh zanvo_init each time. While the failing
// allocation is reached, init must give 1 and free what it took. The first number beyond the last
// allocation lets init succeed, and returning false then ends the loop.
TEST(LifecycleTest, EveryAllocationOfInitIsChecked) {
    std::int64_t live = mem_test::live_blocks();
    std::int64_t failed = test::for_each_failing_allocation([&](std::int64_t n) {
        test::arm_failure(n);
        std::int32_t result = zanvo_init();
        bool reached = test::disarm_failure(n);
        if (reached) {
            EXPECT_EQ(result, 1) << "allocation " << n;
            EXPECT_FALSE(library_is_initialised());
            EXPECT_EQ(zanvo_shutdown(), 1);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(zanvo_shutdown(), 0);
        }
        EXPECT_EQ(mem_test::live_blocks(), live) << "allocation " << n;
        return reached;
    });
    // At least the four driver sets and the locks of the two lists; the loop itself visits every
    // allocation there is, whatever their number.
    EXPECT_GE(failed, 6);
}

// Puts scripted driver #0 at number 20 for each test. `other`, scripted driver #1, is registered
// only by the tests that need a second one, at a number they choose.
class InitDriverTest : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        script.reset();
        driver = test::scripted_driver(0);
        ASSERT_EQ(register_driver(20, &driver), 20);
    }
    // Registered records must outlive the shutdown in TearDown, which calls their exit.
    driver_record driver;
    driver_record other = test::scripted_driver(1);
};

TEST_F(InitDriverTest, DetectsAndInitialisesOnce) {
    EXPECT_EQ(zanvo_initdriver(20), 1);
    EXPECT_EQ(zanvo_initdriver(20), 1);
    // The second call gave 1 from the initialised set alone, without calling the driver.
    EXPECT_EQ(script.calls, (std::vector<std::string>{"detect#0", "init#0"}));
    EXPECT_EQ(set_test(detected_drivers(), 20), 1);
    EXPECT_EQ(set_test(initialised_drivers(), 20), 1);
}

TEST_F(InitDriverTest, AbsentDriverIsDetectedEveryTimeAndNeverInitialised) {
    // With detection answering 0 the driver enters neither set, so the next call has to detect it
    // again.
    script.detect_result = 0;
    EXPECT_EQ(zanvo_initdriver(20), 0);
    EXPECT_EQ(zanvo_initdriver(20), 0);
    EXPECT_EQ(script.calls, (std::vector<std::string>{"detect#0", "detect#0"}));
}

TEST_F(InitDriverTest, FailedInitIsRetriedWithoutDetection) {
    // Only the first init fails; once the list is used up, the scripted init succeeds. Detection
    // is remembered separately, which is why the retry goes straight to init.
    script.init_results = {1};
    EXPECT_EQ(zanvo_initdriver(20), 0);
    EXPECT_EQ(set_test(detected_drivers(), 20), 1);
    EXPECT_EQ(set_test(initialised_drivers(), 20), 0);
    EXPECT_EQ(zanvo_initdriver(20), 1);
    EXPECT_EQ(script.calls, (std::vector<std::string>{"detect#0", "init#0", "init#0"}));
}

TEST_F(InitDriverTest, NumbersActOnTheirMemberModulo32) {
    ASSERT_EQ(register_driver(3, &other), 3);
    // 35 modulo 32 is 3, so this initialises `other` and marks member 3.
    EXPECT_EQ(zanvo_initdriver(35), 1);
    EXPECT_EQ(script.calls, (std::vector<std::string>{"detect#1", "init#1"}));
    EXPECT_EQ(set_test(initialised_drivers(), 3), 1);
}

TEST_F(InitDriverTest, NumbersWithoutADriverCallNothing) {
    // Modulo 32, -1 falls on member 31 and 32 on member 0, neither of which has a driver. None of
    // these numbers falls on 20, where the scripted driver is.
    for (std::int32_t number : {0, 10, -1, 31, 32}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(zanvo_initdriver(number), 0);
    }
    EXPECT_TRUE(script.calls.empty());
    EXPECT_EQ(*initialised_drivers(), 0u);
}

TEST_F(InitDriverTest, BuiltinDrivers) {
    EXPECT_EQ(zanvo_initdriver(ZANVO_DRIVER_NO_NETWORK), 1);
    EXPECT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 1);
    for (std::int32_t placeholder : {2, 4, 5, 6, 7, 8}) {
        SCOPED_TRACE(placeholder);
        EXPECT_EQ(zanvo_initdriver(placeholder), 0);
        EXPECT_EQ(set_test(detected_drivers(), placeholder), 0);
    }
}

TEST_F(InitDriverTest, LastDetectedSetHoldsTheLatestPass) {
    EXPECT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 1);
    // Each pass replaces the set instead of adding to it: bit 9 for Local Host, then bit 1 alone
    // for No network, then nothing.
    EXPECT_EQ(*last_detected_drivers(), 1u << 9);
    EXPECT_EQ(zanvo_initdriver(ZANVO_DRIVER_NO_NETWORK), 1);
    EXPECT_EQ(*last_detected_drivers(), 1u << 1);
    EXPECT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 1);
    EXPECT_EQ(*last_detected_drivers(), 0u) << "an initialised driver is not detected again";
}

TEST_F(InitDriverTest, ShutdownClosesConnsThenChannelsThenExitsAscending) {
    // `other` is #1 but gets the lower number 12, so exit#1 must come before exit#0: the exits
    // follow driver numbers, not the order of registration or initialisation.
    ASSERT_EQ(register_driver(12, &other), 12);
    ASSERT_EQ(zanvo_initdriver(20), 1);
    ASSERT_EQ(zanvo_initdriver(12), 1);
    ASSERT_NE(zanvo_openchannel(20, "a"), nullptr);
    ASSERT_NE(zanvo_openconn(12, "x"), nullptr);
    ASSERT_NE(zanvo_openchannel(12, "b"), nullptr);
    ASSERT_NE(zanvo_openconn(20, "y"), nullptr);
    ASSERT_NE(zanvo_openchannel(20, "c"), nullptr);
    // Drops the detect, init and open entries, leaving only what shutdown calls. Conns close
    // newest first, k2 then k1, and channels likewise from c3 to c1, whichever driver they belong
    // to.
    script.calls.clear();

    EXPECT_EQ(zanvo_shutdown(), 0);
    EXPECT_EQ(script.calls,
              (std::vector<std::string>{"closeconn k2", "closeconn k1", "closechannel c3",
                                        "closechannel c2", "closechannel c1", "exit#1", "exit#0"}));
}

TEST_F(InitDriverTest, OutOfMemoryForTheWorkSetsInitialisesNothing) {
    // The first allocation of zanvo_initdriver fails, so it gives 0 before any driver is called;
    // the same call succeeds once memory is available.
    test::arm_failure(1);
    EXPECT_EQ(zanvo_initdriver(20), 0);
    test::disarm_failure(1);
    EXPECT_TRUE(script.calls.empty());
    EXPECT_EQ(zanvo_initdriver(20), 1);
}

} // namespace
} // namespace zanvo
