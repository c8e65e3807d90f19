// Scaffolding for the Wrapper tests: the Local Host driver brought up, a fake clock in the
// time_hook, raw Local Host channels that play the other side of a conn and look at every
// datagram the library sends, and helpers that build wire packets.
#pragma once

#include "base/hooks.h"
#include "conns/conn_record.h"
#include "drivers/builtin_drivers.h"
#include "support/library_fixture.h"
#include "wrapper/wire.h"
#include "wrapper/wrapper_state.h"
#include "zanvo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zanvo::test {

using bytes = std::vector<unsigned char>;

struct datagram {
    bytes data;
    std::string sender;
};

inline std::int32_t fake_now = 0;
inline std::int32_t fake_clock() {
    return fake_now;
}

inline bytes le32(std::uint32_t value) {
    return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

inline bytes operator+(bytes a, const bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline bytes data_packet(std::uint32_t sequence, const std::string &payload) {
    return data_packet_bytes<bytes>(sequence, payload.data(), payload.size());
}
inline bytes ack_packet(std::uint32_t sequence) {
    return ack_packet_bytes<bytes>(sequence);
}
inline bytes connect_packet(std::uint32_t id) {
    return connect_packet_bytes<bytes>(id);
}
inline const bytes connect_reply = connect_reply_bytes<bytes>();

inline wrapper_state *state(zanvo_conn *conn) {
    return state_of(conn);
}

// The local address of the channel that carries a conn.
inline std::string conn_port(zanvo_conn *conn) {
    return state(conn)->channel->local_address;
}

class WrapperTest : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 1);
        fake_now = 0;
        time_hook = fake_clock;
    }

    // A raw Local Host channel bound at port, targeted at target when one is given.
    static zanvo_channel *raw(const char *port, const std::string &target = "") {
        zanvo_channel *channel = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, port);
        EXPECT_NE(channel, nullptr);
        if (channel && !target.empty()) {
            EXPECT_EQ(zanvo_assigntarget(channel, target.c_str()), 0);
        }
        return channel;
    }

    static void put(zanvo_channel *channel, const bytes &data) {
        ASSERT_EQ(zanvo_send(channel, data.data(), static_cast<std::int32_t>(data.size())), 0);
    }

    static std::optional<datagram> take(zanvo_channel *channel) {
        unsigned char buffer[1024];
        char sender[128] = "";
        std::int32_t got = zanvo_receive(channel, buffer, sizeof buffer, sender);
        if (got < 0)
            return std::nullopt;
        return datagram{bytes(buffer, buffer + got), sender};
    }

    // Every datagram waiting on the channel, oldest first.
    static std::vector<datagram> drain(zanvo_channel *channel) {
        std::vector<datagram> all;
        for (int i = 0; i < 64; ++i) {
            std::optional<datagram> one = take(channel);
            if (!one)
                break;
            all.push_back(*one);
        }
        return all;
    }

    // A listener at port 5000 that has accepted a raw channel at port 6000 as its peer. The raw
    // channel ends up targeted at the accepted conn's own channel.
    struct raw_peer {
        zanvo_conn *listener;
        zanvo_conn *conn;
        zanvo_channel *peer;
    };
    static raw_peer accept_raw(std::uint32_t id = 7) {
        raw_peer pair{};
        pair.listener = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, "5000");
        EXPECT_NE(pair.listener, nullptr);
        EXPECT_EQ(zanvo_listen(pair.listener), 0);
        pair.peer = raw("6000", "5000");
        put(pair.peer, connect_packet(id));
        pair.conn = zanvo_poll_listen(pair.listener);
        EXPECT_NE(pair.conn, nullptr);
        std::optional<datagram> reply = take(pair.peer);
        EXPECT_TRUE(reply && reply->data == connect_reply);
        if (reply) {
            EXPECT_EQ(zanvo_assigntarget(pair.peer, reply->sender.c_str()), 0);
        }
        return pair;
    }
};

// A conn accepted from a raw peer with conn settings of the test's own on the Local Host driver,
// the clock at 5000.
class SettingsTest : public WrapperTest {
  protected:
    explicit SettingsTest(conn_settings settings) : settings_(settings) {}
    void SetUp() override {
        WrapperTest::SetUp();
        kept_ = local_host_driver.settings;
        local_host_driver.settings = &settings_;
        fake_now = 5000;
        pair_ = accept_raw();
        conn = pair_.conn;
        peer = pair_.peer;
    }
    void TearDown() override {
        zanvo_shutdown(); // conns close while the settings they were made with are in place
        local_host_driver.settings = kept_;
        WrapperTest::TearDown();
    }

    void pump() { zanvo_conn_stats(conn, nullptr, nullptr); }

    // Closes the conn, its listener and the peer, and accepts anew under settings_ as they are.
    void accept_again() {
        zanvo_closeconn(conn);
        zanvo_closeconn(pair_.listener);
        zanvo_closechannel(peer);
        pair_ = accept_raw();
        conn = pair_.conn;
        peer = pair_.peer;
    }

    conn_settings settings_;
    zanvo_conn *conn = nullptr;
    zanvo_channel *peer = nullptr;

  private:
    conn_settings *kept_ = nullptr;
    raw_peer pair_{};
};

} // namespace zanvo::test
