// The host's configuration file: zanvo_init reads the file that ZANVO_CONFIG names, before any
// driver is initialised. Without the variable every setting stays as it was and init succeeds; a
// host that names a file means it, so a name that leads to no regular file fails init.
#include "config_fixture.h"

#include "platform/environment.h"
#include "platform/file_status.h"

#include <string>
#include <vector>

namespace zanvo::test {
namespace {

class HostConfigTest : public ConfigTest {
  protected:
    void TearDown() override {
        EXPECT_TRUE(platform::set_environment_text(config_variable, nullptr));
        ConfigTest::TearDown();
    }

    // Sets the variable (null: removes it) and starts the library afresh; gives init's result.
    static std::int32_t init_with(const char *value) {
        EXPECT_TRUE(platform::set_environment_text(config_variable, value));
        EXPECT_EQ(zanvo_shutdown(), 0);
        return zanvo_init();
    }

    // True when no driver has a settings record of its own and the drivers' own settings are
    // the built-in ones: nothing was read.
    bool all_built_in() const {
        for (int n = 1; n <= 9; ++n)
            if (settings_of_driver(n) != nullptr)
                return false;
        return udp_port == 24785 && udp_forceport == 0 && udp_disable == 0 && udp_oneport == 0 &&
               local_host_disable == 0;
    }
};

// Every section and key the reader knows, each away from its built-in value.
const char every_key[] = "[conns]\n"
                         "conn_outqueue_size=64\n"
                         "conn_inqueue_size=32\n"
                         "conn_resend_rate=300\n"
                         "conn_resend_adaptive=yes\n"
                         "[internet]\n"
                         "port=30000\n"
                         "forceport=1\n"
                         "disable=no\n"
                         "oneport=yes\n"
                         "conn_outqueue_size=1024\n"
                         "conn_inqueue_size=1000\n"
                         "conn_resend_rate=200\n"
                         "conn_resend_adaptive=yes\n"
                         "[winsock_win]\n"
                         "disable=yes\n"
                         "[localhost]\n"
                         "disable=yes\n"
                         "conn_outqueue_size=8\n"
                         "conn_inqueue_size=4\n"
                         "conn_resend_rate=50\n"
                         "conn_resend_adaptive=no\n";

TEST_F(HostConfigTest, WithoutTheVariableNothingIsRead) {
    std::filesystem::current_path(dir_);
    write_file(every_key); // a zanvo.cfg in the current directory is not looked at either
    ASSERT_EQ(init_with(nullptr), 0);
    EXPECT_TRUE(all_built_in());
    EXPECT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 1);
    EXPECT_EQ(zanvo_initdriver(ZANVO_DRIVER_UDP), 1);
}

TEST_F(HostConfigTest, TheNamedFileSetsEveryKeyBeforeAnyDriverIsInitialised) {
    std::string path = write_file(every_key, "host.cfg");
    ASSERT_EQ(init_with(path.c_str()), 0);
    EXPECT_EQ(udp_port, 30000);
    EXPECT_EQ(udp_forceport, 1);
    EXPECT_EQ(udp_oneport, 1);
    EXPECT_EQ(udp_disable, 1) << "winsock_win over internet";
    EXPECT_EQ(local_host_disable, 1);
    EXPECT_EQ(*settings_of_driver(3), (conn_settings{1024, 1024, 200, 1}));
    EXPECT_EQ(*settings_of_driver(9), (conn_settings{8, 4, 50, 0}));
    for (int n : {2, 4, 5, 6, 7, 8})
        EXPECT_EQ(*settings_of_driver(n), (conn_settings{64, 32, 300, 1})) << n;
    EXPECT_EQ(settings_of_driver(1), nullptr);
    // Both switches were in force when the drivers came to be detected.
    EXPECT_EQ(zanvo_initdriver(ZANVO_DRIVER_UDP), 0);
    EXPECT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 0);
    EXPECT_EQ(zanvo_initdriver(ZANVO_DRIVER_NO_NETWORK), 1);
}

TEST_F(HostConfigTest, ADirectoryReadsItsZanvoCfg) {
    write_file("[localhost]\nconn_resend_adaptive=1\n");
    ASSERT_EQ(init_with(dir_.string().c_str()), 0);
    EXPECT_EQ(*settings_of_driver(9), (conn_settings{16, 16, 1000, 1}));
}

TEST_F(HostConfigTest, AnEmptyVariableNamesNothing) {
    ASSERT_EQ(init_with(""), 0);
    EXPECT_TRUE(all_built_in());
    EXPECT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 1);
    EXPECT_EQ(zanvo_initdriver(ZANVO_DRIVER_UDP), 1);
}

