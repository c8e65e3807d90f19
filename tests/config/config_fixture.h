// Fixture for the configuration reader: a fresh temporary directory per test, files written into
// it byte for byte, and every process-wide setting the reader can change put back afterwards
// (cross-built, a whole test program shares one process).
#pragma once

#include "config/config_file.h"
#include "drivers/builtin_drivers.h"
#include "drivers/local_host/local_host.h"
#include "drivers/udp/udp_settings.h"
#include "heap/memory.h"
#include "support/library_fixture.h"
#include "wrapper/wrapper_driver.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>

namespace zanvo::test {

// The built-in driver records by driver number (index 0 unused).
inline std::array<driver_record *, 10> builtin_records() {
    return {nullptr,
            &no_network_driver,
            &winsock_dos_driver,
            &udp_driver,
            &berkeley_sockets_driver,
            &ipx_dos_driver,
            &serial_dos_driver,
            &serial_linux_driver,
            &serial_beos_driver,
            &local_host_driver};
}

class ConfigTest : public LibraryTest {
  protected:
    void SetUp() override {
        saved_port_ = udp_port;
        saved_forceport_ = udp_forceport;
        saved_udp_disable_ = udp_disable;
        saved_udp_oneport_ = udp_oneport;
        saved_local_host_disable_ = local_host_disable;
        for (std::size_t n = 1; n < records_.size(); ++n)
            saved_settings_[n] = records_[n]->settings;
        saved_path_ = std::filesystem::current_path();
        ASSERT_TRUE(make_directory()) << "no temporary directory could be made";
        LibraryTest::SetUp();
    }

    // Shut down before the settings go back: closing a conn may still consult its driver's sizes.
    void TearDown() override {
        mem_test::fail_nth(0);
        zanvo_shutdown();
        restore_settings();
        LibraryTest::TearDown();
        std::error_code ignored;
        std::filesystem::current_path(saved_path_, ignored);
        std::filesystem::remove_all(dir_, ignored);
    }

    // Frees the conn_settings records the reader attached and puts every setting back.
    void restore_settings() {
        for (std::size_t n = 1; n < records_.size(); ++n) {
            if (records_[n]->settings != saved_settings_[n]) {
                mem_free(records_[n]->settings);
                records_[n]->settings = saved_settings_[n];
            }
        }
        udp_port = saved_port_;
        udp_forceport = saved_forceport_;
        udp_disable = saved_udp_disable_;
        udp_oneport = saved_udp_oneport_;
        local_host_disable = saved_local_host_disable_;
    }

    // Writes content byte for byte into a file of the test directory; gives its path.
    std::string write_file(const std::string &content, const std::string &name = "zanvo.cfg") {
        std::filesystem::path path = dir_ / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        EXPECT_TRUE(out.good()) << "could not write " << path.string();
        return path.string();
    }

    // Writes content as zanvo.cfg of the test directory and reads it; gives the result.
    std::int32_t read_text(const std::string &content) {
        return read_config_file(write_file(content).c_str());
    }

    const conn_settings *settings_of_driver(int number) const {
        return records_[static_cast<std::size_t>(number)]->settings;
    }

    std::filesystem::path dir_;

  private:
    bool make_directory() {
        std::random_device seed;
        std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^
                               static_cast<std::uint64_t>(
                                   std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::path base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            dir_ = base / ("zanvo_config_" + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(dir_, error))
                return true;
        }
        return false;
    }

    std::array<driver_record *, 10> records_ = builtin_records();
    std::array<conn_settings *, 10> saved_settings_{};
    std::int32_t saved_port_ = 0;
    std::int32_t saved_forceport_ = 0;
    std::int32_t saved_udp_disable_ = 0;
    std::int32_t saved_udp_oneport_ = 0;
    std::int32_t saved_local_host_disable_ = 0;
    std::filesystem::path saved_path_;
};

} // namespace zanvo::test

namespace zanvo {

// Equality for conn_settings, for readable expectations (found by argument lookup).
inline bool operator==(const conn_settings &a, const conn_settings &b) {
    return a.outqueue_size == b.outqueue_size && a.inqueue_size == b.inqueue_size &&
           a.resend_rate == b.resend_rate && a.resend_adaptive == b.resend_adaptive &&
           a.keepalive == b.keepalive && a.timeout == b.timeout && a.farewell == b.farewell &&
           a.congestion_control == b.congestion_control;
}

inline void PrintTo(const conn_settings &s, std::ostream *out) {
    *out << "{" << s.outqueue_size << ", " << s.inqueue_size << ", " << s.resend_rate << ", "
         << s.resend_adaptive << ", " << s.keepalive << ", " << s.timeout << ", " << s.farewell
         << ", " << s.congestion_control << "}";
}

} // namespace zanvo
