// The library's one door to the heap. Every allocation goes through mem_alloc so that tests can
// make any chosen allocation fail and can count what is still held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace zanvo {

void *mem_alloc(std::size_t size);
void mem_free(void *block);

// Allocates one T, value-initialised (all fields zero or their defaults); null when out of memory.
template <typename T> T *mem_new() {
    void *block = mem_alloc(sizeof(T));
    return block ? new (block) T() : nullptr;
}

// Allocates count zero-initialised T; null when out of memory or when the byte size overflows.
template <typename T> T *mem_new_array(std::size_t count) {
    if (count == 0 || count > SIZE_MAX / sizeof(T))
        return nullptr;
    void *block = mem_alloc(count * sizeof(T));
    if (!block)
        return nullptr;
    T *items = static_cast<T *>(block);
    for (std::size_t i = 0; i < count; ++i)
        new (&items[i]) T();
    return items;
}

// Test control of the allocator. Not used by the library itself.
namespace mem_test {
// The n-th allocation from now fails (1 is the next one); 0 turns failure off.
void fail_nth(std::int64_t n);
// Every allocation from now fails until fail_nth(0).
void fail_all();
// Allocations attempted since the last fail_nth/fail_all/reset_count.
std::int64_t attempts();
void reset_count();
// Blocks allocated and not yet freed, over the whole process.
std::int64_t live_blocks();
} // namespace mem_test

} // namespace zanvo
