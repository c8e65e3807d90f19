#include "wrapper/wrapper_driver.h"

#include "config/conn_config.h"

namespace zanvo {

driver_record wrapper_driver = {
    .name = "Wrapper driver",
    .desc = nullptr,
    .class_id = 0,
    .read_conn_config = read_conn_config,
};

} // namespace zanvo
