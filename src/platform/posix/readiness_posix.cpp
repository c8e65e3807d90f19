#include "platform/readiness.h"

#include "core/heap/memory.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace zanvo::platform {

// The epoll set and room for one answer per watched socket, so that one epoll_wait reports every
// ready socket; the room goes with the last watch.
struct readiness_set {
    int epoll;
    std::int32_t count;
    std::int32_t capacity;
    epoll_event *events;
    readiness_watch **ready;
};

namespace {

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

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool kernel_keeps_time_by_counter() {
    std::FILE *file =
        std::fopen("/sys/devices/system/clocksource/clocksource0/current_clocksource", "r");
    if (!file)
        return false;
    char name[16] = "";
    bool tsc = std::fgets(name, sizeof name, file) && std::strcmp(name, "tsc\n") == 0;
    std::fclose(file);
    return tsc;
}

#if defined(__x86_64__) || defined(__i386__)
// A monotonic reading with a counter reading just before and just after it.
struct bracketed_reading {
    std::uint64_t before;
    std::int64_t ns;
    std::uint64_t after;
};

// Of a few readings, the one whose counter readings lie closest around the clock's: a preemption
// inside one only widens its bracket.
bracketed_reading tightest_reading() {
    bracketed_reading best{};
    for (int i = 0; i < 5; ++i) {
        bracketed_reading reading{};
        reading.before = __rdtsc();
        reading.ns = monotonic_ns();
        reading.after = __rdtsc();
        if (i == 0 || reading.after - reading.before < best.after - best.before)
            best = reading;
    }
    return best;
}
#endif

// Counter ticks per millisecond, measured against the monotonic clock over 2 ms and taken 2%
// low, so that a count of ticks never lasts longer than it is taken for; 0 where the counter does
// not serve. Only the ticks from the start's counter reading after the clock to the end's counter
// reading before it lay surely between the two clock readings, so the rate is a lower bound
// whatever preempts the measurement. A measurement whose brackets were wide (preempted) is taken
// again, up to 5 times, keeping the highest bound.
std::int64_t measure_counter() {
#if defined(__x86_64__) || defined(__i386__)
    if (!kernel_keeps_time_by_counter())
        return 0;
    double best = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        bracketed_reading start = tightest_reading();
        while (monotonic_ns() - start.ns < 2000000) {
        }
        bracketed_reading end = tightest_reading();
        auto ns = static_cast<double>(end.ns - start.ns);
        double least = static_cast<double>(end.before - start.after) * 1e6 / ns;
        double most = static_cast<double>(end.after - start.before) * 1e6 / ns;
        best = least > best ? least : best;
        if (most <= least * 1.01)
            break;
    }
    return static_cast<std::int64_t>(best * 0.98);
#else
    return 0;
#endif
}

// Measured at the first use, which is the UDP driver's initialisation (that overlaps no other
// call): loading the library costs no spin and no file read. -1 until measured.
std::atomic<std::int64_t> measured_rate{-1};

std::int64_t counter_per_ms() {
    std::int64_t rate = measured_rate.load(std::memory_order_relaxed);
    if (rate < 0) {
        rate = measure_counter();
        measured_rate.store(rate, std::memory_order_relaxed);
    }
    return rate;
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
    return set;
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

// The clock: the processor's time-stamp counter where the kernel keeps time by it (so it runs
// at a constant rate, in step on every processor), else the monotonic clock. The counter costs a
// third of a monotonic reading through the vDSO. (The coarse monotonic clock costs as little,
// but where ticks come late, in virtual machines, it was seen lagging 11 ms behind.)
std::int64_t readiness_clock() {
#if defined(__x86_64__) || defined(__i386__)
    if (counter_per_ms() > 0)
        return static_cast<std::int64_t>(__rdtsc());
#endif
    return monotonic_ns();
}

std::int64_t readiness_clock_ticks(std::int64_t microseconds) {
    if (std::int64_t rate = counter_per_ms(); rate > 0)
        return microseconds * rate / 1000;
    return microseconds * 1000;
}

} // namespace zanvo::platform
