#include "platform/platform.h"

#include <windows.h>

namespace zanvo::platform {

void on_fork(void (*)(), void (*)(), void (*)()) {}

void yield_thread() {
    SwitchToThread();
}

} // namespace zanvo::platform
