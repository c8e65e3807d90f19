// A library brought up around each test with the scripted driver registered and initialised as
// driver 20, so that conn tests see every slot call the core makes.
#pragma once

#include "conns/conn_record.h"
#include "registry/registry.h"
#include "support/library_fixture.h"
#include "support/scripted_driver.h"

#include <cstdint>

namespace zanvo::test {

class ScriptedConnTest : public LibraryTest {
  protected:
    static constexpr std::int32_t number = 20;

    void SetUp() override {
        LibraryTest::SetUp();
        script.reset();
        driver_ = scripted_driver(0, "Scripted conns");
        ASSERT_EQ(register_driver(number, &driver_), number);
        ASSERT_EQ(zanvo_initdriver(number), 1);
        script.calls.clear();
    }
    void TearDown() override {
        script.on_call = nullptr; // observers capture the test's locals
        LibraryTest::TearDown();
    }

    // A conn on the scripted driver in the given state; its peer text is "k<n>".
    conn_record *conn_in(std::int32_t state) {
        conn_record *conn = zanvo_openconn(number, "bind");
        if (!conn)
            return nullptr;
        if (state == conn_listening)
            zanvo_listen(conn);
        if (state == conn_connecting || state == conn_connected)
            zanvo_connect(conn, "peer");
        if (state == conn_connected) {
            script.poll_connect_results = {1};
            zanvo_poll_connect(conn);
        }
        script.calls.clear();
        return conn->state == state ? conn : nullptr;
    }

    driver_record driver_{};
};

} // namespace zanvo::test
