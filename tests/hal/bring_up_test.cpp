// Bring-up of the application core: start-up order, clock gating, the interrupt registry, the
// cycle-counter timer, fault texts and the DMA service.
#include <gtest/gtest.h>

#include <cstring>

#include "hal_run.h"
#include "kiro_hal/kiro_hal_bus.h"
#include "kiro_hal/kiro_hal_cortex.h"
#include "kiro_hal/kiro_hal_dma.h"
#include "kiro_hal/kiro_hal_interrupt.h"
#include "kiro/core/kernel.h"
#include "kiro/core/log.h"
#include "platform/clock.h"
#include "platform/cortex.h"
#include "sim/devices/core_peripherals.h"

namespace {

// Returns npos when the part is missing, after recording a non-fatal failure that names it, so the
// caller's order comparisons still run.
size_t position_of(const std::string& text, const std::string& part) {
    const size_t at = text.find(part);
    EXPECT_NE(at, std::string::npos) << part;
    return at;
}

TEST(HalBringUp, InitOkLinesFollowTheStartUpOrderOnTheLogPort) {
    // The 50 ms delay gives the log port time to send the start-up lines before the run stops.
    ASSERT_EQ(k40test::run_started([] { kiro_delay_ms(50); }, true), SimRunResult::Stopped);
    // Logged before the log port exists, kept and sent once it does.
    const std::string log = k40test::log_port_output();
    // Each expected line carries the ANSI reset "\033[0m" between its tag and its message, so a
    // match needs the exact colour codes as well as the text.
    const size_t os = position_of(log, "[KiroHalOs] \033[0mInit OK\r\n");
    const size_t clock = position_of(log, "[KiroHalClock] \033[0mInit OK\r\n");
    const size_t rng = position_of(log, "[D][RNG] \033[0mInitializing RNG\r\n");
    const size_t interrupt = position_of(log, "[KiroHalInterrupt] \033[0mInit OK\r\n");
    const size_t resources = position_of(log, "[KiroHalResources] \033[0mInit OK\r\n");
    EXPECT_LT(os, clock);
    EXPECT_LT(clock, rng);
    EXPECT_LT(rng, interrupt);
    EXPECT_LT(interrupt, resources);
    // The SysTick reload of 179999 follows from the 180 MHz clock: 180,000,000 / 1000 − 1, because
    // SysTick counts reload + 1 cycles per tick, which gives a 1 ms tick.
    EXPECT_EQ(SystemCoreClock, 180'000'000u);
    EXPECT_EQ(platform_systick_get_reload(), 179'999u);
}

TEST(HalBringUp, LogLinesLeaveTheUlpUartByteForByte) {
    ASSERT_EQ(k40test::run_started(
                  [] {
                      kiro_log_print_format(KiroLogLevelWarn, "Probe", "colour %d", 3);
                      kiro_delay_ms(20);  // 230400 baud: the line takes its time
                  },
                  true),
              SimRunResult::Stopped);
    const std::string port = k40test::log_port_output();
    // "\033[0;33m" is the ANSI yellow that a Warn line starts with, and the whole line, from
    // colour to CRLF, must appear intact.
    EXPECT_NE(port.find("\033[0;33m[W][Probe] \033[0mcolour 3\r\n"), std::string::npos) << port;
    // If find and rfind agree, the text occurs exactly once, since the check above has already
    // ruled out npos.
    EXPECT_EQ(port.find("colour 3"), port.rfind("colour 3")) << "once";
}

TEST(HalBus, EnablingTwiceIsFatalEnableDisableEnableWorks) {
    // Enable, disable, enable must all pass. The guard returns early, which fails the Halted
    // assertion, if the re-enable did not take. The logged mark then shows that the halt came from
    // the final, duplicate enable and not from an earlier call.
    ASSERT_EQ(k40test::run_early([] {
                  kiro_hal_bus_enable(KiroHalBusQEI_PCLK);
                  kiro_hal_bus_disable(KiroHalBusQEI_PCLK);
                  kiro_hal_bus_enable(KiroHalBusQEI_PCLK);
                  if (!kiro_hal_bus_is_enabled(KiroHalBusQEI_PCLK))
                      return;
                  kiro_log_puts("second enable\n");
                  kiro_hal_bus_enable(KiroHalBusQEI_PCLK);
              }),
              SimRunResult::Halted);
    EXPECT_NE(k40test::captured_log().find("second enable"), std::string::npos);
}

TEST(HalBus, ValuesLandInTheirRegisterAndUlpClocksAreReadModifyWrite) {
    // These are statics because the body lambda captures nothing; the results are read after the
    // run ends.
    static uint32_t ulp_before, ulp_after, second;
    ASSERT_EQ(k40test::run_early([] {
                  ulp_before = platform_clock_enable_read(PlatformClockEnableUlp);
                  kiro_hal_bus_enable(KiroHalBusUlpPCM);
                  ulp_after = platform_clock_enable_read(PlatformClockEnableUlp);
                  second = platform_clock_enable_read(PlatformClockEnableM4Second);
              }),
              SimRunResult::Returned);
    // The early start turned the ULP GPIO clock on; enabling another ULP clock keeps it.
    EXPECT_NE(ulp_before, 0u);
    // Every bit that was set before is still set, so the enable kept the existing ULP clocks. The
    // next check shows that a new bit was added.
    EXPECT_EQ(ulp_after & ulp_before, ulp_before);
    EXPECT_NE(ulp_after, ulp_before);
    EXPECT_NE(second, 0u) << "the uDMA and GPIO clocks live in the second M4 register";
}

// Adds the int behind the context, so with a context of 1 it counts calls.
int isr_calls;
void count_isr(void* context) {
    isr_calls += *static_cast<int*>(context);
}

TEST(HalInterrupt, SecondRoutineOnATakenSlotIsFatalClearingAndSettingAgainWorks) {
    static int one = 1;
    ASSERT_EQ(k40test::run_started([] {
                  kiro_hal_interrupt_set_isr(KiroHalInterruptIdTimer1, count_isr, &one);
                  platform_nvic_set_pending(3);
                  // Passing a null routine frees the slot, so the following set_isr_ex is allowed.
                  // Only the third registration, made on a taken slot, must halt.
                  kiro_hal_interrupt_set_isr(KiroHalInterruptIdTimer1, nullptr, nullptr);
                  kiro_hal_interrupt_set_isr_ex(KiroHalInterruptIdTimer1,
                                                KiroHalInterruptPriorityHigh, count_isr, &one);
                  platform_nvic_set_pending(3);
                  kiro_log_puts("re-registered\n");
                  kiro_hal_interrupt_set_isr(KiroHalInterruptIdTimer1, count_isr, &one);
              }),
              SimRunResult::Halted);
    EXPECT_EQ(isr_calls, 2);
    EXPECT_NE(k40test::captured_log().find("re-registered"), std::string::npos);
}

TEST(HalInterrupt, PriorityIsTenMinusTheLevelAndTimeInRoutinesIsCounted) {
    static uint32_t normal, kami_sama, before, after;
    static int one = 1;
    ASSERT_EQ(k40test::run_started([] {
                  kiro_hal_interrupt_set_isr(KiroHalInterruptIdTimer0, count_isr, &one);
                  kiro_hal_interrupt_set_isr_ex(KiroHalInterruptIdQEI,
                                                KiroHalInterruptPriorityKamiSama, count_isr, &one);
                  normal = platform_nvic_get_priority(2);
                  kami_sama = platform_nvic_get_priority(49);
                  before = kiro_hal_interrupt_get_time_in_isr_total();
                  platform_nvic_set_pending(2);
                  // The total is read again after the pend, so the routine has run in between and
                  // its time must have been added.
                  after = kiro_hal_interrupt_get_time_in_isr_total();
              }),
              SimRunResult::Stopped);
    EXPECT_EQ(normal, 10u);
    EXPECT_EQ(kami_sama, 4u);
    EXPECT_GT(after, before);
}

TEST(HalCortex, ThousandMicrosecondTimerExpiresAfter180000CyclesFromTheResetCounter) {
    static KiroHalCortexTimer timer;
    static uint32_t elapsed;
    ASSERT_EQ(k40test::run_early([] {
                  // At 180 MHz, 1000 µs is 1000 × 180 = 180000 cycles, and that is the value the
                  // timer must hold.
                  timer = kiro_hal_cortex_timer_get(1000);
                  while (!kiro_hal_cortex_timer_is_expired(timer)) {
                  }
                  elapsed = platform_dwt_cycle_counter() - timer.start;
              }),
              SimRunResult::Returned);
    EXPECT_EQ(timer.value, 180'000u);
    EXPECT_GE(elapsed, 180'000u);
    // The busy loop may overrun the deadline by less than 180 cycles, which is 1 µs at this clock.
    EXPECT_LT(elapsed, 180'000u + 180);
    EXPECT_LT(timer.start, 180'000u) << "the early start resets the counter";
}

TEST(HalFaults, BusFaultNamesItsCausesAndANullAddress) {
    ASSERT_EQ(k40test::run_started([] {
                  // Setting the fault status bits and a bus fault address of 0 in the simulated
                  // core, then pending exception 5 (Cortex-M's bus fault), drives the real fault
                  // handler's decoding.
                  simdev::core_peripherals().fault_status =
                      PLATFORM_CFSR_PRECISERR | PLATFORM_CFSR_STKERR | PLATFORM_CFSR_BFARVALID;
                  simdev::core_peripherals().bus_fault_address = 0;
                  sim_nvic_set_pending(5);
              }),
              SimRunResult::Halted);
    // The causes come out stacking first, then precise access. A valid fault address of 0 adds the
    // NULL pointer note, and the whole report is wrapped in ANSI red.
    EXPECT_NE(k40test::captured_log().find("\r\n\033[0;31mBus fault:\r\n"
                                           " - stacking for exception entry\r\n"
                                           " - precise data access\r\n"
                                           " -- at 0x0 -- NULL pointer dereference\033[0m\r\n"),
              std::string::npos)
        << k40test::captured_log();
}

TEST(HalFaults, UsageFaultNamesItsCauses) {
    ASSERT_EQ(k40test::run_started([] {
                  simdev::core_peripherals().fault_status =
                      PLATFORM_CFSR_DIVBYZERO | PLATFORM_CFSR_UNDEFINSTR;
                  // Exception 6 is Cortex-M's usage fault. Both status bits must each give their
                  // own line, in the order shown.
                  sim_nvic_set_pending(6);
              }),
              SimRunResult::Halted);
    EXPECT_NE(k40test::captured_log().find(
                  "\r\n\033[0;31mUsage fault\r\n - division by zero\r\n"
                  " - undefined instruction\r\npossible stack overflow\r\n\033[0m"),
              std::string::npos)
        << k40test::captured_log();
}

TEST(HalFaults, NmiStopsTheFirmwareWithItsName) {
    // Exception 2 is Cortex-M's NMI; the halt report must name its handler.
    ASSERT_EQ(k40test::run_started([] { sim_nvic_set_pending(2); }), SimRunResult::Halted);
    EXPECT_NE(k40test::captured_log().find("NMIHandler"), std::string::npos)
        << k40test::captured_log();
}

int dma_done;
// Adds the int behind the context, so with a context of 1 it counts completions.
void on_dma_done(void* context) {
    dma_done += *static_cast<int*>(context);
}

TEST(HalDma, MemoryTransferRunsToTheEndAndCallsTheChannelCallbackOnce) {
    static uint32_t source[64], destination[64];
    static int one = 1;
    ASSERT_EQ(k40test::run_started([] {
                  // Each word is distinct, so a dropped, repeated or shifted word fails the
                  // memcmp.
                  for (uint32_t i = 0; i < 64; ++i)
                      source[i] = 0xA5000000u + i;
                  kiro_hal_dma_set_callback(3, on_dma_done, &one);
                  // 64 items of 32 bits, with both addresses stepping 32 bits, copy the whole
                  // 256-byte array.
                  const KiroHalDmaTransfer transfer = {reinterpret_cast<uintptr_t>(source),
                                                       reinterpret_cast<uintptr_t>(destination),
                                                       64,
                                                       KiroHalDmaTransferTypeAuto,
                                                       KiroHalDmaDataWidth32,
                                                       KiroHalDmaAddressIncrement32,
                                                       KiroHalDmaDataWidth32,
                                                       KiroHalDmaAddressIncrement32};
                  kiro_hal_dma_init_channel(3, &transfer);
                  // The millisecond gives the transfer time to finish and call back before the
                  // channel is torn down.
                  kiro_delay_ms(1);
                  kiro_hal_dma_deinit_channel(3);
              }),
              SimRunResult::Stopped);
    EXPECT_EQ(std::memcmp(source, destination, sizeof source), 0);
    EXPECT_EQ(dma_done, 1);
}

}  // namespace
