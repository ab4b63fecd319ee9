#pragma once
// The crypto engine and the key storage on the simulated chip in virtual time: the NWP booted
// through the SDK, the test body on a firmware thread.
#include <cstdint>
#include <string>

namespace cryptotest {

// Runs `body` with the NWP booted, erased common flash without simulated flash time and the fixed
// device secret (k40test::run_with_nwp).
void run(void (*body)());

// Programs bytes into the common flash (bits can only be cleared), from the test body.
void flash_program(uint32_t address, const void* bytes, uint32_t length);

// Everything the firmware logged in the last run.
std::string log();

}  // namespace cryptotest
