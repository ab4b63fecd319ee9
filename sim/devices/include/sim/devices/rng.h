#pragma once
// The hardware random generator: a seeded sequence, so virtual-time runs repeat exactly.
#include <cstdint>

namespace simdev {

void rng_reset();
void rng_set_running(bool running);
// The next word while running, 0 while stopped (as the stopped generator's register reads).
uint32_t rng_next();

}  // namespace simdev
