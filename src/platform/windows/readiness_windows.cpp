// WSAPoll came with Windows Vista; the headers offer it from that version on.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif

#include "platform/readiness.h"

#include "heap/memory.h"

#include <winsock2.h>

namespace zanvo::platform {

// WSAPoll takes the whole array each time: the watched sockets are kept packed at the front, a
// removed one's place taken by the last, and each watch knows its place.
struct readiness_set {
    std::int32_t count;
    std::int32_t capacity;
    WSAPOLLFD *sockets;
    readiness_watch **watches;
    readiness_watch **ready;
};

namespace {

// The room's first size, doubled as watches come: a small host's sockets fit the first, a few
// hundred bytes.
constexpr std::int32_t first_capacity = 64;

void release_room(readiness_set *set) {
    mem_free(set->sockets);
    mem_free(set->watches);
    mem_free(set->ready);
    set->sockets = nullptr;
    set->watches = nullptr;
    set->ready = nullptr;
    set->capacity = 0;
}

bool make_room(readiness_set *set) {
    if (set->count < set->capacity)
        return true;
    std::int32_t capacity = set->capacity ? set->capacity * 2 : first_capacity;
    auto size = static_cast<std::size_t>(capacity);
    auto *sockets = mem_new_array<WSAPOLLFD>(size);
    auto *watches = sockets ? mem_new_array<readiness_watch *>(size) : nullptr;
    auto *ready = watches ? mem_new_array<readiness_watch *>(size) : nullptr;
    if (!ready) {
        mem_free(sockets);
        mem_free(watches);
        return false;
    }
    for (std::int32_t i = 0; i < set->count; ++i) {
        sockets[i] = set->sockets[i];
        watches[i] = set->watches[i];
    }
    release_room(set);
    set->sockets = sockets;
    set->watches = watches;
    set->ready = ready;
    set->capacity = capacity;
    return true;
}

} // namespace

readiness_set *readiness_open() {
    return mem_new<readiness_set>();
}

// Windows has no fork: a set is only ever in the process that opened it.
bool readiness_owned(const readiness_set *) {
    return true;
}

void readiness_close(readiness_set *set) {
    release_room(set);
    mem_free(set);
}

// WSAPoll reports a socket it cannot watch only when asked: it is asked once, alone.
watch_result readiness_add(readiness_set *set, readiness_watch *watch) {
    WSAPOLLFD alone{static_cast<SOCKET>(watch->socket), POLLRDNORM, 0};
    if (WSAPoll(&alone, 1, 0) == SOCKET_ERROR || (alone.revents & POLLNVAL) != 0)
        return watch_result::refused;
    if (!make_room(set))
        return watch_result::no_memory;
    std::int32_t place = set->count++;
    set->sockets[place].fd = static_cast<SOCKET>(watch->socket);
    set->sockets[place].events = POLLRDNORM;
    set->sockets[place].revents = 0;
    set->watches[place] = watch;
    watch->place = place;
    return watch_result::added;
}

void readiness_remove(readiness_set *set, readiness_watch *watch) {
    std::int32_t place = watch->place;
    std::int32_t last = --set->count;
    set->sockets[place] = set->sockets[last];
    set->watches[place] = set->watches[last];
    set->watches[place]->place = place;
    if (set->count == 0)
        release_room(set);
}

// Any answer counts, an error too: the receive that follows reports it.
std::int32_t readiness_poll(readiness_set *set, readiness_watch *const **ready) {
    *ready = set->ready;
    if (set->count == 0)
        return 0;
    if (WSAPoll(set->sockets, static_cast<ULONG>(set->count), 0) == SOCKET_ERROR)
        return -1;
    std::int32_t found = 0;
    for (std::int32_t i = 0; i < set->count; ++i) {
        if (set->sockets[i].revents != 0)
            set->ready[found++] = set->watches[i];
    }
    return found;
}

} // namespace zanvo::platform
