/*
 * Keeps a routine and context for each of five chip interrupt lines and routes the vector handlers
 * to them. It adds the cycles each routine takes to a shared total that the SysTick handler also
 * feeds. Registration writes the slot, then clears, prioritises and enables the line; removal
 * disables the line before emptying the slot. A table built at compile time maps exception numbers
 * to names for reports.
 */
#include "kiro_hal/kiro_hal_interrupt.h"

#include <array>
#include <cstddef>

#include "kiro/core/check.h"
#include "kiro/core/log.h"
#include "platform/cortex.h"

namespace {

// Routine slots indexed by KiroHalInterruptId plus the running cycle total;
// kiro_hal_interrupt_reset zeroes both.
struct KiroHalIterrupt {
    KiroHalInterruptISRPair isr[KiroHalInterruptIdMax];
    uint32_t counter_time_in_isr_total;
};

KiroHalIterrupt kiro_hal_interrupt;

constexpr PlatformIrqn kIrqnById[KiroHalInterruptIdMax] = {2, 3, 4, 5, 49};
// Hardware priority is this base minus the requested level, and on the NVIC lower numbers preempt:
// Normal 0 becomes 10, Highest 3 becomes 7, Lowest -3 becomes 13 and KamiSama 6 becomes 4.
constexpr uint32_t kPriorityBase = 10;
// SVCall gets 0, the most urgent level, and PendSV 15, less urgent than any level a registered
// line can get.
constexpr uint32_t kSvCallPriority = 0;
constexpr uint32_t kPendSvPriority = 15;

// Accepts -3 to 3 and the one extra level 6; 4, 5 and anything else fail the caller's check.
bool priority_valid(KiroHalInterruptPriority priority) {
    return (priority >= KiroHalInterruptPriorityLowest &&
            priority <= KiroHalInterruptPriorityHighest) ||
           priority == KiroHalInterruptPriorityKamiSama;
}

// Runs the line's routine and counts the cycles it took.
void call_isr(KiroHalInterruptId id) {
    const uint32_t start = platform_dwt_cycle_counter();
    // The pair is copied before the call; a line firing with an empty slot fails the check.
    const KiroHalInterruptISRPair pair = kiro_hal_interrupt.isr[id];
    kiro_check(pair.isr != nullptr);
    pair.isr(pair.context);
    kiro_hal_interrupt_account_since(start);
}

}  // namespace

void kiro_hal_interrupt_reset() {
    kiro_hal_interrupt = {};
}

void kiro_hal_interrupt_init() {
    platform_nvic_set_priority(PlatformIrqnSvCall, kSvCallPriority);
    platform_nvic_set_priority(PlatformIrqnPendSv, kPendSvPriority);
    platform_scb_enable_faults(true, true, true);
    kiro_log_print_format(KiroLogLevelInfo, "KiroHalInterrupt", "Init OK");
}

void kiro_hal_interrupt_set_isr(KiroHalInterruptId id, KiroHalInterruptISR isr, void* context) {
    kiro_hal_interrupt_set_isr_ex(id, KiroHalInterruptPriorityNormal, isr, context);
}

void kiro_hal_interrupt_set_isr_ex(KiroHalInterruptId id, KiroHalInterruptPriority priority,
                                   KiroHalInterruptISR isr, void* context) {
    kiro_check(id < KiroHalInterruptIdMax);
    kiro_check(priority_valid(priority));
    const PlatformIrqn irqn = kIrqnById[id];
    KiroHalInterruptISRPair& slot = kiro_hal_interrupt.isr[id];
    // The slot is written and a barrier issued before the line is enabled, so a handler that runs
    // right after the enable sees the routine; clearing first discards a request left pending from
    // before.
    if (isr != nullptr) {
        kiro_check(slot.isr == nullptr);
        slot = {isr, context};
        platform_memory_barrier();
        platform_nvic_clear_pending(irqn);
        platform_nvic_set_priority(irqn, kPriorityBase - priority);
        platform_nvic_enable_irq(irqn);
    } else {
        // The line is disabled and its pending request dropped before the slot is emptied, so
        // call_isr cannot run against a null routine.
        platform_nvic_disable_irq(irqn);
        platform_nvic_clear_pending(irqn);
        slot = {nullptr, nullptr};
        platform_memory_barrier();
    }
}

uint32_t kiro_hal_interrupt_get_time_in_isr_total() {
    return kiro_hal_interrupt.counter_time_in_isr_total;
}

void kiro_hal_interrupt_account_since(uint32_t start) {
    // Unsigned subtraction survives one wrap of the cycle counter: start 0xFFFFFFF0 and a reading
    // of 0x10 add 0x20.
    kiro_hal_interrupt.counter_time_in_isr_total += platform_dwt_cycle_counter() - start;
}

