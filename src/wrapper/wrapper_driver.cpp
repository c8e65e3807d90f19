#include "wrapper/wrapper_driver.h"

namespace zanvo {

driver_record wrapper_driver = {
    .name = "Wrapper driver",
    .desc = nullptr,
    .class_id = 0,
};

} // namespace zanvo
