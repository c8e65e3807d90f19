// "No network": always present, accepts every channel call and moves nothing, refuses every
// attempt to make a conn. It keeps no state.
#include "base/text.h"
#include "channels/channel_record.h"
#include "drivers/builtin_drivers.h"

namespace zanvo {

namespace {
std::int32_t present() {
    return 2;
}
std::int32_t ok() {
    return 0;
}
// The binding is ignored, so any text opens, and driver_data is left alone because no slot here
// reads it.
std::int32_t open_channel(channel_record *channel, const char *) {
    copy_text(channel->local_address, "(n/a)");
    return 0;
}
// Fills closechannel, assigntarget and query: success for the first two, no waiting datagram for
// query.
std::int32_t channel_ok(channel_record *) {
    return 0;
}
// Reports success for a dropped datagram, as Local Host does when nobody is bound to the target
// number.
std::int32_t drop_send(channel_record *, const void *, std::int32_t) {
    return 0;
}
std::int32_t receive_nothing(channel_record *, void *, std::int32_t, char *) {
    return 0;
}

std::int32_t open_conn(conn_record *, const char *) {
    return 0;
}
std::int32_t conn_zero(conn_record *) {
    return 0;
}
std::int32_t conn_refuse(conn_record *) {
    return -1;
}
std::int32_t poll_listen_none(conn_record *, conn_record *) {
    return 0;
}
std::int32_t connect_refuse(conn_record *, const char *) {
    return -1;
}
std::int32_t send_rdm_refuse(conn_record *, const void *, std::int32_t) {
    return -1;
}
std::int32_t receive_rdm_refuse(conn_record *, void *, std::int32_t) {
    return -1;
}
std::int32_t stats_zero(conn_record *, std::int32_t *in_count, std::int32_t *out_count) {
    if (in_count)
        *in_count = 0;
    if (out_count)
        *out_count = 0;
    return 0;
}
std::int32_t read_conn_nothing(driver_record *, config_document *, const char *) {
    return 0;
}
} // namespace

driver_record no_network_driver = {
    .name = "No network",
    .desc = "No networking",
    .class_id = class_none,
    .detect = present,
    .init = ok,
    .exit = ok,
    .openchannel = open_channel,
    .closechannel = channel_ok,
    .assigntarget = channel_ok,
    .send = drop_send,
    .receive = receive_nothing,
    .query = channel_ok,
    .conns =
        {
            .openconn = open_conn,
            .closeconn = conn_zero,
            .listen = conn_refuse,
            .poll_listen = poll_listen_none,
            .connect = connect_refuse,
            .poll_connect = conn_refuse,
            .send_rdm = send_rdm_refuse,
            .receive_rdm = receive_rdm_refuse,
            .query_rdm = conn_zero,
            .ignore_rdm = conn_zero,
            .conn_stats = stats_zero,
            .read_conn_config = read_conn_nothing,
        },
    .read_config = read_nothing,
    .settings = nullptr,
};

} // namespace zanvo
