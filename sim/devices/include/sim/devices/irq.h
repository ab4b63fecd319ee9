#pragma once
// Interrupt requests from device models.
#include <cstdint>

namespace simdev {

// Makes chip interrupt `irq` pending. From firmware context (a register access) the request is
// posted to the world, so the core takes it at its next yield point and never inside the model's
// own update.
void raise_irq(uint32_t irq);

}  // namespace simdev
