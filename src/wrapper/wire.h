// Wire layouts of the Wrapper's datagrams, and the one place that writes and tells them: the
// library, and the tests, benchmarks and tools that play a peer, build every packet here (only
// independent peers, such as tests/network/plain_peer.cpp, spell them out on their own).
//
//   connect packet, 12 bytes: "connect" 00 | connect id, most significant byte first
//   connect reply,   8 bytes: eight zero bytes
//   data packet, 4 + n bytes: sequence number (never 0), least significant byte first | payload
//   ack packet,      8 bytes: 00 00 00 00 | the first four bytes of the data packet it answers
//   liveness,       12 bytes: 00 00 00 00 | a tag | the conn's connect id, most significant byte
//                             first; the tags "ping" (probe), "pong" (answer), "bye" 00 (farewell)
//                             (what each does: liveness.h)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zanvo {

inline constexpr std::int32_t connect_packet_size = 12;
inline constexpr std::int32_t connect_reply_size = 8;
inline constexpr std::int32_t sequence_size = 4;
inline constexpr std::int32_t ack_packet_size = 8;
inline constexpr std::int32_t liveness_packet_size = 12;
inline constexpr unsigned char connect_magic[8] = {'c', 'o', 'n', 'n', 'e', 'c', 't', 0};
using liveness_tag = unsigned char[4];
inline constexpr liveness_tag probe_tag = {'p', 'i', 'n', 'g'};
inline constexpr liveness_tag answer_tag = {'p', 'o', 'n', 'g'};
inline constexpr liveness_tag farewell_tag = {'b', 'y', 'e', 0};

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

inline constexpr unsigned char connect_reply[connect_reply_size] = {};

// Each writes its packet at the start of a buffer of the packet's size (a data packet: the
// header, before the payload's bytes).
inline void write_connect_packet(unsigned char *at, std::uint32_t connect_id) {
    std::memcpy(at, connect_magic, sizeof connect_magic);
    put_be32(at + sizeof connect_magic, connect_id);
}
inline void write_data_header(unsigned char *at, std::uint32_t sequence) {
    put_le32(at, sequence);
}
inline void write_ack_packet(unsigned char *at, std::uint32_t sequence) {
    put_le32(at, 0);
    put_le32(at + sequence_size, sequence);
}
inline void write_liveness_packet(unsigned char *at, const liveness_tag &tag,
                                  std::uint32_t connect_id) {
    put_le32(at, 0);
    std::memcpy(at + sequence_size, tag, sizeof tag);
    put_be32(at + sequence_size + sizeof tag, connect_id);
}

inline bool is_connect_packet(const unsigned char *datagram, std::int32_t length) {
    return length == connect_packet_size &&
           std::memcmp(datagram, connect_magic, sizeof connect_magic) == 0;
}
inline bool is_connect_reply(const unsigned char *datagram, std::int32_t length) {
    return length == connect_reply_size &&
           std::memcmp(datagram, connect_reply, connect_reply_size) == 0;
}

// The same packets as byte containers, for the code that plays a peer: Bytes is a contiguous
// container of one-byte elements made by Bytes(size, 0) (std::vector<unsigned char>,
// std::string, ...).
template <typename Bytes> unsigned char *bytes_of(Bytes &bytes) {
    return reinterpret_cast<unsigned char *>(bytes.data());
}
template <typename Bytes> Bytes connect_packet_bytes(std::uint32_t connect_id) {
    Bytes packet(connect_packet_size, 0);
    write_connect_packet(bytes_of(packet), connect_id);
    return packet;
}
template <typename Bytes> Bytes connect_reply_bytes() {
    return Bytes(connect_reply_size, 0);
}
template <typename Bytes>
Bytes data_packet_bytes(std::uint32_t sequence, const void *payload, std::size_t length) {
    Bytes packet(sequence_size + length, 0);
    write_data_header(bytes_of(packet), sequence);
    if (length > 0)
        std::memcpy(bytes_of(packet) + sequence_size, payload, length);
    return packet;
}
template <typename Bytes> Bytes ack_packet_bytes(std::uint32_t sequence) {
    Bytes packet(ack_packet_size, 0);
    write_ack_packet(bytes_of(packet), sequence);
    return packet;
}
template <typename Bytes>
Bytes liveness_packet_bytes(const liveness_tag &tag, std::uint32_t connect_id) {
    Bytes packet(liveness_packet_size, 0);
    write_liveness_packet(bytes_of(packet), tag, connect_id);
    return packet;
}

} // namespace zanvo
