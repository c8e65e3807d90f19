// driver_set: the driver numbers 0-31 as the bits of one heap word. Only the low five bits of a
// number count, so 35 is the member 3 and -1 the member 31.
#pragma once

#include <cstdint>

namespace zanvo {

using driver_set = std::uint32_t *;
// Visits one member; non-zero stops the walk.
using set_visitor = std::int32_t (*)(std::int32_t number, void *context);

driver_set set_create(); // null when out of memory
void set_destroy(driver_set set);
std::int32_t set_clear(driver_set set);
std::int32_t set_add(driver_set set, std::int32_t number);
std::int32_t set_remove(driver_set set, std::int32_t number);
std::int32_t set_test(driver_set set, std::int32_t number);
// Walks a copy of the set in ascending order: 1 when every member was visited, 0 when stopped.
std::int32_t set_for_each(driver_set set, set_visitor visitor, void *context);
void set_union(driver_set destination, driver_set source);
void set_subtract(driver_set destination, driver_set source);

} // namespace zanvo
