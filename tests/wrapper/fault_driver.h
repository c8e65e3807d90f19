// A test driver that carries its datagrams over Local Host channels and spoils them on the way with
// a seeded random generator: loss, duplication, reordering, truncation, garbage from the peer and
// datagrams from strangers. Every spoiled datagram is one the Wrapper must recognise or repair:
// truncation keeps at most 4 bytes, and garbage never forms a valid packet.
#pragma once

#include "base/driver_record.h"

#include <cstdint>
#include <random>

namespace zanvo::test {

struct fault_profile {
    double loss = 0;      // a sent datagram vanishes
    double duplicate = 0; // a sent datagram is sent again later, behind newer ones
    double reorder = 0;   // a sent datagram is held back and goes out behind the next one
    double truncate = 0;  // a sent datagram keeps only its first 0 to 4 bytes
    double garbage = 0;   // a receive gets a malformed datagram from the channel's target
    double stranger = 0;  // a receive gets a well-formed data packet from a stranger's address
};

struct fault_counts {
    std::int64_t sent = 0, lost = 0, duplicated = 0, reordered = 0, truncated = 0, garbage = 0,
                 strangers = 0;
};

// Sets the profile, seeds the generator and clears the counts and held datagrams.
void reset_faults(const fault_profile &profile, std::uint32_t seed);
const fault_counts &faults_seen();

// The record to register with register_driver; the Local Host driver must be initialised.
driver_record &fault_driver();

} // namespace zanvo::test
