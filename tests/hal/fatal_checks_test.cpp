// Misuse of the hardware layer ends in a fatal check. Each case runs on a freshly started chip
// and leaves a mark just before the call that must stop it, so a crash elsewhere fails the case.
#include <gtest/gtest.h>

#include "hal_run.h"
#include "kiro_hal/kiro_hal_bus.h"
#include "kiro_hal/kiro_hal_dma.h"
#include "kiro_hal/kiro_hal_gpio.h"
#include "kiro_hal/kiro_hal_interrupt.h"
#include "kiro_hal/kiro_hal_resources.h"
#include "kiro_hal/kiro_hal_serial.h"
#include "kiro_hal/kiro_hal_serial_control.h"
#include "kiro/core/log.h"
#include "platform/cortex.h"

namespace {

// One misuse case, whose name becomes the suffix of the parameterised test name.
struct FatalCase {
    const char* name;
    void (*misuse)();
    // When this is set, the test also requires the mark in the log, which shows that the earlier,
    // legal calls succeeded.
    const char* reached = nullptr;  // logged by the misuse before its last, fatal call
};

void noop_isr(void*) {}
void noop_gpio(void*) {}

// UULP pin 4 is one past the 0 to 3 range that the interrupt-callback case expects to be rejected.
const GpioPin gpio_uulp_4 = {GpioTypeUulp, 4};
// 3 is past the valid pin types, so initialising with it must halt.
const GpioPin gpio_bad_type = {static_cast<GpioType>(3), 0};

const FatalCase kFatalCases[] = {
    {"DisableClockThatIsOff", [] { kiro_hal_bus_disable(KiroHalBusQEI_PCLK); }},
    {"BusValueAbove106", [] { kiro_hal_bus_enable(static_cast<KiroHalBus>(107)); }},
    {"InterruptIdAbove4",
     [] { kiro_hal_interrupt_set_isr(KiroHalInterruptIdMax, noop_isr, nullptr); }},
    {"InterruptPriorityInvalid",
     [] {
         // 4 is outside the priority values, so registration halts before the routine is stored.
         kiro_hal_interrupt_set_isr_ex(KiroHalInterruptIdTimer2,
                                       static_cast<KiroHalInterruptPriority>(4), noop_isr, nullptr);
     }},
    {"InterruptWithoutRoutine",
     [] {
         // The line is enabled and pended with no routine registered, so the dispatcher itself
         // must halt.
         platform_nvic_enable_irq(4);
         platform_nvic_set_pending(4);
     }},
    {"DmaChannelAbove31", [] { kiro_hal_dma_deinit_channel(32); }},
    {"SerialIdOutsideTheTable",
     [] {
         // 3 is outside the serial table, so init must halt before it uses the handle.
         static KiroHalSerialHandle handle = {static_cast<KiroHalSerialId>(3), true};
         kiro_hal_serial_init(&handle, 115200);
     }},
    {"SerialInitTwice",
     [] {
         KiroHalSerialHandle* handle = kiro_hal_serial_control_acquire(KiroHalSerialIdUart1);
         kiro_hal_serial_init(handle, 115200);
         kiro_log_puts("first init done\n");
         // The same handle is initialised a second time; the first init must pass, as the mark
         // shows.
         kiro_hal_serial_init(handle, 115200);
     },
     "first init done"},
    {"SerialDmaOver1024Bytes",
     [] {
         // 1025 is one byte over the 1024-byte DMA limit.
         static uint8_t buffer[1025];
         KiroHalSerialHandle* handle = kiro_hal_serial_control_acquire(KiroHalSerialIdUart1);
         kiro_hal_serial_init(handle, 115200);
         kiro_hal_serial_dma_tx(handle, buffer, sizeof buffer);
     }},
    {"SerialDmaOnTheUlpUart",
     [] {
         static uint8_t buffer[4];
         KiroHalSerialHandle* handle = kiro_hal_serial_control_acquire(KiroHalSerialIdUlpuart);
         kiro_hal_serial_init(handle, 115200);
         // Receive DMA on the ULP UART must halt even though the port was acquired and
         // initialised.
         kiro_hal_serial_dma_rx_start(handle, buffer, sizeof buffer);
     }},
    {"SerialFlowControlInvalid",
     [] {
         KiroHalSerialHandle* handle = kiro_hal_serial_control_acquire(KiroHalSerialIdUsart0);
         kiro_hal_serial_init(handle, 115200);
         // 2 is outside the flow-control values.
         kiro_hal_serial_set_hw_flow_control(handle, static_cast<KiroHalSerialHwFlowControl>(2));
     }},
    {"ReleasingAFreePort",
     [] {
         KiroHalSerialHandle* handle = kiro_hal_serial_control_acquire(KiroHalSerialIdUart1);
         kiro_hal_serial_control_release(handle);
         kiro_log_puts("released once\n");
         // The second release hits a port that is already free.
         kiro_hal_serial_control_release(handle);
     },
     "released once"},
    {"LoggingAt4000001Baud",
     [] { kiro_hal_serial_control_set_logging_config(KiroHalSerialIdUlpuart, 4'000'001); }},
    {"SerialControlInitTwice", [] { kiro_hal_serial_control_init(); }},
    {"GpioNullPin", [] { kiro_hal_gpio_read(nullptr); }},
    {"GpioUulpPull",
     [] { kiro_hal_gpio_init(&gpio_sw_ok, GpioModeInput, GpioPullUp, GpioSpeedLow); }},
    {"GpioBadType", [] { kiro_hal_gpio_init_simple(&gpio_bad_type, GpioModeInput); }},
    {"GpioBadMode", [] { kiro_hal_gpio_init_simple(&gpio_sw_busy, static_cast<GpioMode>(3)); }},
    {"GpioUlpOnHpForAnHpPin",
     [] { kiro_hal_gpio_enable_ulp_on_hp(&gpio_sw_busy, GpioAltFnUnused); }},
    {"GpioNullCallback",
     [] { kiro_hal_gpio_add_int_callback(&gpio_sw_busy, GpioConditionFall, nullptr, nullptr); }},
    {"GpioBadCondition",
     [] {
         kiro_hal_gpio_add_int_callback(&gpio_sw_busy, static_cast<GpioCondition>(3), noop_gpio,
                                        nullptr);
     }},
    {"GpioUulpPinAbove3",
     [] { kiro_hal_gpio_add_int_callback(&gpio_uulp_4, GpioConditionFall, noop_gpio, nullptr); }},
    {"GpioRemoveWithoutCallback", [] { kiro_hal_gpio_remove_int_callback(&gpio_sw_status); }},
    {"GpioGroupInterrupt",
     [] {
         platform_nvic_enable_irq(50);
         platform_nvic_set_pending(50);
     }},
};

class HalFatalCheck : public testing::TestWithParam<FatalCase> {};

TEST_P(HalFatalCheck, StopsTheFirmware) {
    // The lambda passed to run_started captures nothing, so the case's function is handed over
    // through this static.
    static void (*misuse)();
    misuse = GetParam().misuse;
    ASSERT_EQ(k40test::run_started([] {
                  // The "started" mark proves the body ran. The absence of "misuse returned"
                  // proves the halt came from the misuse and not after it.
                  kiro_log_puts("started\n");
                  misuse();
                  kiro_log_puts("misuse returned\n");
              }),
              SimRunResult::Halted);
    const std::string log = k40test::captured_log();
    EXPECT_NE(log.find("started\n"), std::string::npos);
    EXPECT_EQ(log.find("misuse returned"), std::string::npos);
    if (GetParam().reached != nullptr) {
        EXPECT_NE(log.find(GetParam().reached), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Misuse, HalFatalCheck, testing::ValuesIn(kFatalCases),
                         [](const testing::TestParamInfo<FatalCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(HalSerialFatal, InvalidSerialIdNamesItself) {
    ASSERT_EQ(k40test::run_started([] {
                  // Id 7 is out of range for a deinit, and the halt message must name the problem.
                  static KiroHalSerialHandle handle = {static_cast<KiroHalSerialId>(7), false};
                  kiro_hal_serial_deinit(&handle);
              }),
              SimRunResult::Halted);
    EXPECT_NE(k40test::captured_log().find("Invalid serial id"), std::string::npos)
        << k40test::captured_log();
}

}  // namespace
