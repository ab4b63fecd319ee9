/*
 * Prepares the simulated flash and NWP model for one run, then hands `body` to run_started,
 * booting the NWP through sl_net_init first unless the options turn that off.
 */
#include "nwp_run.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/sl_net.h"
#include "sim/flash/flash.h"
#include "sim/nwp/crypto_engine.h"
#include "sim/nwp/nwp.h"

namespace k40test {

const sl_wifi_device_configuration_t kStationConfiguration = {
    0x31, nullptr, SL_WIFI_BAND_MODE_2_4GHZ, SL_WIFI_REGION_WORLD_DOMAIN, {}, {1, 1, 1}, 0, 0};

sl_status_t boot_nwp() {
    return sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &kStationConfiguration, nullptr, nullptr);
}

SimRunResult run_with_nwp(std::function<void()> body, const NwpOptions& options) {
    std::string error;
    // Both loads read state_dir; if either fails, the test fails and Halted is returned before the
    // core ever runs.
    if (!simflash::flash_open(options.state_dir, &error) ||
        !simnwp::crypto_identity_load(options.state_dir, &error)) {
        ADD_FAILURE() << error;
        return SimRunResult::Halted;
    }
    simflash::flash_set_timing(options.flash_timing);
    // The model goes back to power-on on every run, so runs do not carry NWP state between them.
    simnwp::nwp_reset();
    return run_started([&body, boot = options.boot] {
        if (boot) {
            const sl_status_t status = boot_nwp();
            // A failed boot returns from the firmware thread, so `body` never runs.
            if (status != SL_STATUS_OK) {
                ADD_FAILURE() << "the NWP did not boot: " << status;
                return;
            }
        }
        body();
    });
}

}  // namespace k40test
