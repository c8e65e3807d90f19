// Only a regular file is read: a FIFO that nobody writes, a device that never ends or a socket
// named by ZANVO_CONFIG fails zanvo_init at once instead of stalling or spinning it. POSIX only
// (the Windows kinds, consoles and pipes, are refused by the file type the system reports).
#include "config_fixture.h"

#include "platform/environment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace zanvo::test {
namespace {

class SpecialFileTest : public ConfigTest {
  protected:
    void TearDown() override {
        EXPECT_TRUE(platform::set_environment_text(config_variable, nullptr));
        ConfigTest::TearDown();
    }
};

// Runs init in a thread and waits for it a bounded time. A FIFO opened for reading waits for a
// writer: on the way out the test opens it for writing once, which lets a stalled init go on, so
// that a failure is reported rather than hanging the suite.
std::int32_t init_within(const std::string &fifo_to_release) {
    auto init = std::async(std::launch::async, [] { return zanvo_init(); });
    if (init.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "zanvo_init stalled";
        if (!fifo_to_release.empty()) {
            int writer = open(fifo_to_release.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                close(writer);
        }
    }
    return init.get();
}

TEST_F(SpecialFileTest, NothingButARegularFileIsRead) {
    const std::string fifo = (dir_ / "fifo.cfg").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir_ / "fifo_dir");
    const std::string fifo_in_dir = (dir_ / "fifo_dir" / "zanvo.cfg").string();
    ASSERT_EQ(mkfifo(fifo_in_dir.c_str(), 0600), 0);
    struct named {
        std::string path;
        std::string fifo; // to release when init stalls
    };
    std::vector<named> cases = {
        {fifo, fifo}, {(dir_ / "fifo_dir").string(), fifo_in_dir}, {"/dev/null", ""}};
    if (access("/dev/zero", R_OK) == 0)
        cases.push_back({"/dev/zero", ""}); // a read that never ends
    for (const named &c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(zanvo_shutdown(), 0);
        ASSERT_TRUE(platform::set_environment_text(config_variable, c.path.c_str()));
        EXPECT_EQ(init_within(c.fifo), ZANVO_INIT_SETTINGS_UNREADABLE);
        EXPECT_EQ(zanvo_shutdown(), 1) << "not initialised";
        ASSERT_TRUE(platform::set_environment_text(config_variable, nullptr));
        ASSERT_EQ(zanvo_init(), 0);
        EXPECT_EQ(read_config_file(c.path.c_str()), config_unreadable);
    }
}

TEST_F(SpecialFileTest, ALinkToARegularFileIsRead) {
    const std::string target = write_file("[internet]\nport=2345\n", "target.cfg");
    const std::string link = (dir_ / "link.cfg").string();
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(zanvo_shutdown(), 0);
    ASSERT_TRUE(platform::set_environment_text(config_variable, link.c_str()));
    ASSERT_EQ(zanvo_init(), 0);
    EXPECT_EQ(udp_port, 2345);
}

TEST_F(SpecialFileTest, AFileTheProcessMayNotReadFailsInit) {
    const std::string locked = write_file("[internet]\nport=2346\n", "locked.cfg");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    int probe = open(locked.c_str(), O_RDONLY);
    if (probe >= 0) {
        close(probe);
        GTEST_SKIP() << "this user reads files without read permission (root)";
    }
    ASSERT_EQ(zanvo_shutdown(), 0);
    ASSERT_TRUE(platform::set_environment_text(config_variable, locked.c_str()));
    EXPECT_EQ(zanvo_init(), ZANVO_INIT_SETTINGS_UNREADABLE);
    EXPECT_EQ(udp_port, 24785);
}

} // namespace
} // namespace zanvo::test
