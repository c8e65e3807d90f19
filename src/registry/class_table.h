// The 16 driver classes. A row without a name is not a class and has no set.
#pragma once

#include "registry/driver_set.h"

#include <cstdint>

namespace zanvo {

struct class_entry {
    const char *name;
    std::int32_t reserved; // always 0
    driver_set set;        // drivers registered in this class; made at init for named rows
};

inline constexpr int class_count = 16;
extern class_entry class_table[class_count];

// Makes an empty set for every named class; false when one could not be made.
bool create_class_sets();
// Destroys the set of every named class (tolerates sets that were never made).
void destroy_class_sets();
// The set of a class, or null for a number outside the table or a row without a set.
driver_set class_set(std::int32_t class_id);

} // namespace zanvo
