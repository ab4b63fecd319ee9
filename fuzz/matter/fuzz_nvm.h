#pragma once
// The storage service's object model in memory, and the few Matter platform pieces the Matter
// storage calls, for fuzzing it without the simulated chip.
#include <cstddef>
#include <cstdint>

namespace fuzz_nvm {

void reset();
void store(uint32_t key, const uint8_t* data, size_t length);
// Fires the system layer's pending timers (the map save).
void run_timers();

}  // namespace fuzz_nvm