extern "C" {
void IRQ002_Handler() {
    call_isr(KiroHalInterruptIdTimer0);
}
void IRQ003_Handler() {
    call_isr(KiroHalInterruptIdTimer1);
}
void IRQ004_Handler() {
    call_isr(KiroHalInterruptIdTimer2);
}
void IRQ005_Handler() {
    call_isr(KiroHalInterruptIdTimer3);
}
void IRQ049_Handler() {
    call_isr(KiroHalInterruptIdQEI);
}
}

namespace {

constexpr size_t kChipInterruptBase = 16;  // chip interrupt n is exception 16 + n

struct ExceptionName {
    uint8_t exception_number;
    const char* name;
};

constexpr uint8_t chip(uint8_t irq) {
    return static_cast<uint8_t>(kChipInterruptBase + irq);
}

// Core exceptions, then the chip's interrupt lines by vendor number (unlisted lines are reserved).
constexpr ExceptionName kExceptionNames[] = {
    {2, "NMI"},
    {3, "HardFault"},
    {4, "MemMgmt"},
    {5, "BusFault"},
    {6, "UsageFault"},
    {11, "SVC"},
    {12, "DebugMon"},
    {14, "PendSV"},
    {15, "SysTick"},
    {chip(2), "TIMER0"},
    {chip(3), "TIMER1"},
    {chip(4), "TIMER2"},
    {chip(5), "TIMER3"},
    {chip(6), "CAP_SENSOR"},
    {chip(7), "COMP2"},
    {chip(8), "COMP1"},
    {chip(10), "UDMA1"},
    {chip(11), "ADC"},
    {chip(12), "ULPSS_UART"},
    {chip(13), "I2C2"},
    {chip(14), "I2S1"},
    {chip(15), "IR_DECODER"},
    {chip(16), "SSI2"},
    {chip(17), "FIM"},
    {chip(18), "ULP_EGPIO_PIN"},
    {chip(19), "ULP_EGPIO_GROUP"},
    {chip(20), "NPSS_TO_MCU_WDT_INTR"},
    {chip(21), "NPSS_TO_MCU_GPIO_INTR"},
    {chip(22), "NPSS_TO_MCU_SYSRTC_INTR"},
    {chip(23), "NPSS_TO_MCU_BOD_INTR"},
    {chip(24), "NPSS_TO_MCU_BUTTON_INTR"},
    {chip(25), "NPSS_TO_MCU_SDC_INTR"},
    {chip(26), "NPSS_TO_MCU_WIRELESS_INTR"},
    {chip(27), "NPSS_MCU_INTR"},
    {chip(28), "MCU_CAL_ALARM"},
    {chip(29), "MCU_CAL_RTC"},
    {chip(31), "GPDMA"},
    {chip(33), "UDMA0"},
    {chip(34), "CT"},
    {chip(35), "HIF0"},
    {chip(36), "HIF1"},
    {chip(37), "SIO"},
    {chip(38), "USART0"},
    {chip(39), "UART1"},
    {chip(41), "EGPIO_WAKEUP"},
    {chip(42), "I2C0"},
    {chip(44), "SSISlave"},
    {chip(46), "GSPI0"},
    {chip(47), "SSI0"},
    {chip(48), "MCPWM"},
    {chip(49), "QEI"},
    {chip(50), "EGPIO_GROUP_0"},
    {chip(51), "EGPIO_GROUP_1"},
    {chip(52), "EGPIO_PIN_0"},
    {chip(53), "EGPIO_PIN_1"},
    {chip(54), "EGPIO_PIN_2"},
    {chip(55), "EGPIO_PIN_3"},
    {chip(56), "EGPIO_PIN_4"},
    {chip(57), "EGPIO_PIN_5"},
    {chip(58), "EGPIO_PIN_6"},
    {chip(59), "EGPIO_PIN_7"},
    {chip(60), "QSPI"},
    {chip(61), "I2C1"},
    {chip(62), "MVP"},
    {chip(63), "MVP_WAKEUP"},
    {chip(64), "I2S0"},
    {chip(67), "PLL_CLOCK"},
    {chip(74), "TASS_P2P"},
};

// Direct lookup by exception number; built once at compile time from the list above.
constexpr size_t kNameTableSize = chip(74) + 1;
// Numbers absent from kExceptionNames stay null; the table has 91 slots, 0 to 90, where 90 is
// chip(74).
constexpr std::array<const char*, kNameTableSize> kNameByException = [] {
    std::array<const char*, kNameTableSize> table{};
    for (const auto& entry : kExceptionNames)
        table[entry.exception_number] = entry.name;
    return table;
}();

}  // namespace

// Numbers past the table, 91 to 255, and numbers without an entry, such as 0, 1 or chip(9), give
// null; 65 gives "QEI".
const char* kiro_hal_interrupt_get_name(uint8_t exception_number) {
    if (exception_number >= kNameByException.size())
        return nullptr;
    return kNameByException[exception_number];
}
