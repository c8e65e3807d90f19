// read_config_file: where the file is found, which sections each driver reads, how the per-driver
// sections override "conns", and what survives shutdown.
#include "config_fixture.h"

#include "platform/file_status.h"
#include "support/descriptors.h"

#include <algorithm>
#include <string>
#include <vector>

namespace zanvo::test {
namespace {

// Out queue size, in queue size and resend rate, in that order. Fields left out of the braces take
// the type's own initial values, which the shorter entries in the tables below rely on as well.
constexpr conn_settings defaults{16, 16, 1000};

// Drivers that carry the Wrapper's read_conn_config: all but "No network" (1).
const std::vector<int> wrapped_drivers = {2, 3, 4, 5, 6, 7, 8, 9};

TEST_F(ConfigTest, PathForms) {
    write_file("[internet]\nport=1111\n");
    EXPECT_EQ(read_config_file(dir_.string().c_str()), 0) << "a directory reads its zanvo.cfg";
    EXPECT_EQ(udp_port, 1111);

    std::string other = write_file("[internet]\nport=2222\n", "other.txt");
    EXPECT_EQ(read_config_file(other.c_str()), 0) << "a file path is read as it is";
    EXPECT_EQ(udp_port, 2222);

    // Result 1 means that nothing stands at the path, while 2 below means a directory that exists
    // but holds no zanvo.cfg.
    EXPECT_EQ(read_config_file((dir_ / "missing.cfg").string().c_str()), 1);
    EXPECT_EQ(read_config_file(""), 1);
    std::filesystem::create_directory(dir_ / "empty");
    EXPECT_EQ(read_config_file((dir_ / "empty").string().c_str()), 2) << "directory without file";
    // The failed readings in between have left the port of the last good one alone.
    EXPECT_EQ(udp_port, 2222);
}

TEST_F(ConfigTest, NoPathReadsZanvoCfgOfTheCurrentDirectory) {
    // A null path is looked up in the working directory, which belongs to the whole process, so
    // the test first moves into its own directory.
    std::filesystem::current_path(dir_);
    EXPECT_EQ(read_config_file(nullptr), 2) << "no zanvo.cfg here yet";
    EXPECT_EQ(settings_of_driver(3), nullptr) << "nothing read";
    write_file("[internet]\nport=3333\n");
    EXPECT_EQ(read_config_file(nullptr), 0);
    EXPECT_EQ(udp_port, 3333);
}

// Nested directories under the test directory whose path is exactly length characters long.
std::filesystem::path deep_directory(const std::filesystem::path &base, std::size_t length) {
    std::string path = base.string();
    // Adds parts of up to 200 characters until the length is met. From a base of 40 characters to
    // 1013, four rounds add 201 each, separator included, and reach 844; the last adds a separator
    // and 168 characters.
    while (path.size() < length) {
        // The 1 taken off is for the separator. Parts stay at 200 because common file systems
        // limit a single name to about 255. The loop condition keeps the subtraction from going
        // below zero.
        std::size_t part = std::min<std::size_t>(200, length - path.size() - 1);
        // This happens when 202 characters are missing, for example: a full part uses 201 and
        // leaves room for a separator alone. The empty path tells the caller to skip the test.
        if (part == 0) // one character short of a separator and a name: widen the last part
            return {};
        path.append("/").append(part, 'd');
    }
    // With an error code the call does not throw, so a file system that refuses the depth also
    // ends in an empty path.
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return error ? std::filesystem::path{} : std::filesystem::path(path);
}

TEST_F(ConfigTest, NameBufferOf1024Bytes) {
    // "/zanvo.cfg" is 10 characters: a directory of 1013 characters gives a 1023-character name,
    // the longest that fits with its terminator.
    std::filesystem::path fits = deep_directory(dir_, 1013);
    std::filesystem::path too_long = deep_directory(dir_, 1014);
    // Creating the directory is not enough: the library's own path query must see it as a
    // directory too, or the results below would speak of the platform's limit and not of the name
    // buffer.
    if (fits.empty() || too_long.empty() ||
        platform::query_path(too_long.string().c_str()) != platform::path_kind::directory)
        GTEST_SKIP() << "the file system takes no paths this long";
    // Each directory gets the real file with port 4444 and a decoy with port 5555, so the port
    // read afterwards tells which name was opened, if one was.
    for (const auto &dir : {fits, too_long}) {
        std::ofstream(dir / "zanvo.cfg", std::ios::binary) << "[internet]\nport=4444\n";
        // What a name cut to 1023 characters would open, for both long names below.
        std::ofstream(dir / "zanvo.cf", std::ios::binary) << "[internet]\nport=5555\n";
    }
    EXPECT_EQ(read_config_file(too_long.string().c_str()), 2) << "directory name too long";
    EXPECT_EQ(udp_port, 24785);
    // The directory's 1014 characters, a separator and "zanvo.cf" make 1023, and "g.x" brings the
    // name to 1026. Cut to 1023 it would be exactly the decoy's name.
    std::string long_file = (too_long / "zanvo.cf").string() + "g.x";
    std::ofstream(long_file, std::ios::binary) << "[internet]\nport=6666\n";
    ASSERT_GE(long_file.size(), config_line_size);
    EXPECT_EQ(read_config_file(long_file.c_str()), 2) << "file name too long";
    EXPECT_EQ(udp_port, 24785);
    // The directory that fits is read last because it changes the port; the checks above need it
    // still at 24785.
    EXPECT_EQ(read_config_file(fits.string().c_str()), 0);
    EXPECT_EQ(udp_port, 4444);
}

TEST_F(ConfigTest, FileWithoutSectionsGivesEachWrappedDriverDefaultsOfItsOwn) {
    // The port line stands before any section header and so belongs to none, which is why the port
    // is still 24785 below.
    ASSERT_EQ(read_text("# nothing here\nport=1\n"), 0);
    EXPECT_EQ(settings_of_driver(1), nullptr) << "No network reads nothing";
    // Settings hang on the records of the single drivers; the shared wrapper_driver stays without
    // any.
    EXPECT_EQ(wrapper_driver.settings, nullptr);
    for (int n : wrapped_drivers) {
        SCOPED_TRACE(n);
        ASSERT_NE(settings_of_driver(n), nullptr);
        EXPECT_EQ(*settings_of_driver(n), defaults);
    }
    EXPECT_EQ(udp_port, 24785);
    EXPECT_EQ(udp_forceport, 0);
    EXPECT_EQ(udp_disable, 0);
    EXPECT_EQ(local_host_disable, 0);
}

TEST_F(ConfigTest, DriverSectionsOverrideConns) {
    ASSERT_EQ(read_text("[conns]\n"
                        "conn_outqueue_size=64\n"
                        "conn_inqueue_size=100\n"
                        "conn_resend_rate=250\n"
                        "conn_resend_adaptive=yes\n"
                        "[internet]\n"
                        "conn_outqueue_size=8\n"
                        "[localhost]\n"
                        "conn_inqueue_size=2\n"
                        "conn_resend_rate=-5\n"
                        "conn_resend_adaptive=no\n"),
              0);
    // The 8 comes from the driver's own section and the rest from conns, where the in queue size
    // of 100 was raised to 128, the next power of two.
    EXPECT_EQ(*settings_of_driver(3), (conn_settings{8, 128, 250, 1})) << "Winsock";
    EXPECT_EQ(*settings_of_driver(9), (conn_settings{64, 2, 250, 0}))
        << "Local Host: -5 is refused, the rate of conns stays";
    // No section in this text but conns speaks to these drivers, so they show its values unmixed.
    for (int n : {2, 4, 5, 6, 7, 8}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(*settings_of_driver(n), (conn_settings{64, 128, 250, 1}));
    }
    EXPECT_EQ(settings_of_driver(1), nullptr);
}

// The lines are put under a [conns] header, so all wrapped drivers must end up with the same
// expected record.
struct conn_key_case {
    const char *lines;
    conn_settings expected;
};

// Queue sizes are raised to a power of two and may reach 65536: 100 gives 128, 40000 gives 65536,
// and 0 or a word gives 1. A refused value leaves what an earlier line set, so 4 followed by 65537
// stays 4. A resend rate of 0 leaves the rate alone, and 3600000 is the largest taken.
TEST_F(ConfigTest, ConnKeyValues) {
    // Switches are on for "1", "y" and "yes" in small letters; other values, the empty one
    // included, turn them off. Keepalive and timeout treat 0 and less as off and lift small values
    // to 100, so 99 and 1 both give 100.
    const std::vector<conn_key_case> cases = {
        {"conn_outqueue_size=100\n", {128, 16, 1000}},
        {"conn_outqueue_size=0\n", {1, 16, 1000}},
        {"conn_outqueue_size=abc\n", {1, 16, 1000}},
        {"conn_outqueue_size=-1\n", {16, 16, 1000}}, // refused
        {"conn_outqueue_size=65536\n", {65536, 16, 1000}},
        {"conn_outqueue_size=40000\n", {65536, 16, 1000}},
        {"conn_outqueue_size=4\nconn_outqueue_size=65537\n", {4, 16, 1000}}, // refused
        {"conn_inqueue_size=1073741824\n", {16, 16, 1000}},                  // 2^30: refused
        {"conn_inqueue_size=99999999999\n", {16, 16, 1000}},
        {"conn_inqueue_size = 17 \n", {16, 32, 1000}},
        {"conn_resend_rate=0\n", {16, 16, 1000}},
        {"conn_resend_rate=250\n", {16, 16, 250}},
        {"conn_resend_rate=-5\n", {16, 16, 1000}}, // refused
        {"conn_resend_rate=1\n", {16, 16, 1}},
        {"conn_resend_rate=3600000\n", {16, 16, 3600000}},
        {"conn_resend_rate=300\nconn_resend_rate=3600001\n", {16, 16, 300}}, // refused
        // With adaptive resends the rate is the ceiling, never below the 20 ms floor; the
        // switch counts as the sections leave it, wherever it stands.
        {"conn_resend_rate=19\nconn_resend_adaptive=yes\n", {16, 16, 1000, 1}},
        {"conn_resend_adaptive=yes\nconn_resend_rate=20\n", {16, 16, 20, 1}},
        {"conn_resend_adaptive=yes\nconn_resend_rate=0\n", {16, 16, 1000, 1}},
        {"conn_resend_adaptive=yes\nconn_resend_rate=5\nconn_resend_adaptive=no\n", {16, 16, 5, 0}},
        {"conn_resend_rate=abc\n", {16, 16, 1000}},
        {"conn_resend_rate=5\nconn_resend_rate=7\n", {16, 16, 7}},
        {"Conn_resend_rate=5\nconn_resend_rate =\t9\n", {16, 16, 9}},
        {"conn_resend_rates=5\nconn_resend=6\nconn_inqueue_size_x=64\n", {16, 16, 1000}},
        {"conn_resend_adaptive=yes\n", {16, 16, 1000, 1}},
        {"conn_resend_adaptive = 1\n", {16, 16, 1000, 1}},
        {"conn_resend_adaptive=Yes\n", {16, 16, 1000, 0}},
        {"conn_resend_adaptive=true\n", {16, 16, 1000, 0}},
        {"conn_resend_adaptive=y\nconn_resend_adaptive=0\n", {16, 16, 1000, 0}},
        {"conn_resend_adaptive=\n", {16, 16, 1000, 0}},
        {"conn_keepalive=1000\nconn_timeout = 5000\n", {16, 16, 1000, 0, 1000, 5000, 0}},
        {"conn_keepalive=0\nconn_timeout=-5\n", {16, 16, 1000, 0, 0, 0, 0}},
        {"conn_keepalive=99\nconn_timeout=1\n", {16, 16, 1000, 0, 100, 100, 0}},
        {"conn_keepalive=abc\nconn_timeout=2147483648\n", {16, 16, 1000, 0, 0, INT32_MAX, 0}},
        {"conn_farewell=yes\n", {16, 16, 1000, 0, 0, 0, 1}},
        {"conn_farewell=Yes\n", {16, 16, 1000, 0, 0, 0, 0}},
        {"conn_congestion_control=yes\n", {16, 16, 1000, 0, 0, 0, 0, 1}},
        {"conn_congestion_control=Yes\n", {16, 16, 1000, 0, 0, 0, 0, 0}},
        {"conn_congestion_control=1\nconn_resend_adaptive=1\n", {16, 16, 1000, 1, 0, 0, 0, 1}},
        {"conn_congestion_control=y\nconn_congestion_control=no\n", {16, 16, 1000, 0, 0, 0, 0, 0}},
        // Congestion control times resends adaptively: the same floor holds for the ceiling.
        {"conn_resend_rate=19\nconn_congestion_control=yes\n", {16, 16, 1000, 0, 0, 0, 0, 1}},
        {"conn_resend_rate=20\nconn_congestion_control=yes\n", {16, 16, 20, 0, 0, 0, 0, 1}},
    };
    for (const conn_key_case &c : cases) {
        SCOPED_TRACE(c.lines);
        // A reading changes only the keys its file names, so without this the values of the
        // previous case would show through in the next one.
        restore_settings();
        ASSERT_EQ(read_text(std::string("[conns]\n") + c.lines), 0);
        for (int n : wrapped_drivers)
            EXPECT_EQ(*settings_of_driver(n), c.expected) << "driver " << n;
    }
}

// The label is there for the failure message; the three numbers are the whole state of the UDP
// driver's own keys after reading the content.
struct udp_case {
    const char *label;
    std::string content;
    std::int32_t port;
    std::int32_t forceport;
    std::int32_t disable;
};

// Ports from 1 to 65535 are taken and others leave the port as it was. Of a key given twice the
// last counts, but of a section given twice the first. For disable, winsock_win wins over internet
// whichever stands first in the file, and it is the one key that section is read for. Headers must
// match exactly, in case and without trailing blanks.
TEST_F(ConfigTest, WinsockSections) {
    const std::vector<udp_case> cases = {
        {"port with blanks", "[internet]\n  port =  80  \n", 80, 0, 0},
        {"port 0 leaves it", "[internet]\nport=0\n", 24785, 0, 0},
        {"port not a number", "[internet]\nport=abc\n", 24785, 0, 0},
        {"largest port", "[internet]\nport=65535\n", 65535, 0, 0},
        {"port 65536 refused", "[internet]\nport=81\nport=65536\n", 81, 0, 0},
        {"negative port refused", "[internet]\nport=-1\n", 24785, 0, 0},
        {"port beyond 32 bits refused", "[internet]\nport=99999999999\n", 24785, 0, 0},
        {"forceport", "[internet]\nforceport=3\n", 24785, 3, 0},
        {"forceport not a number", "[internet]\nforceport=x\n", 24785, 0, 0},
        {"disable yes", "[internet]\ndisable=yes\n", 24785, 0, 1},
        {"disable Yes", "[internet]\ndisable=Yes\n", 24785, 0, 0},
        {"disable 1", "[internet]\ndisable=1\n", 24785, 0, 1},
        {"disable empty", "[internet]\ndisable=\n", 24785, 0, 0},
        {"winsock_win over internet", "[internet]\ndisable=0\n[winsock_win]\ndisable=1\n", 24785, 0,
         1},
        {"winsock_win off over internet on", "[winsock_win]\ndisable=0\n[internet]\ndisable=1\n",
         24785, 0, 0},
        {"winsock_win alone", "[winsock_win]\ndisable=y\nport=99\n", 24785, 0, 1},
        {"keys of conns not for udp", "[conns]\nport=81\ndisable=1\n", 24785, 0, 0},
        {"keys compare whole", "[internet]\nports=81\nforceport2=3\ndisabled=1\n", 24785, 0, 0},
        {"last of a key twice", "[internet]\nport=81\nport=82\n", 82, 0, 0},
        {"second internet never read", "[internet]\nport=81\n[internet]\nport=82\nforceport=1\n",
         81, 0, 0},
        {"header with a blank", "[internet] \nport=81\n", 24785, 0, 0},
        {"header other case", "[Internet]\nport=81\n", 24785, 0, 0},
        {"header last without line end", "port=81\n[internet]", 24785, 0, 0},
        {"comment", "[internet]\n# port=81\n  # port=82\n", 24785, 0, 0},
        {"[x=1] keeps the section", "[internet]\n[x=1]\nport=81\n", 81, 0, 0},
        {"1023-character line",
         "[internet]\n# " + std::string(1020, 'x') + "\nport=81\nforceport=2\n", 24785, 2, 0},
        {"over-long port line", "[internet]\nport=81" + std::string(1500, ' ') + "\nforceport=2\n",
         24785, 2, 0},
        {"last line without line end", "[internet]\nforceport=1\nport=81", 81, 1, 0},
        {"Windows line ends", "[internet]\r\nport=81\r\n[winsock_win]\r\ndisable=y\r\n", 81, 0, 1},
    };
    for (const udp_case &c : cases) {
        SCOPED_TRACE(c.label);
        // Needed between cases: many of them expect 24785, which a port set by an earlier case
        // would otherwise replace.
        restore_settings();
        ASSERT_EQ(read_text(c.content), 0);
        EXPECT_EQ(udp_port, c.port);
        EXPECT_EQ(udp_forceport, c.forceport);
        EXPECT_EQ(udp_disable, c.disable);
    }
}

TEST_F(ConfigTest, LocalHostSection) {
    ASSERT_EQ(read_text("[internet]\ndisable=1\n[localhost]\ndisable = yes\n"), 0);
    EXPECT_EQ(local_host_disable, 1);
    // The readings build on each other here, with no restoring between them. The switch has to be
    // turned off by an explicit 0, since a file that leaves the key out would keep the 1.
    ASSERT_EQ(read_text("[localhost]\ndisable=0\n"), 0);
    EXPECT_EQ(local_host_disable, 0);
    ASSERT_EQ(read_text("[winsock_win]\ndisable=1\n"), 0);
    EXPECT_EQ(local_host_disable, 0) << "only its own section switches it";
    ASSERT_EQ(read_text("[localhost]\ndisabled=1\ndisable_all=1\n"), 0);
    EXPECT_EQ(local_host_disable, 0) << "keys compare whole";
}

TEST_F(ConfigTest, BinaryContentChangesNothing) {
    std::string noise;
    std::uint32_t state = 12345;
    for (int i = 0; i < 5000; ++i) {
        // A fixed starting value gives the same bytes in each run, so a failure can be repeated.
        // The unsigned product wraps by definition, and the top byte is used because the low bits
        // of such a generator repeat quickly.
        state = state * 1103515245u + 12345u;
        noise.push_back(static_cast<char>(state >> 24));
    }
    // Content without a single usable line still counts as a file that was read.
    ASSERT_EQ(read_text(noise), 0);
    for (int n : wrapped_drivers)
        EXPECT_EQ(*settings_of_driver(n), defaults) << "driver " << n;
    EXPECT_EQ(udp_port, 24785);
    EXPECT_EQ(local_host_disable, 0);
}

// Each read closes its file: a host that reads its settings again and again keeps no descriptor
// open, and the file can be removed (Windows refuses that for an open file).
TEST_F(ConfigTest, EachReadClosesTheFile) {
    const std::string path = write_file("[conns]\nconn_resend_rate=300\n");
    // Counted once the file has been written, so only the three readings can make a difference.
    const std::int64_t before = open_descriptors();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(read_config_file(path.c_str()), 0);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_TRUE(std::filesystem::remove(path));
}

TEST_F(ConfigTest, ReadingAgainChangesOnlyWhatTheFileSets) {
    ASSERT_EQ(read_text("[conns]\nconn_outqueue_size=4\n[internet]\nport=81\nforceport=1\n"), 0);
    // The address is kept to show that a second reading writes into the existing record, so a
    // pointer to it stays good.
    const conn_settings *udp_record = settings_of_driver(3);
    ASSERT_EQ(read_text("[conns]\nconn_resend_rate=300\n[internet]\nforceport=0\n"), 0);
    EXPECT_EQ(settings_of_driver(3), udp_record) << "the same record is changed";
    // The 4 is left from the first file and the 300 comes from the second.
    EXPECT_EQ(*settings_of_driver(3), (conn_settings{4, 16, 300}));
    EXPECT_EQ(udp_port, 81);
    // Unlike a port of 0, a forceport of 0 is a value and replaces the earlier 1.
    EXPECT_EQ(udp_forceport, 0);
}

TEST_F(ConfigTest, SettingsSurviveShutdownAndInit) {
    ASSERT_EQ(read_text("[conns]\nconn_inqueue_size=8\n[internet]\nport=81\n"
                        "[localhost]\ndisable=1\n"),
              0);
    // Compared after the new init: the record is carried over as it is, not freed and built again
    // with equal values.
    const conn_settings *local_record = settings_of_driver(9);
    ASSERT_EQ(zanvo_shutdown(), 0);
    ASSERT_EQ(zanvo_init(), 0);
    EXPECT_EQ(settings_of_driver(9), local_record);
    EXPECT_EQ(*settings_of_driver(9), (conn_settings{16, 8, 1000}));
    EXPECT_EQ(udp_port, 81);
    EXPECT_EQ(local_host_disable, 1);
}

// Out of memory, the reading says so (config_no_memory): either nothing of the file was kept and
// nothing changed, or one driver's settings record could not be made and that driver alone keeps
// the defaults.
TEST_F(ConfigTest, OutOfMemoryIsReportedAndLeavesADriverAsItWas) {
    // Each part sets something that can be seen: conns for all wrapped drivers, internet for
    // driver 3 and the port, localhost for driver 9 and its switch. This lets the rounds below
    // tell how far a reading came.
    const std::string text = "[conns]\nconn_outqueue_size=64\n[internet]\nconn_resend_rate=5\n"
                             "port=81\n[localhost]\ndisable=1\nconn_inqueue_size=4\n";
    int nothing_read = 0;
    int one_driver_short = 0;
    std::int64_t failed = for_each_failing_allocation([&](std::int64_t n) -> bool {
        // Takes the drivers' records away again, so that each round has to make all of them and
        // the count of allocations stays the same.
        restore_settings();
        arm_failure(n);
        std::int32_t result = read_text(text);
        bool reached = disarm_failure(n);
        EXPECT_EQ(result, reached ? config_no_memory : config_read) << "allocation " << n;
        // The text sets port 81, so a port still at 24785 shows that nothing of the file was
        // applied. The failure then struck before the first driver was served.
        if (reached && udp_port == 24785) {
            ++nothing_read;
            EXPECT_EQ(local_host_disable, 0);
            for (int d : wrapped_drivers)
                EXPECT_EQ(settings_of_driver(d), nullptr) << "driver " << d;
            return reached;
        }
        // The drivers' own keys never need memory of their own.
        EXPECT_EQ(udp_port, 81);
        EXPECT_EQ(local_host_disable, 1);
        int without = 0;
        for (int d : wrapped_drivers) {
            SCOPED_TRACE("driver " + std::to_string(d) + ", allocation " + std::to_string(n));
            const conn_settings *own = settings_of_driver(d);
            if (!own) {
                ++without;
                continue;
            }
            // All drivers take the 64 from conns. Driver 3 then has its rate of 5 from internet,
            // and driver 9 its in queue size of 4 from localhost.
            conn_settings expected{64, 16, 1000};
            if (d == 3)
                expected.resend_rate = 5;
            if (d == 9)
                expected.inqueue_size = 4;
            EXPECT_EQ(*own, expected);
        }
        // One failed record must not stop the reading: the drivers after it still get theirs, so
        // exactly one is missing, and none in the last round, where no allocation failed.
        EXPECT_EQ(without, reached ? 1 : 0);
        one_driver_short += without;
        return reached;
    });
    EXPECT_EQ(one_driver_short, 8) << "one record for each wrapped driver";
    EXPECT_GE(nothing_read, 3) << "the document's text, sections and entries";
    // Each failed allocation must have ended in one of the two outcomes, with none counted twice
    // or left out.
    EXPECT_EQ(failed, nothing_read + one_driver_short);
}

} // namespace
} // namespace zanvo::test
