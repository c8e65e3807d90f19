// A driver is one static driver_record: its name, class and 22 operation slots. The core never
// knows a driver's type; it calls the slots. An empty slot is a null pointer and is never called.
#pragma once

#include <cstdint>

struct zanvo_channel;
struct zanvo_conn;

namespace zanvo {

using channel_record = ::zanvo_channel;
using conn_record = ::zanvo_conn;
struct driver_record;
struct config_document;

// Queue sizes (packets, powers of two, at least 1) and resend rate (ms) of a driver's conns.
// With resend_adaptive on, the wait before a resend follows the round trip measured on each conn
// and resend_rate is the ceiling of its back-off (wrapper/resend_timer.h); off, every wait is
// resend_rate. keepalive, timeout (ms, 0 off) and farewell (a switch) tell a conn when its peer
// is gone (wrapper/liveness.h); all three are off by default. congestion_control on bounds what
// a conn keeps in flight by what the path carries (wrapper/congestion.h), with adaptive timing
// whatever resend_adaptive says.
struct conn_settings {
    std::int32_t outqueue_size;
    std::int32_t inqueue_size;
    std::int32_t resend_rate;
    std::int32_t resend_adaptive = 0; // a switch: 0 off, 1 on
    std::int32_t keepalive = 0;
    std::int32_t timeout = 0;
    std::int32_t farewell = 0;           // a switch
    std::int32_t congestion_control = 0; // a switch: 0 off, 1 on
};

inline constexpr conn_settings default_conn_settings{16, 16, 1000, 0, 0, 0, 0, 0};

// The shortest wait of adaptive resends, and the least margin of a wait over the round trip:
// below it a peer whose host pumps a few milliseconds late, or a queue that grows by a few
// milliseconds between two samples, would get every packet twice. A configuration file cannot
// set a ceiling below it.
inline constexpr std::int32_t adaptive_resend_floor = 20;

// What a listening conn asks of the socket it listens on when the driver carries accepted conns
// over it: the datagrams for which for_listener holds (connect packets) go to the listener's own
// channel, and no conn takes a datagram longer than largest_datagram. A datagram for which
// from_listener holds (a connect reply) is one that only a listener sends: a peer that sends one
// to a conn accepted for it is a listener too, and the connect that made the conn was forged.
struct listen_rules {
    bool (*for_listener)(const unsigned char *datagram, std::int32_t length);
    bool (*from_listener)(const unsigned char *datagram, std::int32_t length);
    std::int32_t largest_datagram;
};

// The driver classes: a driver's class_id names its row of the class table
// (registry/class_table.cpp), whose set gathers the drivers registered in that class.
inline constexpr std::int32_t class_none = 0;
inline constexpr std::int32_t class_internet = 1;
inline constexpr std::int32_t class_ipx = 2;
inline constexpr std::int32_t class_serial = 3;
inline constexpr std::int32_t class_local = 4;

// Slots 10-20 and 22 of a driver record: the conn operations and the reader of their settings.
// They go together: registration gives the whole group, in one assignment, to every driver whose
// openconn is empty (registry/registry.cpp), so a slot added here travels with the others.
struct conn_slots {
    std::int32_t (*openconn)(conn_record *conn, const char *binding) = nullptr;
    std::int32_t (*closeconn)(conn_record *conn) = nullptr;
    std::int32_t (*listen)(conn_record *conn) = nullptr;
    std::int32_t (*poll_listen)(conn_record *listener, conn_record *produced) = nullptr;
    std::int32_t (*connect)(conn_record *conn, const char *target) = nullptr;
    std::int32_t (*poll_connect)(conn_record *conn) = nullptr;
    std::int32_t (*send_rdm)(conn_record *conn, const void *data, std::int32_t length) = nullptr;
    std::int32_t (*receive_rdm)(conn_record *conn, void *buffer, std::int32_t size) = nullptr;
    std::int32_t (*query_rdm)(conn_record *conn) = nullptr;
    std::int32_t (*ignore_rdm)(conn_record *conn) = nullptr;
    std::int32_t (*conn_stats)(conn_record *conn, std::int32_t *in_count,
                               std::int32_t *out_count) = nullptr;
    // The conn keys of "conns" and, over them, of section, from the file read once
    // (config/config_document.h).
    std::int32_t (*read_conn_config)(driver_record *driver, config_document *document,
                                     const char *section) = nullptr;

    bool operator==(const conn_slots &) const = default;
};

struct driver_record {
    const char *name = nullptr;
    const char *desc = nullptr;
    std::int32_t class_id = class_none;

    // Slots 1-3: driver life cycle.
    std::int32_t (*detect)() = nullptr;
    std::int32_t (*init)() = nullptr;
    std::int32_t (*exit)() = nullptr;
    // Slots 4-9: channels.
    std::int32_t (*openchannel)(channel_record *channel, const char *binding) = nullptr;
    std::int32_t (*closechannel)(channel_record *channel) = nullptr;
    std::int32_t (*assigntarget)(channel_record *channel) = nullptr;
    std::int32_t (*send)(channel_record *channel, const void *data, std::int32_t length) = nullptr;
    // receive: the datagram's length, or -1 when none was taken, with sender left as it was. A
    // datagram taken and lost for being longer than size gives -1 too, but with its sender
    // written, so that the Wrapper tells it from none waiting.
    std::int32_t (*receive)(channel_record *channel, void *buffer, std::int32_t size,
                            char *sender) = nullptr;
    std::int32_t (*query)(channel_record *channel) = nullptr;
    // Slots 10-20 and 22: conns.
    conn_slots conns = {};
    // Slot 21: the driver's own keys of the configuration file.
    std::int32_t (*read_config)(driver_record *driver, config_document *document) = nullptr;

    // Beyond the 22 slots, for listeners whose accepted conns may share the listener's socket.
    // listen_channel: the channel now carries a listening conn; the driver may make its socket
    // one that accepted conns share. 0, or 1 when memory is short (the channel stays as it was).
    std::int32_t (*listen_channel)(channel_record *channel, const listen_rules *rules) = nullptr;
    // open_peer_channel: opens the channel for a peer that the listening channel accepted, as
    // openchannel with no binding does (same results); over a shared socket the new channel
    // sends from it and receives what arrives there from peer_address.
    std::int32_t (*open_peer_channel)(channel_record *channel, channel_record *listening,
                                      const char *peer_address) = nullptr;

    conn_settings *settings = nullptr; // null: the library defaults
    // The section whose conn keys override those of "conns" for this driver; null: none.
    const char *conn_section = nullptr;
    std::int32_t max_datagram = 0; // largest datagram the driver carries; 0: no limit of its own
};

// The settings that apply to a driver's conns right now.
inline const conn_settings &settings_of(const driver_record *driver) {
    return driver->settings ? *driver->settings : default_conn_settings;
}

} // namespace zanvo
