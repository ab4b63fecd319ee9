/*
 * Raises a numbered interrupt by marking it pending in the NVIC; while firmware is running, the
 * marking is deferred through a zero-delay world event.
 */
#include "sim/devices/irq.h"

#include <cstdint>

#include "sim/cpu.h"
#include "sim/world.h"

namespace simdev {
namespace {

void pend(void* context) {
    sim_nvic_set_pending(SimExceptionIrq0 +
                         static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context)));
}

}  // namespace

void raise_irq(uint32_t irq) {
    // The IRQ number is carried in the callback's context pointer, so the deferred call needs no
    // storage.
    void* const context = reinterpret_cast<void*>(static_cast<uintptr_t>(irq));
    if (sim_cpu_in_firmware()) {
        sim_world_schedule_in(0, pend, context);
    } else {
        pend(context);
    }
}

}  // namespace simdev
