/*
 * Implements the CMSIS core intrinsics by forwarding them to the simulated CPU; enabling and
 * disabling interrupts write PRIMASK as 0 and 1.
 */
#include "platform/cmsis_core.h"

#include "sim/cpu.h"

uint32_t __get_IPSR(void) {
    return sim_cpu_get_ipsr();
}

uint32_t __get_PRIMASK(void) {
    return sim_cpu_get_primask();
}

void __set_PRIMASK(uint32_t primask) {
    sim_cpu_set_primask(primask);
}

void __enable_irq(void) {
    sim_cpu_set_primask(0);
}

void __disable_irq(void) {
    sim_cpu_set_primask(1);
}

uint32_t __get_BASEPRI(void) {
    return sim_cpu_get_basepri();
}

void __set_BASEPRI(uint32_t basepri) {
    sim_cpu_set_basepri(basepri);
}

void __WFI(void) {
    sim_cpu_wait_for_interrupt();
}

void platform_core_halt(void) {
    sim_cpu_halt();
}
