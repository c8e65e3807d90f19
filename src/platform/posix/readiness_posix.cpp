#include "platform/readiness.h"

#include "heap/memory.h"

#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>

namespace zanvo::platform {

// The epoll set and room for one answer per watched socket, so that one epoll_wait reports every
// ready socket; the room goes with the last watch. A child after fork shares the epoll instance
// (the kernel's object, not a copy), so the set keeps the process that opened it.
struct readiness_set {
    int epoll;
    pid_t opener;
    std::int32_t count;
    std::int32_t capacity;
    epoll_event *events;
    readiness_watch **ready;
};

namespace {

// The room's first size, doubled as watches come: a small host's sockets fit the first, a few
// hundred bytes.
constexpr std::int32_t first_capacity = 64;

bool make_room(readiness_set *set) {
    if (set->count < set->capacity)
        return true;
    std::int32_t capacity = set->capacity ? set->capacity * 2 : first_capacity;
    auto *events = mem_new_array<epoll_event>(static_cast<std::size_t>(capacity));
    auto *ready =
        events ? mem_new_array<readiness_watch *>(static_cast<std::size_t>(capacity)) : nullptr;
    if (!ready) {
        mem_free(events);
        return false;
    }
    mem_free(set->events);
    mem_free(set->ready);
    set->events = events;
    set->ready = ready;
    set->capacity = capacity;
    return true;
}

} // namespace

readiness_set *readiness_open() {
    auto *set = mem_new<readiness_set>();
    if (!set)
        return nullptr;
    set->epoll = epoll_create1(EPOLL_CLOEXEC);
    if (set->epoll < 0) {
        mem_free(set);
        return nullptr;
    }
    set->opener = getpid();
    return set;
}

bool readiness_owned(const readiness_set *set) {
    return set->opener == getpid();
}

void readiness_close(readiness_set *set) {
    ::close(set->epoll);
    mem_free(set->events);
    mem_free(set->ready);
    mem_free(set);
}

watch_result readiness_add(readiness_set *set, readiness_watch *watch) {
    if (!make_room(set))
        return watch_result::no_memory;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = watch;
    if (epoll_ctl(set->epoll, EPOLL_CTL_ADD, static_cast<int>(watch->socket), &event) != 0)
        return watch_result::refused;
    ++set->count;
    return watch_result::added;
}

void readiness_remove(readiness_set *set, readiness_watch *watch) {
    epoll_ctl(set->epoll, EPOLL_CTL_DEL, static_cast<int>(watch->socket), nullptr);
    if (--set->count == 0) {
        mem_free(set->events);
        mem_free(set->ready);
        set->events = nullptr;
        set->ready = nullptr;
        set->capacity = 0;
    }
}

// Level-triggered: a socket stays reported while anything waits on it. Any event counts, an
// error too: the receive that follows reports it.
std::int32_t readiness_poll(readiness_set *set, readiness_watch *const **ready) {
    *ready = set->ready;
    if (set->count == 0)
        return 0;
    int got = epoll_wait(set->epoll, set->events, set->count, 0);
    if (got < 0 && errno == EINTR)
        got = epoll_wait(set->epoll, set->events, set->count, 0);
    if (got < 0)
        return -1;
    for (int i = 0; i < got; ++i)
        set->ready[i] = static_cast<readiness_watch *>(set->events[i].data.ptr);
    return got;
}

} // namespace zanvo::platform
