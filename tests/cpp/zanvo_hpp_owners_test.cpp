// zanvo.hpp's owners across the library's life: library owners that share one init, channel and
// conn owners that outlive a shutdown and must then touch nothing, the string_view forms, and
// connect-and-wait callbacks that capture, stop and throw.
#include "zanvo.hpp"

#include "base/hooks.h"
#include "channels/channels.h"
#include "conns/conns.h"
#include "header_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zanvo {
namespace {

using CppOwnersTest = CppHeaderTest;

// True while the library is initialised, without changing that: a channel of No network opens
// only then (No network must be initialised).
bool library_up() {
    zanvo_channel *probe = zanvo_openchannel(ZANVO_DRIVER_NO_NETWORK, nullptr);
    return probe && zanvo_closechannel(probe) == 0;
}

TEST_F(CppOwnersTest, LibraryOwnersShareOneInitAndTheLastShutsDown) {
    library outer;
    ASSERT_TRUE(outer && outer.init_driver(driver::no_network));
    channel kept = channel::open(driver::no_network);
    {
        library inner;
        EXPECT_TRUE(inner) << "a second owner joins the first";
        EXPECT_TRUE(inner.init_driver(driver::no_network)) << "the driver stays initialised";
    }
    EXPECT_TRUE(outer) << "an inner owner that went leaves the outer one valid";
    EXPECT_TRUE(library_up());
    EXPECT_TRUE(kept) << "and what was opened under it open";

    library second;
    EXPECT_FALSE(outer.shutdown()) << "not the last share";
    EXPECT_FALSE(outer);
    EXPECT_TRUE(second && library_up()) << "the owner made later keeps the library";
    EXPECT_TRUE(kept);
    library moved(std::move(second));
    EXPECT_FALSE(second);
    EXPECT_TRUE(moved.shutdown()) << "the last share shuts down";
    EXPECT_FALSE(library_up());
    EXPECT_FALSE(kept) << "its channel died with the shutdown";
}

// A stale owner whose handle value comes back for a record opened after the shutdown must leave
// that record alone. The allocator gives a freed block back in the plain build; under a
// sanitizer's quarantine it does not, and the test shows only that the stale owner calls nothing.
TEST_F(CppOwnersTest, OwnersFromBeforeAShutdownTouchNothingOpenedAfterIt) {
    auto lib = std::make_unique<library>();
    ASSERT_TRUE(lib->init_driver(driver::local_host));
    conn stale_conn = conn::open(driver::local_host, "70");
    channel stale_channel = channel::open(driver::local_host, "71");
    zanvo_conn *old_conn = stale_conn.get();
    ASSERT_TRUE(old_conn && stale_channel);
    lib.reset();

    EXPECT_FALSE(stale_conn) << "its handle died with the shutdown";
    EXPECT_EQ(stale_conn.get(), nullptr);
    EXPECT_FALSE(stale_conn.send("x")) << "and is never used: it would name freed memory";
    EXPECT_TRUE(stale_conn.peer().empty());
    EXPECT_EQ(stale_channel.local_address(), "");

    library again;
    ASSERT_TRUE(again.init_driver(driver::local_host));
    std::vector<conn> fresh;
    for (int i = 0; i < 64 && (fresh.empty() || fresh.back().get() != old_conn); ++i)
        fresh.push_back(conn::open(driver::local_host));
    std::int32_t open_conns = conn_count();
    EXPECT_FALSE(stale_conn.close());
    stale_conn = conn();
    stale_channel = channel();
    EXPECT_EQ(conn_count(), open_conns) << "the stale owner closed a conn opened since";
    for (conn &c : fresh)
        EXPECT_TRUE(c.close());
}

TEST_F(CppOwnersTest, AHostsShutdownThroughTheHeaderEndsEveryOwner) {
    library lib;
    ASSERT_TRUE(lib.init_driver(driver::no_network));
    conn held = conn::open(driver::no_network);
    ASSERT_TRUE(held);
    EXPECT_TRUE(zanvo::shutdown());
    EXPECT_FALSE(zanvo::shutdown()) << "nothing left to shut down";
    EXPECT_FALSE(lib) << "the library owner knows its generation ended";
    EXPECT_FALSE(held);

    // The host starts the library itself; the old owner must not shut it down when it goes.
    ASSERT_EQ(zanvo_init(), 0);
    EXPECT_FALSE(lib.shutdown());
    EXPECT_EQ(zanvo_initdriver(ZANVO_DRIVER_NO_NETWORK), 1);
    EXPECT_TRUE(library_up());
    EXPECT_EQ(zanvo_shutdown(), 0);
}

// A library owner whose generation a shutdown ended has no share left: going, it must not shut
// down the library that an owner made since brought up again.
TEST_F(CppOwnersTest, AStaleLibraryOwnerLeavesALaterInitAlone) {
    std::optional<library> stale(std::in_place);
    ASSERT_TRUE(stale->init_driver(driver::no_network));
    EXPECT_TRUE(zanvo::shutdown());
    {
        library fresh;
        ASSERT_TRUE(fresh.init_driver(driver::no_network));
        channel open_since = channel::open(driver::no_network);
        ASSERT_TRUE(open_since);
        stale.reset();
        EXPECT_TRUE(library_up()) << "the stale owner shut the library down when it went";
        EXPECT_TRUE(fresh && open_since);
    }
    EXPECT_FALSE(library_up()) << "the fresh owner, the last share, shuts it down";
}

// Owners of an ended generation that are given owners of the current one hold what they were
// given: they are valid, and the library, channel and conn go when they do.
TEST_F(CppOwnersTest, OwnersAssignedAfterAShutdownHoldWhatTheyWereGiven) {
    library lib;
    ASSERT_TRUE(lib.init_driver(driver::no_network));
    channel datagrams = channel::open(driver::no_network);
    conn messages = conn::open(driver::no_network);
    ASSERT_TRUE(datagrams && messages);
    EXPECT_TRUE(zanvo::shutdown());
    ASSERT_FALSE(lib || datagrams || messages);

    lib = library();
    ASSERT_TRUE(lib) << "a library owner assigned after the shutdown";
    ASSERT_TRUE(lib.init_driver(driver::no_network));
    datagrams = channel::open(driver::no_network);
    messages = conn::open(driver::no_network);
    EXPECT_TRUE(datagrams) << "a channel owner assigned after the shutdown";
    EXPECT_TRUE(messages) << "a conn owner assigned after the shutdown";
    EXPECT_EQ(channel_count(), 1);
    EXPECT_EQ(conn_count(), 1);
    EXPECT_TRUE(datagrams.close());
    EXPECT_TRUE(messages.close());
    EXPECT_EQ(channel_count() + conn_count(), 0) << "each owner closed what it was given";
    EXPECT_TRUE(lib.shutdown()) << "the assigned owner holds the library's only share";
}

// The copies that give the C calls their terminator, on both sides of the stack buffer's size.
TEST(CppText, CopiesAreExactAtEveryLength) {
    for (std::size_t length : {0u, 1u, 254u, 255u, 256u, 1000u}) {
        std::string whole(length + 3, 'a');
        for (std::size_t i = 0; i < whole.size(); ++i)
            whole[i] = static_cast<char>('a' + i % 26);
        std::string_view part(whole.data(), length); // followed by more text, not by a NUL
        EXPECT_EQ(std::string(detail::c_text(part).get()), std::string(part)) << length;
    }
}

TEST_F(CppOwnersTest, StringViewFormsPassTheViewAlone) {
    library lib;
    ASSERT_TRUE(lib.init_driver(driver::local_host));
    const std::string_view texts = "8081 and more";
    channel to = channel::open(driver::local_host, texts.substr(0, 2));
    channel from = channel::open(driver::local_host, texts.substr(2, 2));
    ASSERT_TRUE(to && from);
    EXPECT_EQ(to.local_address(), "80");
    EXPECT_EQ(from.local_address(), "81");
    EXPECT_TRUE(from.assign_target(texts.substr(0, 2)));
    EXPECT_FALSE(from.assign_target(texts.substr(4, 5))) << "\" and \" is not a port";

    conn listener = conn::open(driver::local_host, texts.substr(1, 2)); // "08"
    conn client = conn::open(driver::local_host, std::string_view());
    ASSERT_TRUE(listener.listen());
    ASSERT_TRUE(client.connect(texts.substr(1, 2)));
    EXPECT_TRUE(listener.accept()) << "the client reached port 8";
}

// A fake clock for the waits: every reading moves 250 ms on, so a one-second wait takes a few
// readings instead of a second.
std::int32_t fake_now = 0;
std::int32_t fast_clock() {
    return fake_now += 250;
}

class CppWaitTest : public CppOwnersTest {
  protected:
    void SetUp() override {
        CppOwnersTest::SetUp();
        lib_.emplace();
        ASSERT_TRUE(lib_->init_driver(driver::local_host));
        time_hook = fast_clock;
        listener_ = conn::open(driver::local_host, "90");
        client_ = conn::open(driver::local_host);
        ASSERT_TRUE(listener_.listen() && client_);
    }
    void TearDown() override {
        time_hook = default_time_hook;
        client_ = conn();
        listener_ = conn();
        lib_.reset();
        CppOwnersTest::TearDown();
    }
    std::optional<library> lib_;
    conn listener_, client_;
};

int asked_by_pointer = 0;
std::int32_t ZANVO_CALL throw_at_second_ask() {
    if (++asked_by_pointer == 2)
        throw std::runtime_error("by pointer");
    return 0;
}

TEST_F(CppWaitTest, WhatTheCallbackThrowsStopsTheWaitAndReachesTheCaller) {
    int asked = 0;
    auto throwing = [&]() -> bool {
        ++asked;
        throw std::runtime_error("stop here");
    };
    try {
        (void)client_.connect_wait_cb("91", throwing);
        ADD_FAILURE() << "nothing was thrown";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "stop here");
    }
    EXPECT_EQ(asked, 1) << "the throw stopped the wait after its first poll";
    EXPECT_EQ(client_.poll_connect(), connect_status::connecting) << "the attempt stays open";

    conn other = conn::open(driver::local_host);
    EXPECT_THROW((void)other.connect_wait_cb("91", throw_at_second_ask, 10), std::runtime_error);
    EXPECT_EQ(asked_by_pointer, 2) << "a plain function's throw is kept as well";
    EXPECT_EQ(detail::current_wait, nullptr) << "no wait is left behind";
}

TEST_F(CppWaitTest, CallbacksCaptureAndStop) {
    int asked = 0;
    EXPECT_EQ(client_.connect_wait_cb("91", [&] { return ++asked == 3; }),
              connect_status::connecting);
    EXPECT_EQ(asked, 3);

    // The callback serves the listener between the polls, so the wait ends connected.
    conn accepted;
    conn second = conn::open(driver::local_host);
    EXPECT_EQ(second.connect_wait_cb(
                  "90",
                  [&] {
                      if (!accepted)
                          accepted = listener_.accept();
                      return false;
                  },
                  5),
              connect_status::connected);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(conn().connect_wait_cb("90", [] { return true; }), connect_status::failed);
}

} // namespace
} // namespace zanvo
