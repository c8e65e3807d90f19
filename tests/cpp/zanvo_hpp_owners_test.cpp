// zanvo.hpp's owners across the library's life: library owners that share one init, channel and
// conn owners that outlive a shutdown and must then touch nothing, the string_view forms, and
// connect-and-wait callbacks that capture, stop and throw.
#include "zanvo.hpp"

#include "conns/conns.h"
#include "core/hooks.h"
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

} // namespace
} // namespace zanvo
