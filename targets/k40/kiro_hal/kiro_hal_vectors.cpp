/*
 * Builds the vector table at compile time and holds the handlers of the faults. Every chip
 * interrupt slot starts as a handler that returns at once, then the core exceptions and the
 * drivers' interrupts are put in their slots. Core slots that are not set stay null from the
 * value-initialised array. kiro_hal_vectors_load hands the finished table to the platform layer.
 * Bus and usage faults read the fault status once, print each cause whose bit is set between
 * colour escapes, and then crash; NMI and HardFault crash at once with a name.
 */
#include "kiro_hal/kiro_hal_vectors.h"

#include <array>

#include "kiro/core/check.h"
#include "kiro/core/log.h"
#include "platform/cortex.h"

// Handlers of the drivers, by vector name.
extern "C" {
void SysTick_Handler();
void IRQ002_Handler();
void IRQ003_Handler();
void IRQ004_Handler();
void IRQ005_Handler();
void IRQ010_Handler();
void IRQ012_Handler();
void IRQ018_Handler();
void IRQ019_Handler();
void IRQ021_Handler();
void IRQ031_Handler();
void IRQ033_Handler();
void IRQ038_Handler();
void IRQ039_Handler();
void IRQ049_Handler();
void IRQ050_Handler();
void IRQ051_Handler();
void IRQ052_Handler();
void IRQ053_Handler();
void IRQ054_Handler();
void IRQ055_Handler();
void IRQ056_Handler();
void IRQ057_Handler();
void IRQ058_Handler();
void IRQ059_Handler();
}

namespace {

// One fault-status bit and the line printed when that bit is set.
struct FaultCause {
    uint32_t bit;
    const char* text;
};

// When several bits are set at once, their lines are printed in this order.
constexpr FaultCause kBusFaultCauses[] = {
    {PLATFORM_CFSR_LSPERR, " - lazy stacking for exception entry\r\n"},
    {PLATFORM_CFSR_STKERR, " - stacking for exception entry\r\n"},
    {PLATFORM_CFSR_UNSTKERR, " - unstacking for exception return\r\n"},
    {PLATFORM_CFSR_IMPRECISERR, " - imprecise data access\r\n"},
    {PLATFORM_CFSR_PRECISERR, " - precise data access\r\n"},
    {PLATFORM_CFSR_IBUSERR, " - instruction\r\n"},
};

constexpr FaultCause kUsageFaultCauses[] = {
    {PLATFORM_CFSR_DIVBYZERO, " - division by zero\r\n"},
    {PLATFORM_CFSR_UNALIGNED, " - unaligned access\r\n"},
    {PLATFORM_CFSR_NOCP, " - no coprocessor\r\n"},
    {PLATFORM_CFSR_INVPC, " - invalid PC\r\n"},
    {PLATFORM_CFSR_INVSTATE, " - invalid state\r\n"},
    {PLATFORM_CFSR_UNDEFINSTR, " - undefined instruction\r\n"},
};

// Prints the text of each entry whose bit is set in status, in table order; a status with none of
// the bits set prints nothing.
void print_causes(uint32_t status, const FaultCause* causes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if ((status & causes[i].bit) != 0) {
            kiro_log_puts(causes[i].text);
        }
    }
}

// Interrupts this firmware does not use return at once.
void unused_handler() {}

// The first 16 slots are the core's exceptions, so chip interrupt 5 sits in slot 21.
constexpr uint32_t chip(uint32_t irq) {
    return 16 + irq;
}

// An immediately invoked constexpr lambda fills the table, so the table is a constant and needs no
// start-up code.
constexpr std::array<PlatformVector, PlatformVectorCount> kVectorTable = [] {
    std::array<PlatformVector, PlatformVectorCount> table{};
    // An enabled interrupt that no driver owns returns instead of jumping through a null slot. The
    // driver entries below overwrite their own slots.
    for (uint32_t exception = chip(0); exception < PlatformVectorCount; ++exception) {
        table[exception] = unused_handler;
    }
    table[2] = NMI_Handler;
    table[3] = HardFault_Handler;
    table[4] = MemManage_Handler;
    table[5] = BusFault_Handler;
    table[6] = UsageFault_Handler;
    table[12] = unused_handler;  // debug monitor: no debugger on this target
    table[15] = SysTick_Handler;
    table[chip(2)] = IRQ002_Handler;
    table[chip(3)] = IRQ003_Handler;
    table[chip(4)] = IRQ004_Handler;
    table[chip(5)] = IRQ005_Handler;
    table[chip(10)] = IRQ010_Handler;
    table[chip(12)] = IRQ012_Handler;
    table[chip(18)] = IRQ018_Handler;
    table[chip(19)] = IRQ019_Handler;
    table[chip(21)] = IRQ021_Handler;
    table[chip(31)] = IRQ031_Handler;
    table[chip(33)] = IRQ033_Handler;
    table[chip(38)] = IRQ038_Handler;
    table[chip(39)] = IRQ039_Handler;
    table[chip(49)] = IRQ049_Handler;
    table[chip(50)] = IRQ050_Handler;
    table[chip(51)] = IRQ051_Handler;
    table[chip(52)] = IRQ052_Handler;
    table[chip(53)] = IRQ053_Handler;
    table[chip(54)] = IRQ054_Handler;
    table[chip(55)] = IRQ055_Handler;
    table[chip(56)] = IRQ056_Handler;
    table[chip(57)] = IRQ057_Handler;
    table[chip(58)] = IRQ058_Handler;
    table[chip(59)] = IRQ059_Handler;
    return table;
}();

}  // namespace

// The table is a namespace-scope object, so the pointer stays valid for the whole run.
void kiro_hal_vectors_load() {
    platform_vector_table_load(kVectorTable.data());
}

extern "C" {

void NMI_Handler() {
    kiro_crash("NMIHandler");
}

void HardFault_Handler() {
    kiro_crash("HardFault");
}

void MemManage_Handler() {
    kiro_check(false);
}

void BusFault_Handler() {
    // Read once: both the cause list and the address check below use this value.
    const uint32_t status = platform_scb_fault_status();
    // "\033[0;31m" turns the terminal red, and "\033[0m" at the end turns it back before the crash
    // report.
    kiro_log_puts("\r\n\033[0;31mBus fault:\r\n");
    print_causes(status, kBusFaultCauses, std::size(kBusFaultCauses));
    // The address is printed only when the valid bit says it was captured. An address of 0 gets
    // the extra null-pointer note.
    if ((status & PLATFORM_CFSR_BFARVALID) != 0) {
        const uint32_t address = platform_scb_bus_fault_address();
        kiro_log_puts(" -- at 0x");
        kiro_log_puthex32(address);
        if (address == 0) {
            kiro_log_puts(" -- NULL pointer dereference");
        }
    }
    kiro_log_puts("\033[0m\r\n");
    kiro_crash("BusFault");
}

void UsageFault_Handler() {
    const uint32_t status = platform_scb_fault_status();
    kiro_log_puts("\r\n\033[0;31mUsage fault\r\n");
    print_causes(status, kUsageFaultCauses, std::size(kUsageFaultCauses));
    // Printed whatever causes were set.
    kiro_log_puts("possible stack overflow\r\n");
    kiro_log_puts("\033[0m");
    kiro_crash("UsageFault");
}

}  // extern "C"