TEST_F(HostConfigTest, ANameThatLeadsToNoFileFailsInit) {
    std::filesystem::create_directory(dir_ / "empty");
    const std::vector<std::string> values = {
        (dir_ / "missing.cfg").string(),          // nothing there
        (dir_ / "empty").string(),                // a directory without zanvo.cfg
        (dir_ / "missing" / "x.cfg").string(),    // a directory that is not there
        (dir_ / std::string(1100, 'x')).string(), // longer than any name the reader takes
        "NUL", // on Windows the null device, no disk file; elsewhere nothing there
    };
    for (const std::string &value : values) {
        SCOPED_TRACE(value.size() > 80 ? value.substr(0, 80) + "..." : value);
        ASSERT_EQ(init_with(value.c_str()), ZANVO_INIT_SETTINGS_UNREADABLE);
        EXPECT_TRUE(all_built_in());
        EXPECT_EQ(zanvo_shutdown(), 1) << "not initialised";
        EXPECT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 0);
        // The host mends the name: the next init reads it.
        std::string fixed = write_file("[internet]\nport=82\n", "fixed.cfg");
        ASSERT_TRUE(platform::set_environment_text(config_variable, fixed.c_str()));
        ASSERT_EQ(zanvo_init(), 0);
        EXPECT_EQ(udp_port, 82);
        restore_settings();
    }
}

// A name of exactly 1023 bytes fits the reader's 1024-byte name buffer with its terminator and is
// read; one byte more fails init, and does not read the file its first 1023 bytes name either.
TEST_F(HostConfigTest, TheLongestNameIs1023Bytes) {
    // "./" steps pad the name to any length without deep directories.
    const std::string base = dir_.string() + "/";
    const std::string file = "bound.cfg";
    if (base.size() + file.size() + 2 > config_path_size - 1)
        GTEST_SKIP() << "the temporary directory's name is too long";
    std::string padding;
    while (base.size() + padding.size() + file.size() + 2 <= config_path_size - 1)
        padding += "./";
    std::string longest = base + padding + file;
    longest.insert(base.size() + padding.size(), config_path_size - 1 - longest.size(), 'x');
    ASSERT_EQ(longest.size(), config_path_size - 1);
    const std::string name = longest.substr(base.size() + padding.size());
    write_file("[internet]\nport=1023\n", name);
    write_file("[internet]\nport=1024\n", name + "g");
    if (platform::query_path(longest.c_str()) != platform::path_kind::other)
        GTEST_SKIP() << "the file system takes no names this long";
    ASSERT_EQ(init_with(longest.c_str()), 0);
    EXPECT_EQ(udp_port, 1023);
    restore_settings();
    ASSERT_EQ(init_with((longest + "g").c_str()), ZANVO_INIT_SETTINGS_UNREADABLE);
    EXPECT_EQ(udp_port, 24785) << "neither file is read";
}

// Names as the user typed them, whatever the system's code page: on Windows the variable is read
// as UTF-16.
TEST_F(HostConfigTest, ANameBeyondASCIIIsRead) {
    const std::string name = "r\xc3\xa9glages-\xe6\x97\xa5\xe6\x9c\xac-\xf0\x9f\x8e\xae.cfg";
    std::filesystem::path path =
        dir_ / std::filesystem::u8path(name); // UTF-16 on Windows, the bytes elsewhere
    std::ofstream(path, std::ios::binary) << "[internet]\nport=1234\n";
    ASSERT_TRUE(std::filesystem::exists(path));
    ASSERT_EQ(init_with((dir_.string() + "/" + name).c_str()), 0);
    EXPECT_EQ(udp_port, 1234);
}

TEST_F(HostConfigTest, InitFailsWhenTheReaderRunsOutOfMemory) {
    std::string path = write_file("[conns]\nconn_resend_adaptive=1\n[internet]\nport=81\n");
    // The allocations of an init that reads nothing come first; the reader's come after them.
    ASSERT_TRUE(platform::set_environment_text(config_variable, nullptr));
    ASSERT_EQ(zanvo_shutdown(), 0);
    mem_test::reset_count();
    ASSERT_EQ(zanvo_init(), 0);
    const std::int64_t plain_init = mem_test::attempts();
    ASSERT_TRUE(platform::set_environment_text(config_variable, path.c_str()));

    std::int64_t failed = for_each_failing_allocation([&](std::int64_t n) -> bool {
        zanvo_shutdown();
        restore_settings();
        mem_test::reset_count();
        arm_failure(plain_init + n);
        std::int32_t result = zanvo_init();
        bool reached = disarm_failure(plain_init + n);
        EXPECT_EQ(result, reached ? 1 : 0) << "reader allocation " << n;
        if (reached) {
            EXPECT_EQ(zanvo_shutdown(), 1) << "not initialised";
            // The host tries again: the next init reads the whole file.
            EXPECT_EQ(zanvo_init(), 0);
        }
        EXPECT_EQ(udp_port, 81);
        for (int d = 2; d <= 9; ++d)
            EXPECT_EQ(*settings_of_driver(d), (conn_settings{16, 16, 1000, 1})) << d;
        return reached;
    });
    EXPECT_GE(failed, 8 + 3) << "the document and one settings record for each conn driver";
}

} // namespace
} // namespace zanvo::test
