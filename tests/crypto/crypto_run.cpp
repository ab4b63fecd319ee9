/*
 * Runs each crypto test body in the NWP simulation with flash timing turned off, and expects the
 * run to end Stopped, printing the captured log if it does not. flash_program writes common flash
 * through the si91x write command, with the length cast to 16 bits.
 */
#include "crypto_run.h"

#include <gtest/gtest.h>

#include "nwp_run.h"
#include "platform/sl_si91x_flash.h"

namespace cryptotest {

void run(void (*body)()) {
    k40test::NwpOptions options;
    options.flash_timing = false;
    EXPECT_EQ(k40test::run_with_nwp(body, options), SimRunResult::Stopped)
        << k40test::captured_log();
}

void flash_program(uint32_t address, const void* bytes, uint32_t length) {
    ASSERT_EQ(sl_si91x_command_to_write_common_flash(address, static_cast<const uint8_t*>(bytes),
                                                     static_cast<uint16_t>(length),
                                                     SL_SI91X_COMMON_FLASH_WRITE),
              SL_STATUS_OK);
}

std::string log() {
    return k40test::captured_log();
}

}  // namespace cryptotest
