// Each load of the library starts its connect ids at a value of its own, so a restarted client
// does not send its former self's ids. The test program is both sides: started with
// "--first-ids FILE" it connects twice over Local Host, reads both connect packets off the wire
// and writes their ids to FILE; the test starts two such processes and compares.
#include "zanvo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string self_path;

// The id of the next connect packet waiting at the channel; false when there is none.
bool read_connect_id(zanvo_channel *server, std::uint32_t *id) {
    unsigned char packet[64];
    if (zanvo_receive(server, packet, sizeof packet, nullptr) != 12)
        return false;
    *id = static_cast<std::uint32_t>(packet[8]) << 24 |
          static_cast<std::uint32_t>(packet[9]) << 16 |
          static_cast<std::uint32_t>(packet[10]) << 8 | packet[11];
    return true;
}

int report_first_ids(const char *path) {
    if (zanvo_init() != 0 || zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST) != 1)
        return 2;
    zanvo_channel *server = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, "5000");
    zanvo_conn *a = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, nullptr);
    zanvo_conn *b = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, nullptr);
    if (!server || !a || !b || zanvo_connect(a, "5000") != 0 || zanvo_connect(b, "5000") != 0)
        return 3;
    std::uint32_t first = 0, second = 0;
    if (!read_connect_id(server, &first) || !read_connect_id(server, &second))
        return 4;
    zanvo_shutdown();
    std::ofstream out(path);
    out << first << ' ' << second << '\n';
    return out ? 0 : 5;
}

struct first_ids {
    int exit_code = -1;
    std::uint32_t first = 0, second = 0;
};

first_ids run_child(const std::string &path) {
    first_ids ids;
    std::remove(path.c_str());
    ids.exit_code = std::system(("\"" + self_path + "\" --first-ids " + path).c_str());
    std::ifstream in(path);
    in >> ids.first >> ids.second;
    std::remove(path.c_str());
    return ids;
}

TEST(ConnectIdSeedTest, TwoLoadsOfTheLibraryStartAtDifferentIds) {
    // File names without blanks in the working directory: the Windows shell would strip a second
    // pair of quotes from the command.
    const std::string base =
        "zanvo_connect_ids_" +
        std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "_";
    first_ids one = run_child(base + "1");
    first_ids two = run_child(base + "2");
    ASSERT_EQ(one.exit_code, 0);
    ASSERT_EQ(two.exit_code, 0);
    EXPECT_EQ(one.second, one.first + 1) << "consecutive connects differ by one";
    EXPECT_EQ(two.second, two.first + 1);
    // Equal only once in 2^32 runs with a random start; always equal with a fixed one.
    EXPECT_NE(one.first, two.first);
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--first-ids") == 0)
        return report_first_ids(argv[2]);
    self_path = argv[0];
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
