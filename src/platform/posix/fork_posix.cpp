#include "platform/platform.h"

#include <pthread.h>
#include <sched.h>

namespace zanvo::platform {

void on_fork(void (*before)(), void (*after)()) {
    pthread_atfork(before, after, after);
}

void yield_thread() {
    sched_yield();
}

} // namespace zanvo::platform
