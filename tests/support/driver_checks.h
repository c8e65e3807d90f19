// Checks on driver records shared by several tests.
#pragma once

#include "base/driver_record.h"
#include "wrapper/wrapper_driver.h"

namespace zanvo::test {

// True when the record carries the Wrapper driver's eleven conn slots and read_conn_config.
inline bool has_wrapper_slots(const driver_record &d) {
    const driver_record &w = wrapper_driver;
    return d.openconn == w.openconn && d.closeconn == w.closeconn && d.listen == w.listen &&
           d.poll_listen == w.poll_listen && d.connect == w.connect &&
           d.poll_connect == w.poll_connect && d.send_rdm == w.send_rdm &&
           d.receive_rdm == w.receive_rdm && d.query_rdm == w.query_rdm &&
           d.ignore_rdm == w.ignore_rdm && d.conn_stats == w.conn_stats &&
           d.read_conn_config == w.read_conn_config;
}

} // namespace zanvo::test
