/*
 * Checks the driver registry through the tables it fills: the nine built-in drivers, the sets of
 * registered numbers, the per-class sets and the conn slots that registration installs.
 * Registering a record touches several of these at once, so the tests look at the sets, the lookup
 * by number and the record itself, both after success and after failure. Lookup compares whole
 * numbers while the sets count modulo 32, so the two can disagree about a number above 31.
 */
#include "registry/class_table.h"
#include "registry/registry.h"
#include "support/driver_checks.h"
#include "support/library_fixture.h"
#include "support/scripted_driver.h"
#include "wrapper/wrapper_driver.h"

#include <string>

namespace zanvo {
namespace {

using test::has_wrapper_slots;
using test::LibraryTest;

// Compares member by member, since a memcmp would also read any padding. Names and descriptions
// are compared as pointers, so equal text at different addresses counts as a difference.
bool same_record(const driver_record &a, const driver_record &b) {
    return a.name == b.name && a.desc == b.desc && a.class_id == b.class_id &&
           a.detect == b.detect && a.init == b.init && a.exit == b.exit &&
           a.openchannel == b.openchannel && a.closechannel == b.closechannel &&
           a.assigntarget == b.assigntarget && a.send == b.send && a.receive == b.receive &&
           a.query == b.query && a.read_config == b.read_config && a.settings == b.settings &&
           a.conns == b.conns;
}

// True if at least one channel slot is filled; init, exit and the conn slots are not looked at.
bool has_channel_slots(const driver_record &d) {
    return d.openchannel || d.closechannel || d.assigntarget || d.send || d.receive || d.query;
}

using RegistryTest = LibraryTest;

TEST_F(RegistryTest, BuiltinDriversByNumber) {
    struct row {
        std::int32_t number;
        const char *name;
        const char *desc;
        std::int32_t class_id;
        bool placeholder;
    };
    // The class_id column is also the index into class_table, where the loop below expects the
    // driver's number in that class's set.
    const row rows[] = {
        {1, "No network", "No networking", 0, false},
        {2, "Winsock from DOS", "Dummy driver", 1, true},
        {3, "Winsock from Windows", "Internet via Winsock from Windows", 1, false},
        {4, "Berkeley Sockets", "Dummy driver", 1, true},
        {5, "IPX from DOS", "Dummy driver", 2, true},
        {6, "Serial ports in DOS", "Dummy driver", 3, true},
        {7, "Serial ports in Linux", "Dummy driver", 3, true},
        {8, "Serial ports in BeOS", "Dummy driver", 3, true},
        {9, "Local Host", "Local Host driver", 4, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.number);
        driver_record *d = find_driver(r.number);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->name, r.name);
        EXPECT_STREQ(d->desc, r.desc);
        EXPECT_EQ(d->class_id, r.class_id);
        EXPECT_EQ(d->settings, nullptr);
        EXPECT_NE(d->detect, nullptr);
        EXPECT_NE(d->read_config, nullptr);
        EXPECT_EQ(set_test(class_table[r.class_id].set, r.number), 1);
        EXPECT_EQ(set_test(registered_drivers(), r.number), 1);
        // A placeholder is registered and listed in its class like the others, but it detects
        // nothing and has no channel slots, init or exit.
        if (r.placeholder) {
            EXPECT_EQ(d->detect(), 0);
            EXPECT_FALSE(has_channel_slots(*d));
            EXPECT_EQ(d->init, nullptr);
            EXPECT_EQ(d->exit, nullptr);
        }
        // Every driver but "No network" carries the Wrapper driver's conn slots.
        EXPECT_EQ(has_wrapper_slots(*d), r.number != 1);
    }
    // 0x3FE has bits 1 to 9 set, one for each row above, and bit 0 clear.
    EXPECT_EQ(*registered_drivers(), 0x3FEu);
    EXPECT_EQ(find_driver(0), nullptr);
    EXPECT_EQ(find_driver(10), nullptr);
    EXPECT_EQ(find_driver(-1), nullptr);
    // In a set, 35 would share bit 3 with driver 3; the lookup must not find driver 3 for it.
    EXPECT_EQ(find_driver(35), nullptr) << "the registry compares whole numbers";
}

TEST_F(RegistryTest, NoNetworkKeepsItsOwnConnSlots) {
    driver_record *none = find_driver(ZANVO_DRIVER_NO_NETWORK);
    EXPECT_NE(none->conns.openconn, nullptr);
    // Having an openconn of its own is what makes install_conn_slots leave this driver alone.
    EXPECT_NE(none->conns.openconn, wrapper_driver.conns.openconn);
}

TEST_F(RegistryTest, ClassTableNamesAndSets) {
    const char *names[] = {"None", "Internet", "IPX", "Serial", "Local"};
    for (int i = 0; i < class_count; ++i) {
        SCOPED_TRACE(i);
        // Entries past the five named classes stay empty, with neither a name nor a set.
        if (i < 5) {
            EXPECT_STREQ(class_table[i].name, names[i]);
            EXPECT_NE(class_table[i].set, nullptr);
        } else {
            EXPECT_EQ(class_table[i].name, nullptr);
            EXPECT_EQ(class_table[i].set, nullptr);
        }
        EXPECT_EQ(class_table[i].reserved, 0);
    }
    EXPECT_EQ(*class_table[1].set, (1u << 2) | (1u << 3) | (1u << 4));
    EXPECT_EQ(*class_table[3].set, (1u << 6) | (1u << 7) | (1u << 8));
    EXPECT_EQ(class_set(4), class_table[4].set);
    // Indexes just outside the table at both ends must give null rather than a neighbouring entry.
    for (std::int32_t outside : {-1, class_count, class_count + 1})
        EXPECT_EQ(class_set(outside), nullptr) << outside;
}

TEST_F(RegistryTest, AutomaticNumbersRunFrom8To15) {
    // Built-in drivers hold 8 and 9, so six automatic numbers remain, 10 to 15; the seventh record
    // is there to be refused.
    driver_record extra[7];
    for (int i = 0; i < 7; ++i) {
        extra[i] = test::scripted_driver(0);
        extra[i].conns.openconn =
            nullptr; // gets the Wrapper's slots like any driver without its own
    }
    EXPECT_EQ(register_driver(0, &extra[0]), 10);
    // The address itself matches, so the registry holds the caller's record rather than a copy.
    EXPECT_EQ(find_driver(10), &extra[0]);
    EXPECT_TRUE(has_wrapper_slots(extra[0]));
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(register_driver(0, &extra[i]), 10 + i);
    // Taken after the last success, so that the refused registration can be shown to leave both
    // sets as they were.
    std::uint32_t before = *registered_drivers();
    std::uint32_t class_before = *class_table[0].set;
    EXPECT_EQ(register_driver(0, &extra[6]), 0) << "8 to 15 are all taken";
    EXPECT_EQ(*registered_drivers(), before);
    EXPECT_EQ(*class_table[0].set, class_before);
    EXPECT_TRUE(has_wrapper_slots(extra[6])) << "slots are installed even when registration fails";
    EXPECT_EQ(find_driver(16), nullptr);
}

TEST_F(RegistryTest, RegisteringANumberAgainShadowsTheOldEntry) {
    driver_record replacement = test::scripted_driver(0, "Replacement", 1);
    // Number 4 already belongs to a built-in driver; an explicit number that is taken is accepted,
    // and the lookup then finds the newer record.
    EXPECT_EQ(register_driver(4, &replacement), 4);
    EXPECT_EQ(find_driver(4), &replacement);
}

TEST_F(RegistryTest, NoMemoryForTheEntryUndoesTheSets) {
    driver_record d = test::scripted_driver(0, "Late", 2);
    // The failure is armed for this one registration and disarmed before the checks.
    test::arm_failure(1);
    EXPECT_EQ(register_driver(20, &d), 0);
    test::disarm_failure(1);
    // A number left in either set would announce a driver that the lookup cannot find.
    EXPECT_EQ(set_test(registered_drivers(), 20), 0);
    EXPECT_EQ(set_test(class_table[2].set, 20), 0);
    EXPECT_EQ(find_driver(20), nullptr);
}

TEST_F(RegistryTest, InstallingConnSlotsTwiceChangesNothing) {
    driver_record d = test::scripted_driver(0);
    d.conns.openconn = nullptr;
    install_conn_slots(&d);
    // After the first call openconn is filled, so the second call must treat the record like a
    // driver with its own slots and change nothing.
    driver_record once = d;
    install_conn_slots(&d);
    EXPECT_TRUE(same_record(once, d));

    driver_record own = test::scripted_driver(1);
    driver_record before = own;
    install_conn_slots(&own);
    EXPECT_TRUE(same_record(before, own)) << "a driver with openconn keeps its slots";
}

} // namespace
} // namespace zanvo
