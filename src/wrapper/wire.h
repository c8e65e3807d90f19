// Wire layouts of the Wrapper's datagrams.
//
//   connect packet, 12 bytes: "connect" 00 | connect id, most significant byte first
//   connect reply,   8 bytes: eight zero bytes
//   data packet, 4 + n bytes: sequence number (never 0), least significant byte first | payload
//   ack packet,      8 bytes: 00 00 00 00 | the first four bytes of the data packet it answers
#pragma once

#include <cstdint>

namespace zanvo {

inline constexpr std::int32_t connect_packet_size = 12;
inline constexpr std::int32_t connect_reply_size = 8;
inline constexpr std::int32_t sequence_size = 4;
inline constexpr std::int32_t ack_packet_size = 8;
inline constexpr unsigned char connect_magic[8] = {'c', 'o', 'n', 'n', 'e', 'c', 't', 0};

// Datagrams are received into a buffer of this size, so no data packet can be longer.
inline constexpr std::int32_t receive_buffer_size = 16384;
inline constexpr std::int32_t largest_payload = receive_buffer_size - sequence_size;

inline void put_le32(unsigned char *at, std::uint32_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
    at[2] = static_cast<unsigned char>(value >> 16);
    at[3] = static_cast<unsigned char>(value >> 24);
}

inline std::uint32_t get_le32(const unsigned char *at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

inline void put_be32(unsigned char *at, std::uint32_t value) {
    at[0] = static_cast<unsigned char>(value >> 24);
    at[1] = static_cast<unsigned char>(value >> 16);
    at[2] = static_cast<unsigned char>(value >> 8);
    at[3] = static_cast<unsigned char>(value);
}

inline std::uint32_t get_be32(const unsigned char *at) {
    return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
           static_cast<std::uint32_t>(at[2]) << 8 | static_cast<std::uint32_t>(at[3]);
}

} // namespace zanvo
