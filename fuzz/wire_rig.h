// The harness's own view of the conn wire formats (written from the protocol, not taken from
// the library), a fake clock, and the bare channel that plays a conn's peer by hand.
#pragma once

#include "base/hooks.h"
#include "fuzz_support.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace zanvo::fuzz {

inline const std::string connect_magic("connect\0", 8);

inline std::string be32(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}
inline std::string le32(std::uint32_t value) {
    return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
            static_cast<char>(value >> 24)};
}
inline std::uint32_t read_le32(const std::string &bytes) {
    auto b = [&](int i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
    };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// The connect id of a connect packet: bytes 8 to 11, most significant first.
inline std::uint32_t read_connect_id(const std::string &packet) {
    auto b = [&](int i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(packet[i]));
    };
    return b(8) << 24 | b(9) << 16 | b(10) << 8 | b(11);
}

inline std::string connect_packet(std::uint32_t id) {
    return connect_magic + be32(id);
}
inline std::string data_packet(std::uint32_t sequence, const std::string &payload) {
    return le32(sequence) + payload;
}
inline std::string ack_packet(std::uint32_t sequence) {
    return le32(0) + le32(sequence);
}

// The library's clock while a target runs: milliseconds that only the harness moves.
inline std::uint32_t fake_now = 0;
inline std::int32_t fake_time() {
    return static_cast<std::int32_t>(fake_now);
}
inline void use_fake_clock() {
    time_hook = fake_time;
}

// One datagram taken from a channel, with its sender.
struct datagram {
    std::string bytes;
    std::string sender;
};

// Takes the next waiting datagram; false when none is waiting.
inline bool take(zanvo_channel *channel, datagram &out) {
    char buffer[600];
    char sender[128] = {};
    std::int32_t got = zanvo_receive(channel, buffer, sizeof buffer, sender);
    if (got < 0)
        return false;
    out.bytes.assign(buffer, static_cast<std::size_t>(got));
    out.sender = sender;
    return true;
}

inline void send_text(zanvo_channel *channel, const std::string &bytes) {
    FUZZ_CHECK(zanvo_send(channel, bytes.data(), static_cast<std::int32_t>(bytes.size())) == 0);
}

} // namespace zanvo::fuzz
