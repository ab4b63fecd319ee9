#include "crypto_run.h"

#include <gtest/gtest.h>

#include "hal_run.h"
#include "platform/sl_net.h"
#include "platform/sl_si91x_flash.h"
#include "sim/flash/flash.h"
#include "sim/nwp/crypto_engine.h"
#include "sim/nwp/nwp.h"

namespace cryptotest {
namespace {

const sl_wifi_device_configuration_t kConfiguration = {
    0x31, nullptr, SL_WIFI_BAND_MODE_2_4GHZ, SL_WIFI_REGION_WORLD_DOMAIN, {}, {1, 1, 1}, 0, 0};

void (*test_body)();

void boot_and_run() {
    ASSERT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &kConfiguration, nullptr, nullptr),
              SL_STATUS_OK);
    test_body();
}

}  // namespace

void run(void (*body)()) {
    std::string error;
    ASSERT_TRUE(simflash::flash_open("", &error)) << error;
    simflash::flash_set_timing(false);
    ASSERT_TRUE(simnwp::crypto_identity_load("", &error)) << error;
    simnwp::nwp_reset();
    test_body = body;
    EXPECT_EQ(run_started(boot_and_run), SimRunResult::Stopped) << captured_log();
}

void flash_program(uint32_t address, const void* bytes, uint32_t length) {
    ASSERT_EQ(sl_si91x_command_to_write_common_flash(address, static_cast<const uint8_t*>(bytes),
                                                     static_cast<uint16_t>(length),
                                                     SL_SI91X_COMMON_FLASH_WRITE),
              SL_STATUS_OK);
}

std::string log() {
    return captured_log();
}

}  // namespace cryptotest
