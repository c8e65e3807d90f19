/*
 * Passes datagrams on to the Local Host driver and, by random draws, loses, holds back, shortens
 * or repeats them on the way out and invents some on the way in. A held datagram leaves behind the
 * next one sent on its channel. The profile, counters, generator and held datagrams are shared by
 * all channels, so reset_faults comes before a run and the counters are read after it.
 */
#include "fault_driver.h"

#include "channels/channel_record.h"
#include "drivers/builtin_drivers.h"
#include "drivers/local_host/local_host.h"
#include "wrapper/wire.h"

#include <cstring>
#include <map>
#include <vector>

namespace zanvo::test {
namespace {

using bytes = std::vector<unsigned char>;

fault_profile profile;
fault_counts counts;
std::mt19937 rng;
std::map<channel_record *, std::vector<bytes>> held; // datagrams waiting to go out late

// Takes a draw even when p is 0, so a fault that is switched off still moves the generator on.
bool chance(double p) {
    return std::uniform_real_distribution<double>(0, 1)(rng) < p;
}
// Gives 0 to n - 1. n must be at least 1, since 0 - 1 wraps to the largest value.
std::uint32_t below(std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng);
}

std::int32_t pass_send(channel_record *channel, const bytes &datagram) {
    return local_host_driver.send(channel, datagram.data(),
                                  static_cast<std::int32_t>(datagram.size()));
}

// A datagram that neither format accepts, or an ack for a number no soak ever reaches.
bytes malformed() {
    switch (below(4)) {
    case 0: { // too short for a sequence number
        bytes d(1 + below(3));
        for (auto &b : d)
            b = static_cast<unsigned char>(below(256));
        return d;
    }
    case 1: // a sequence number without payload
        return data_packet_bytes<bytes>(1 + below(1000), nullptr, 0);
    case 2: { // an ack of the wrong length
        std::uint32_t length = 4 + below(20);
        // Lengths run from 4 to 23; 8 is the length of a real ack, so it becomes 9.
        bytes d(length == 8 ? 9 : length, 0);
        for (std::size_t i = 4; i < d.size(); ++i)
            d[i] = static_cast<unsigned char>(below(256));
        if (d.size() > 4)
            d[4] |= 1; // cut to 8 bytes it must not read as a connect reply
        return d;
    }
    default: // an ack for a number never sent
        return ack_packet_bytes<bytes>(0x80000000u + below(0x7FFFFFFF));
    }
}

// A well-formed data packet with a low number, so its content alone does not give it away; receive
// reports another sender for it.
bytes stranger_data() {
    bytes payload(1 + below(60));
    std::uint32_t sequence = 1 + below(64);
    for (auto &b : payload)
        b = static_cast<unsigned char>(below(256));
    return data_packet_bytes<bytes>(sequence, payload.data(), payload.size());
}

std::int32_t open_channel(channel_record *channel, const char *binding) {
    return local_host_driver.openchannel(channel, binding);
}

std::int32_t close_channel(channel_record *channel) {
    // The map is keyed by address: a later channel record at the same address would otherwise send
    // these leftovers.
    held.erase(channel);
    return local_host_driver.closechannel(channel);
}

std::int32_t send(channel_record *channel, const void *data, std::int32_t length) {
    // A refused length is not counted and leaves held datagrams waiting.
    if (length < 0 || length > local_host_max_datagram)
        return -1;
    ++counts.sent;
    const auto *first = static_cast<const unsigned char *>(data);
    bytes datagram(first, first + length);
    std::vector<bytes> late;
    // Emptied before the draws, so a datagram held back by this call waits for the next send
    // instead of leaving in the loop below.
    late.swap(held[channel]);
    if (chance(profile.loss)) {
        ++counts.lost;
    } else if (chance(profile.reorder)) {
        ++counts.reordered;
        held[channel].push_back(datagram);
    } else {
        if (chance(profile.truncate)) {
            ++counts.truncated;
            // Keeps 0 to 4 bytes of a 12-byte datagram and 0 to 2 of a 2-byte one; the minimum
            // stops resize from growing it. A duplicate made below repeats the shortened form.
            datagram.resize(
                below(std::min<std::uint32_t>(static_cast<std::uint32_t>(length), 4) + 1));
        }
        pass_send(channel, datagram);
        if (chance(profile.duplicate)) {
            ++counts.duplicated;
            held[channel].push_back(datagram);
        }
    }
    for (const bytes &old : late) // behind what was sent just now
        pass_send(channel, old);
    // A lost or held datagram also reports success, so the sender learns of it only by a missing
    // answer.
    return 0;
}

std::int32_t receive(channel_record *channel, void *buffer, std::int32_t size, char *sender) {
    bool fake_garbage = chance(profile.garbage);
    bool fake_stranger = !fake_garbage && chance(profile.stranger);
    // An invented datagram does not read the Local Host queue, so a real one waiting there stays
    // for a later call.
    if (!fake_garbage && !fake_stranger)
        return local_host_driver.receive(channel, buffer, size, sender);
    bytes datagram = fake_garbage ? malformed() : stranger_data();
    ++(fake_garbage ? counts.garbage : counts.strangers);
    std::int32_t copied = std::min(size, static_cast<std::int32_t>(datagram.size()));
    std::memcpy(buffer, datagram.data(), static_cast<std::size_t>(copied));
    if (sender)
        std::strcpy(sender, fake_garbage ? channel->target : "424242");
    return copied;
}

std::int32_t detect() {
    return 2;
}
std::int32_t init() {
    return 0;
}
std::int32_t exit_driver() {
    return 0;
}

// The lambdas look up local_host_driver when called, so building this table does not depend on
// that driver being initialized first.
driver_record record = {
    .name = "Faulty Local Host",
    .desc = "Local Host with faults injected",
    .class_id = class_local,
    .detect = detect,
    .init = init,
    .exit = exit_driver,
    .openchannel = open_channel,
    .closechannel = close_channel,
    .assigntarget = [](channel_record *channel) { return local_host_driver.assigntarget(channel); },
    .send = send,
    .receive = receive,
    .query = [](channel_record *channel) { return local_host_driver.query(channel); },
    .read_config = read_nothing,
    .max_datagram = local_host_max_datagram,
};

} // namespace

void reset_faults(const fault_profile &p, std::uint32_t seed) {
    profile = p;
    counts = fault_counts{};
    // The same seed repeats the same faults only if the calls come in the same order, as every
    // draw shares this generator.
    rng.seed(seed);
    held.clear();
}

const fault_counts &faults_seen() {
    return counts;
}

driver_record &fault_driver() {
    return record;
}

} // namespace zanvo::test
