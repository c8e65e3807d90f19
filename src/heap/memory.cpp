#include "heap/memory.h"

#include <atomic>
#include <cstdlib>

namespace zanvo {

namespace {
std::atomic<std::int64_t> attempt_count{0};
std::atomic<std::int64_t> fail_at{0}; // attempt number that fails; 0 none, -1 every one
std::atomic<std::int64_t> live{0};
} // namespace

void *mem_alloc(std::size_t size) {
    std::int64_t attempt = attempt_count.fetch_add(1, std::memory_order_relaxed) + 1;
    std::int64_t failing = fail_at.load(std::memory_order_relaxed);
    if (failing == -1 || (failing != 0 && attempt == failing))
        return nullptr;
    void *block = std::malloc(size == 0 ? 1 : size);
    if (block)
        live.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void mem_free(void *block) {
    if (!block)
        return;
    live.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

namespace mem_test {
void fail_nth(std::int64_t n) {
    attempt_count.store(0);
    fail_at.store(n);
}
void fail_all() {
    attempt_count.store(0);
    fail_at.store(-1);
}
std::int64_t attempts() {
    return attempt_count.load();
}
void reset_count() {
    attempt_count.store(0);
}
std::int64_t live_blocks() {
    return live.load();
}
} // namespace mem_test

} // namespace zanvo
