// Exchanges between a conn on the fault driver and its peer on Local Host, each side with
// settings of its own: the fixture that the adaptive and liveness exchange tests share.
#pragma once

#include "drivers/builtin_drivers.h"
#include "fault_driver.h"
#include "registry/registry.h"
#include "wrapper_fixture.h"

namespace zanvo::test {

struct exchange_case {
    const char *label;
    conn_settings faulty; // the conn whose datagrams meet the faults
    conn_settings clean;  // its peer, on Local Host
    fault_profile faults;
};

class FaultyExchange : public WrapperTest, public ::testing::WithParamInterface<exchange_case> {
  protected:
    void TearDown() override {
        zanvo_shutdown(); // conns close while the settings they were made with are in place
        fault_driver().settings = nullptr;
        local_host_driver.settings = kept_;
        WrapperTest::TearDown();
    }
    // Gives each driver its side's settings, seeds the faults and brings the fault driver up:
    // its number, or 0.
    std::int32_t start_drivers(std::uint32_t seed) {
        case_ = GetParam();
        fault_driver().settings = &case_.faulty;
        local_host_driver.settings = &case_.clean;
        std::int32_t faulty = register_driver(0, &fault_driver());
        if (faulty == 0 || zanvo_initdriver(faulty) != 1)
            return 0;
        reset_faults(case_.faults, seed);
        return faulty;
    }

  private:
    conn_settings *kept_ = local_host_driver.settings;
    exchange_case case_{};
};

inline std::string exchange_label(const ::testing::TestParamInfo<exchange_case> &param) {
    return param.param.label;
}

} // namespace zanvo::test
