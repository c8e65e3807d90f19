/*
 * Keeps a set as a 32-bit mask on the heap and builds union and subtraction on set_for_each, which
 * walks the source while the destination travels as the visitor's context.
 */
#include "registry/driver_set.h"

#include "heap/memory.h"

namespace zanvo {

namespace {
std::uint32_t bit(std::int32_t number) {
    // The mask also keeps the shift below 32; a wider one would be undefined for a 32-bit value.
    return 1u << (static_cast<std::uint32_t>(number) & 31u);
}

std::int32_t add_visitor(std::int32_t number, void *context) {
    set_add(static_cast<driver_set>(context), number);
    return 0;
}

std::int32_t remove_visitor(std::int32_t number, void *context) {
    set_remove(static_cast<driver_set>(context), number);
    return 0;
}
} // namespace

driver_set set_create() {
    return mem_new<std::uint32_t>();
}

void set_destroy(driver_set set) {
    mem_free(set);
}

std::int32_t set_clear(driver_set set) {
    *set = 0;
    return 1;
}

std::int32_t set_add(driver_set set, std::int32_t number) {
    *set |= bit(number);
    return 1;
}

std::int32_t set_remove(driver_set set, std::int32_t number) {
    *set &= ~bit(number);
    return 1;
}

std::int32_t set_test(driver_set set, std::int32_t number) {
    return (*set & bit(number)) ? 1 : 0;
}

std::int32_t set_for_each(driver_set set, set_visitor visitor, void *context) {
    // With the copy, a visitor may change the set being walked: subtracting a set from itself
    // still reaches each member and leaves it empty.
    std::uint32_t members = *set;
    for (std::int32_t number = 0; members != 0; members >>= 1, ++number) {
        if ((members & 1u) && visitor(number, context) != 0)
            return 0;
    }
    return 1;
}

void set_union(driver_set destination, driver_set source) {
    set_for_each(source, add_visitor, destination);
}

void set_subtract(driver_set destination, driver_set source) {
    set_for_each(source, remove_visitor, destination);
}

} // namespace zanvo
