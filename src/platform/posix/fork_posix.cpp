#include "platform/platform.h"

#include <pthread.h>
#include <sched.h>

namespace zanvo::platform {

void on_fork(void (*before)(), void (*in_parent)(), void (*in_child)()) {
    pthread_atfork(before, in_parent, in_child);
}

void yield_thread() {
    sched_yield();
}

} // namespace zanvo::platform
