// zanvo.hpp alone, as a C++17 host includes it: every call and overload is instantiated here.
// Empty owners (never opened) are used, so this also shows that their calls give the failure
// result without reaching the library, which is not even initialised: a call that reached it
// would act on a null handle.
#include "zanvo.hpp"

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Counts failed checks from every function here, and main turns a nonzero count into exit code 1.
int failures = 0;

// Reports a failure and carries on, so one run can list several failed checks.
void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "zanvo_hpp_alone: FAILED: %s\n", what);
        ++failures;
    }
}

// Being called is itself the failure. It serves both as a plain function pointer and from inside a
// lambda, so both callback forms are covered.
std::int32_t ZANVO_CALL never_called() {
    check(false, "an empty conn calls no wait callback");
    return 1;
}

// Each kind of argument picks its own overload or conversion: literal, string, string_view, array,
// vector of std::byte, and pointer with size. The && chains stop at the first call that wrongly
// succeeds, so one message stands for its whole group, but all the calls are compiled either way.
void empty_channel() {
    zanvo::channel channel;
    std::array<unsigned char, 8> bytes{};
    std::vector<std::byte> more(4);
    std::string text = "text";
    std::string sender = "unchanged";
    zanvo::address_text address{};
    check(!channel, "a default channel is empty");
    check(!channel.assign_target("1") && !channel.assign_target(text) &&
              !channel.assign_target(std::string_view(text)),
          "assign_target refused");
    check(channel.local_address().empty(), "no local address");
    check(!channel.send("x") && !channel.send(text) && !channel.send(bytes) &&
              !channel.send(more) && !channel.send(bytes.data(), bytes.size()),
          "every send refused");
    // The third call passes sender, which the next check expects to be unchanged because a failed
    // receive must not write to it.
    check(channel.receive(bytes).error() && channel.receive(more, address).error() &&
              channel.receive(bytes.data(), bytes.size(), sender).error() &&
              channel.receive(text).error(),
          "every receive an error");
    check(sender == "unchanged", "the sender text untouched");
    check(!channel.waiting(), "nothing waiting");
    check(!channel.close(), "nothing to close");
    check(channel.release() == nullptr, "nothing to release");
}

void empty_conn() {
    zanvo::conn conn;
    std::array<char, 8> bytes{};
    check(!conn, "a default conn is empty");
    check(!conn.listen() && !conn.accept(), "no listening");
    check(!conn.connect("1") && !conn.connect(std::string("1")) &&
              !conn.connect(std::string_view("1")),
          "no connect");
    // The waits must fail at once on an empty conn, before any polling, since polling could ask
    // never_called.
    check(conn.poll_connect() == zanvo::connect_status::failed &&
              conn.connect_wait("1", 0) == zanvo::connect_status::failed &&
              conn.connect_wait_cb("1", never_called) == zanvo::connect_status::failed &&
              conn.connect_wait_cb("1", never_called, 2) == zanvo::connect_status::failed &&
              conn.connect_wait(std::string_view("1"), 0) == zanvo::connect_status::failed &&
              conn.connect_wait_cb(std::string_view("1"), never_called, 2) ==
                  zanvo::connect_status::failed &&
              conn.connect_wait_cb("1", [] { return never_called() != 0; }) ==
                  zanvo::connect_status::failed,
          "every connect fails");
    check(conn.peer().empty() && !conn.connected(), "no peer");
    check(!conn.send("x") && !conn.send(bytes) && !conn.send(bytes.data(), 1),
          "every send refused");
    // A failed receive converts to false and has size 0, and error() is what names it a failure.
    zanvo::received got = conn.receive(bytes);
    check(!got && got.error() && got.size() == 0, "a receive is an error");
    check(conn.next_size() == 0 && !conn.skip(), "nothing to query or skip");
    zanvo::conn_counts counts = conn.stats();
    check(counts.in == 0 && counts.out == 0, "no counts");
    // There is no result to check, so the call only has to return without using the null handle.
    conn.pump();
    check(!conn.close(), "nothing to close");
}

} // namespace

int main() {
    static_assert(zanvo::version == ZANVO_VERSION_STRING);
    // Owners can be moved but not copied, since two copies would both close the same handle. These
    // asserts stop the build rather than the run.
    static_assert(!std::is_copy_constructible_v<zanvo::conn> &&
                  std::is_nothrow_move_constructible_v<zanvo::conn> &&
                  std::is_nothrow_move_assignable_v<zanvo::channel> &&
                  !std::is_copy_assignable_v<zanvo::library>);
    // No zanvo::library is made before these calls, so the library stays uninitialised throughout.
    empty_channel();
    empty_conn();
    if (failures)
        return 1;
    std::puts("zanvo_hpp_alone: ok");
    return 0;
}
