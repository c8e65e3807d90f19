// Liveness of a connected Wrapper conn: keep-alives, a timeout and a farewell, each turned on by
// the driver's conn settings (keepalive, timeout, farewell) and all off by default. With all
// three off a conn sends and reads exactly what it would without this file.
//
// Keep-alive: a conn that has sent nothing for more than keepalive ms sends one datagram that a
// peer of the plain protocol answers: a repeat of the last data packet the peer acknowledged
// (its number, one zero byte of payload: below or inside the peer's receiving window, so it is
// acknowledged again and never stored); before any packet was released, its oldest packet not
// yet acknowledged, once more; before it ever sent one, a probe (below), which only a peer with
// liveness of its own answers.
//
// Timeout: a conn that waits for an answer (a packet unacknowledged, or a keep-alive the peer
// answers unanswered) and has heard nothing from its peer for more than timeout ms since it began
// to wait or last heard, whichever came later, is lost. Any datagram from the peer's address
// counts as heard. A probe counts as waiting only once the peer has shown that it answers probes.
//
// Farewell: closing a connected conn that is not lost sends one farewell datagram; a conn with
// farewell on that takes one from its peer, with its own connect id, is lost at once.
//
// A lost conn sends nothing and takes nothing off its channel, ever; its held messages can still
// be taken, and zanvo_send_rdm refuses.
//
// The liveness datagrams (probe, answer, farewell: their layout in wire.h) are 12 bytes each. A
// zero first word of any length but 8 is dropped by every peer of the plain protocol, and bytes
// 4 to 7 are never zero, so no connecting side takes one for a connect reply (8 zero bytes) and
// no listener for a connect packet. The connect id is the one of the conn's handshake, which both
// ends hold and a stranger who cannot see the conn's traffic must guess.
#pragma once

#include "base/driver_record.h"
#include "channels/channels.h"

#include <cstdint>

namespace zanvo {

struct wrapper_state;

// What zanvo_conn_stats gives for a conn: 0 while it lives (and always with liveness off).
inline constexpr std::int32_t conn_live = 0;
inline constexpr std::int32_t conn_lost_silent = 1; // timed out
inline constexpr std::int32_t conn_lost_closed = 2; // its peer's farewell

// Per conn, inside its wrapper_state; all zero when the conn is made.
struct liveness_state {
    std::int32_t last_sent;       // clock reading of the last pump that sent anything
    std::int32_t silence_from;    // of the last datagram heard, or of when the conn began to wait
    std::uint8_t started;         // the two readings above are set
    std::uint8_t sent;            // this pump sent something (set by conn_send)
    std::uint8_t waiting;         // at the end of the last pump: something asked for an answer
    std::uint8_t awaiting;        // a keep-alive that asks for an answer has had none yet
    std::uint8_t probes_answered; // the peer answers probes (it sent one, or answered one)
    std::uint8_t lost;            // conn_live, conn_lost_silent or conn_lost_closed
};

// One pump's view of liveness, made at its start.
struct liveness_watch {
    bool on;          // a setting is on and the conn is connected
    bool lost;        // the conn is lost: the pump does nothing
    std::int32_t now; // the clock, read once when on
    const conn_settings *settings;
};

// Every datagram the pump sends goes through here, so that keep-alives know when the conn last
// sent.
std::int32_t conn_send(wrapper_state *state, const void *data, std::int32_t length);

liveness_watch watch_liveness(conn_record *conn);

// A datagram of at least 4 bytes from the peer. True when liveness took it (a liveness datagram,
// or a farewell that made the conn lost); false when the pump reads it as data or an ack.
bool hear(wrapper_state *state, const liveness_watch &watch, const unsigned char *datagram,
          std::int32_t length);

// After the receive pass: the timeout, then the keep-alive.
void keep_alive(wrapper_state *state, const liveness_watch &watch);

// zanvo_conn_stats's result.
std::int32_t conn_liveness(const wrapper_state *state);

// From zanvo_closeconn: the farewell, when the setting is on and the conn connected and not lost.
void say_farewell(conn_record *conn);

} // namespace zanvo
