// Every export but zanvo_init and zanvo_shutdown, called before the first init or after a
// shutdown, gives its failure result and touches nothing: no allocation, no driver, no handle, no
// argument. The handles are zeroed records (any use of one crashes) or stale ones from a shut
// down library (any use of one is a use after free under AddressSanitizer).
#include "channels/channel_record.h"
#include "conns/conn_record.h"
#include "core/lifecycle.h"
#include "support/library_fixture.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>

namespace zanvo {
namespace {

constexpr unsigned char untouched = 0x5A;

int callback_calls = 0;
std::int32_t ZANVO_CALL count_callback() {
    ++callback_calls;
    return 0;
}

// What the calls get: handles and host memory that the library must leave alone.
struct call_arguments {
    zanvo_channel *channel;
    zanvo_conn *conn;
    std::array<unsigned char, 64> buffer{};
    std::array<char, 128> sender{};
    std::int32_t in_count = 77;
    std::int32_t out_count = 78;

    call_arguments(zanvo_channel *c, zanvo_conn *k) : channel(c), conn(k) {
        buffer.fill(untouched);
        sender.fill(static_cast<char>(untouched));
    }
    bool left_alone() const {
        for (unsigned char b : buffer)
            if (b != untouched)
                return false;
        for (char c : sender)
            if (c != static_cast<char>(untouched))
                return false;
        return in_count == 77 && out_count == 78;
    }
};

struct export_case {
    const char *name;
    std::intptr_t failure;
    std::function<std::intptr_t(call_arguments &)> call;
};

std::intptr_t handle(const void *pointer) {
    return reinterpret_cast<std::intptr_t>(pointer);
}

// The 23 exports other than init and shutdown, with the result each gives outside init.
const std::array<export_case, 23> &export_cases() {
    static const std::array<export_case, 23> cases{{
        {"zanvo_initdriver", 0,
         [](call_arguments &) { return zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST); }},
        {"zanvo_openchannel", 0,
         [](call_arguments &) {
             return handle(zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, "5000"));
         }},
        {"zanvo_closechannel", 1, [](call_arguments &a) { return zanvo_closechannel(a.channel); }},
        {"zanvo_assigntarget", -1,
         [](call_arguments &a) { return zanvo_assigntarget(a.channel, "5000"); }},
        {"zanvo_getlocaladdress", 0,
         [](call_arguments &a) { return handle(zanvo_getlocaladdress(a.channel)); }},
        {"zanvo_send", -1,
         [](call_arguments &a) {
             return zanvo_send(a.channel, a.buffer.data(), static_cast<int32_t>(a.buffer.size()));
         }},
        {"zanvo_receive", -1,
         [](call_arguments &a) {
             return zanvo_receive(a.channel, a.buffer.data(), static_cast<int32_t>(a.buffer.size()),
                                  a.sender.data());
         }},
        {"zanvo_query", -1, [](call_arguments &a) { return zanvo_query(a.channel); }},
        {"zanvo_openconn", 0,
         [](call_arguments &) { return handle(zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, "5000")); }},
        {"zanvo_closeconn", -1, [](call_arguments &a) { return zanvo_closeconn(a.conn); }},
        {"zanvo_listen", -1, [](call_arguments &a) { return zanvo_listen(a.conn); }},
        {"zanvo_poll_listen", 0,
         [](call_arguments &a) { return handle(zanvo_poll_listen(a.conn)); }},
        {"zanvo_connect", -1, [](call_arguments &a) { return zanvo_connect(a.conn, "5000"); }},
        {"zanvo_poll_connect", -1, [](call_arguments &a) { return zanvo_poll_connect(a.conn); }},
        {"zanvo_connect_wait_time", -1,
         [](call_arguments &a) { return zanvo_connect_wait_time(a.conn, "5000", 1); }},
        {"zanvo_connect_wait_cb", -1,
         [](call_arguments &a) { return zanvo_connect_wait_cb(a.conn, "5000", count_callback); }},
        {"zanvo_connect_wait_cb_time", -1,
         [](call_arguments &a) {
             return zanvo_connect_wait_cb_time(a.conn, "5000", count_callback, 1);
         }},
        {"zanvo_getpeer", 0, [](call_arguments &a) { return handle(zanvo_getpeer(a.conn)); }},
        {"zanvo_send_rdm", -1,
         [](call_arguments &a) {
             return zanvo_send_rdm(a.conn, a.buffer.data(), static_cast<int32_t>(a.buffer.size()));
         }},
        {"zanvo_receive_rdm", -1,
         [](call_arguments &a) {
             return zanvo_receive_rdm(a.conn, a.buffer.data(),
                                      static_cast<int32_t>(a.buffer.size()));
         }},
        {"zanvo_query_rdm", -1, [](call_arguments &a) { return zanvo_query_rdm(a.conn); }},
        {"zanvo_ignore_rdm", -1, [](call_arguments &a) { return zanvo_ignore_rdm(a.conn); }},
        {"zanvo_conn_stats", -1,
         [](call_arguments &a) { return zanvo_conn_stats(a.conn, &a.in_count, &a.out_count); }},
    }};
    return cases;
}

// Runs every case on the given handles while the library is not initialised.
void expect_every_call_fails_cleanly(zanvo_channel *channel, zanvo_conn *conn) {
    ASSERT_FALSE(library_is_initialised());
    callback_calls = 0;
    for (const export_case &c : export_cases()) {
        SCOPED_TRACE(c.name);
        call_arguments arguments(channel, conn);
        std::int64_t live = mem_test::live_blocks();
        mem_test::reset_count();
        EXPECT_EQ(c.call(arguments), c.failure);
        EXPECT_EQ(mem_test::attempts(), 0) << "nothing allocated";
        EXPECT_EQ(mem_test::live_blocks(), live);
        EXPECT_TRUE(arguments.left_alone());
        EXPECT_FALSE(library_is_initialised());
    }
    EXPECT_EQ(callback_calls, 0) << "the wait calls ask no callback";
    EXPECT_EQ(zanvo_shutdown(), 1) << "still not initialised";
}

TEST(UninitialisedTest, EveryCallBeforeInitFailsAndTouchesNothing) {
    // Zeroed records: a call that reached its driver would follow a null driver.
    zanvo_channel channel{};
    zanvo_conn conn{};
    expect_every_call_fails_cleanly(&channel, &conn);
}

TEST(UninitialisedTest, EveryCallAfterShutdownFailsAndTouchesNothing) {
    std::int64_t live = mem_test::live_blocks();
    ASSERT_EQ(zanvo_init(), 0);
    ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 1);
    zanvo_channel *channel = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, "5000");
    zanvo_conn *conn = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, "5001");
    ASSERT_NE(channel, nullptr);
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(zanvo_shutdown(), 0);
    ASSERT_EQ(mem_test::live_blocks(), live) << "the handles are stale now";
    expect_every_call_fails_cleanly(channel, conn);

    // The guard follows the state: a new init serves calls again.
    ASSERT_EQ(zanvo_init(), 0);
    EXPECT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 1);
    zanvo_channel *again = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, "5000");
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(zanvo_closechannel(again), 0);
    EXPECT_EQ(zanvo_shutdown(), 0);
}

} // namespace
} // namespace zanvo
