// Pins: configuration by domain, open-drain levels, interrupt slots and their handlers.
#include <gtest/gtest.h>

#include "hal_run.h"
#include "kiro/core/kernel.h"
#include "kiro_hal/kiro_hal_gpio.h"
#include "kiro_hal/kiro_hal_resources.h"
#include "kiro/core/log.h"
#include "sim/devices/gpio.h"

namespace {

using simdev::ExternalDrive;
using simdev::GpioDomain;

int calls;
// Callback for slots that only need to be occupied: it ignores its argument and bumps the shared
// counter.
void count(void*) {
    ++calls;
}

// Distinct pin objects: slots belong to pins by address.
const GpioPin hp_pins[10] = {{GpioTypeHp, 20}, {GpioTypeHp, 21}, {GpioTypeHp, 22}, {GpioTypeHp, 23},
                             {GpioTypeHp, 24}, {GpioTypeHp, 25}, {GpioTypeHp, 26}, {GpioTypeHp, 27},
                             {GpioTypeHp, 28}, {GpioTypeHp, 29}};
// Eight ULP pins, none of them ULP 1. The self-removal test can fit them all into the domain only
// if the slot that ULP 1's callback gave up has really been freed.
const GpioPin ulp_pins[8] = {{GpioTypeUlp, 0}, {GpioTypeUlp, 2}, {GpioTypeUlp, 3},
                             {GpioTypeUlp, 4}, {GpioTypeUlp, 5}, {GpioTypeUlp, 8},
                             {GpioTypeUlp, 9}, {GpioTypeUlp, 10}};

// Eight HP registrations fill the domain. Removing pin 3 frees a slot that pin 8 then takes, and
// pin 9 is the ninth, which halts the simulated CPU. The run therefore ends Halted instead of
// Stopped.
TEST(HalGpio, NinthInterruptInADomainIsFatalAndRemovingFreesASlot) {
    ASSERT_EQ(k40test::run_started([] {
                  for (int i = 0; i < 8; ++i) {
                      kiro_hal_gpio_add_int_callback(&hp_pins[i], GpioConditionFall, count,
                                                     nullptr);
                  }
                  // Slots belong to pins by address, so removal goes by the same GpioPin object
                  // that was registered.
                  kiro_hal_gpio_remove_int_callback(&hp_pins[3]);
                  kiro_hal_gpio_add_int_callback(&hp_pins[8], GpioConditionFall, count, nullptr);
                  // Printed between the reuse and the fatal call, so the line appears only if
                  // hp_pins[8] was accepted without halting.
                  kiro_log_puts("slot reused\n");
                  // This is the ninth slot in the domain. The body never returns, so the test
                  // thread's sim_cpu_stop is not reached.
                  kiro_hal_gpio_add_int_callback(&hp_pins[9], GpioConditionFall, count, nullptr);
              }),
              SimRunResult::Halted);
    // captured_log keeps everything the logging core saw, including the crash report, so the
    // earlier line survives the halt.
    EXPECT_NE(k40test::captured_log().find("slot reused"), std::string::npos);
}

TEST(HalGpio, CallbackThatRemovesItselfLeavesItsSlotFree) {
    static int self_calls;
    static bool all_added;
    // The run reaches Stopped and all_added is set only if a callback that removes itself from
    // inside its handler leaves the slot free for later registrations.
    ASSERT_EQ(k40test::run_started([] {
                  // With a pull-up the line idles high, so an external Low gives a falling edge.
                  kiro_hal_gpio_init(&gpio_u5_irq, GpioModeInput, GpioPullUp, GpioSpeedLow);
                  kiro_hal_gpio_add_int_callback(
                      &gpio_u5_irq, GpioConditionFall,
                      [](void*) {
                          ++self_calls;
                          kiro_hal_gpio_remove_int_callback(&gpio_u5_irq);
                      },
                      nullptr);
                  // First fall: the delay lets the interrupt run, and the callback removes itself.
                  simdev::gpio_set_external({GpioDomain::Ulp, 1}, ExternalDrive::Low);
                  kiro_delay_ms(1);
                  // Releasing lets the pull-up raise the line, a rising edge that a Fall slot
                  // ignores. Driving Low again then gives a second fall, which must find no
                  // handler, so self_calls stays 1.
                  simdev::gpio_set_external({GpioDomain::Ulp, 1}, ExternalDrive::None);
                  simdev::gpio_set_external({GpioDomain::Ulp, 1}, ExternalDrive::Low);
                  kiro_delay_ms(1);
                  // If the self-removed slot were still taken, the eighth of these would be the
                  // ninth in the ULP domain and halt the run before all_added is set.
                  for (const GpioPin& pin : ulp_pins) {
                      kiro_hal_gpio_add_int_callback(&pin, GpioConditionRise, count, nullptr);
                  }
                  all_added = true;
              }),
              SimRunResult::Stopped);
    EXPECT_EQ(self_calls, 1);
    EXPECT_TRUE(all_added);
}

// Each domain gets one pin, with no init here; the configuration comes from kiro_hal_init in the
// test thread. Each Low-then-release pulse gives one fall and one rise, so Fall slots count 1 and
// the RiseFall slot counts 2.
TEST(HalGpio, EdgesReachTheCallbacksOfAllThreeDomains) {
    static int hp, ulp, uulp;
    ASSERT_EQ(k40test::run_started([] {
                  kiro_hal_gpio_add_int_callback(
                      &gpio_sw_busy, GpioConditionFall, [](void*) { ++hp; }, nullptr);
                  kiro_hal_gpio_add_int_callback(
                      &gpio_sw_status, GpioConditionFall, [](void*) { ++ulp; }, nullptr);
                  kiro_hal_gpio_add_int_callback(
                      &gpio_sw_ok, GpioConditionRiseFall, [](void*) { ++uulp; }, nullptr);
                  for (const auto& pin :
                       {simdev::PinRef{GpioDomain::Hp, 50}, simdev::PinRef{GpioDomain::Ulp, 7},
                        simdev::PinRef{GpioDomain::Uulp, 1}}) {
                      simdev::gpio_set_external(pin, ExternalDrive::Low);
                      // Each delay lets the edge's interrupt run before the next change of level.
                      kiro_delay_ms(1);
                      simdev::gpio_set_external(pin, ExternalDrive::None);
                      kiro_delay_ms(1);
                  }
              }),
              SimRunResult::Stopped);
    EXPECT_EQ(hp, 1);  // falling edge only
    EXPECT_EQ(ulp, 1);
    EXPECT_EQ(uulp, 2);  // both edges
}

// The pin reads high while nothing drives it and low while the sim holds its line low, so true
// means released.
TEST(HalGpio, InputPinsReadTheButtonsActiveLow) {
    static bool released, pressed;
    ASSERT_EQ(k40test::run_started([] {
                  released = kiro_hal_gpio_read(&gpio_sw_back);
                  simdev::gpio_set_external({GpioDomain::Uulp, 3}, ExternalDrive::Low);
                  pressed = kiro_hal_gpio_read(&gpio_sw_back);
              }),
              SimRunResult::Stopped);
    EXPECT_TRUE(released);
    EXPECT_FALSE(pressed);
}

// The line is low when the chip or the outside pulls it, and high only when both let go and the
// pull-up wins.
TEST(HalGpio, OpenDrainPinIsLowWhileEitherSidePullsIt) {
    static bool driven, released, held_outside, sync_low_seen;
    ASSERT_EQ(k40test::run_started([] {
                  kiro_hal_gpio_init(&gpio_u5_irq, GpioModeOutputOpenDrain, GpioPullUp,
                                     GpioSpeedLow);
                  kiro_hal_gpio_write_open_drain(&gpio_u5_irq, false);
                  driven = kiro_hal_gpio_read(&gpio_u5_irq);
                  // Tells the chip's own drive apart from an outside one, since a low read alone
                  // would not show which side pulls.
                  sync_low_seen = simdev::gpio_chip_drives_low({GpioDomain::Ulp, 1});
                  kiro_hal_gpio_write_open_drain(&gpio_u5_irq, true);
                  released = kiro_hal_gpio_read(&gpio_u5_irq);
                  simdev::gpio_set_external({GpioDomain::Ulp, 1}, ExternalDrive::Low);
                  // The chip has released the line (written true), yet the external Low still
                  // makes the read return false.
                  held_outside = kiro_hal_gpio_read(&gpio_u5_irq);
              }),
              SimRunResult::Stopped);
    EXPECT_FALSE(driven);
    EXPECT_TRUE(sync_low_seen);
    EXPECT_TRUE(released);
    EXPECT_FALSE(held_outside);
}

// Pins 9–11 first read low on their own pull-downs. After ULP 8 alone is given a pull-up, all
// three read high.
TEST(HalGpio, UlpPin8PullUpAlsoPullsUpPins9To11) {
    static bool before[3], after[3];
    static const GpioPin group[3] = {{GpioTypeUlp, 9}, {GpioTypeUlp, 10}, {GpioTypeUlp, 11}};
    static const GpioPin ulp8 = {GpioTypeUlp, 8};
    ASSERT_EQ(k40test::run_started([] {
                  for (const GpioPin& pin : group) {
                      kiro_hal_gpio_init(&pin, GpioModeInput, GpioPullDown, GpioSpeedLow);
                  }
                  for (int i = 0; i < 3; ++i)
                      before[i] = kiro_hal_gpio_read(&group[i]);
                  kiro_hal_gpio_init(&ulp8, GpioModeInput, GpioPullUp, GpioSpeedLow);
                  for (int i = 0; i < 3; ++i)
                      after[i] = kiro_hal_gpio_read(&group[i]);
              }),
              SimRunResult::Stopped);
    // The `<< i` tags a failure with the index into group, which is ULP pin 9 + i.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(before[i]) << i;
        EXPECT_TRUE(after[i]) << i;
    }
}

}  // namespace
