/*
 * Gathers the handshake, reliable transport and settings functions into one table of conn slots,
 * through which callers reach them.
 */
#include "wrapper/wrapper_driver.h"

#include "config/conn_config.h"
#include "wrapper/handshake.h"
#include "wrapper/transport.h"

namespace zanvo {

// Designated initializers must follow the record's declaration order; a slot left out still
// compiles and takes its default, null for a plain pointer.
driver_record wrapper_driver = {
    .name = "Wrapper driver",
    .desc = nullptr,
    .class_id = class_none,
    .conns =
        {
            .openconn = wrapper_openconn,
            .closeconn = wrapper_closeconn,
            .listen = wrapper_listen,
            .poll_listen = wrapper_poll_listen,
            .connect = wrapper_connect,
            .poll_connect = wrapper_poll_connect,
            .send_rdm = wrapper_send_rdm,
            .receive_rdm = wrapper_receive_rdm,
            .query_rdm = wrapper_query_rdm,
            .ignore_rdm = wrapper_ignore_rdm,
            .conn_stats = wrapper_conn_stats,
            .read_conn_config = read_conn_config,
        },
};

} // namespace zanvo
