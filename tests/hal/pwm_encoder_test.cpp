// The RGB light's PWM and the encoder's turn reports.
#include <gtest/gtest.h>

#include <vector>

#include "hal_run.h"
#include "kiro/core/kernel.h"
#include "kiro_hal/kiro_hal_pwm.h"
#include "kiro_hal/kiro_hal_qei.h"
#include "sim/devices/pwm.h"
#include "sim/devices/qei.h"
#include "sim/world.h"

namespace {

// duty holds the sim's channels 0, 2 and 3 in that order; the test shows channel 2 carrying
// set_rgb's second value. Only channel 0's period is kept.
struct PwmSnapshot {
    uint32_t period;
    uint32_t duty[3];
    simdev::LedColour led;
};

PwmSnapshot snapshot() {
    return {simdev::pwm_channel(0).period,
            {simdev::pwm_channel(0).duty, simdev::pwm_channel(2).duty, simdev::pwm_channel(3).duty},
            simdev::pwm_led_colour()};
}

// A value v gives a duty of v × period / 256. So 255 gives 255 × 60000 / 256 = 59765 in integer
// division, and 0 gives 0. Stopping keeps the duty registers but dims the LED.
TEST(HalPwm, FullValueIs255Of256OfThePeriodAndZeroIsOff) {
    static PwmSnapshot full, off, stopped;
    ASSERT_EQ(k40test::run_started([] {
                  kiro_hal_pwm_start();
                  kiro_hal_pwm_set_rgb(255, 255, 255);
                  full = snapshot();
                  kiro_hal_pwm_set_rgb(0, 0, 0);
                  off = snapshot();
                  kiro_hal_pwm_set_rgb(255, 128, 1);
                  kiro_hal_pwm_stop();
                  stopped = snapshot();
              }),
              SimRunResult::Stopped);
    EXPECT_EQ(full.period, 60'000u);  // 3 kHz at 180 MHz
    for (uint32_t duty : full.duty) {
        EXPECT_EQ(duty, 255u * 60'000u / 256u);
    }
    EXPECT_EQ(full.led.red, 255);
    EXPECT_EQ(full.led.green, 255);
    EXPECT_EQ(full.led.blue, 255);
    for (uint32_t duty : off.duty)
        EXPECT_EQ(duty, 0u);
    EXPECT_EQ(off.led.red + off.led.green + off.led.blue, 0);
    // After stop, channel 2 still holds 128 × 60000 / 256 = 30000; only the LED colour falls to
    // zero.
    EXPECT_EQ(stopped.duty[1], 128u * 60'000u / 256u);
    EXPECT_EQ(stopped.led.red + stopped.led.green + stopped.led.blue, 0) << "pins released";
}

struct Report {
    int16_t delta;
    uint64_t at_ms;
};
std::vector<Report> reports;

// Stamps each report with the virtual clock in whole milliseconds, so gaps between reports can be
// off by up to 1 ms.
void on_delta(int16_t delta, void*) {
    reports.push_back({delta, sim_clock_now_ns() / 1'000'000});
}

int sum(size_t from, size_t to) {
    int total = 0;
    for (size_t i = from; i < to; ++i)
        total += reports[i].delta;
    return total;
}

// A 30-count turn over 300 ms gives a report of 1 at once and then one per 28 ms window. The 500
// ms wait lets the turn and its last window finish, so a second turn of −5 starts a fresh count at
// −1.
TEST(HalEncoder, SteadyTurnReportsAtTheStartAndOncePerWindowAndEachTurnStartsFromZero) {
    static uint64_t window_ms;
    static size_t first_turn;
    reports.clear();
    reports.reserve(64);  // the callback runs in an interrupt handler, which must not allocate
    ASSERT_EQ(k40test::run_started([] {
                  kiro_hal_qei_init();
                  kiro_hal_qei_set_delta_pos_callback(on_delta, nullptr);
                  window_ms = simdev::qei_window_ns() / 1'000'000;
                  simdev::qei_turn(30, 100);  // 300 ms
                  kiro_delay_ms(500);
                  // Index of the first report of the second turn; everything before it belongs to
                  // the first turn.
                  first_turn = reports.size();
                  simdev::qei_turn(-5, 100);
                  kiro_delay_ms(300);
              }),
              SimRunResult::Stopped);
    ASSERT_GE(first_turn, 2u);
    EXPECT_EQ(reports[0].delta, 1) << "the first count starts the turn";
    EXPECT_EQ(window_ms, 28u);  // 10000 x 512 cycles at 180 MHz
    // One report per window while the knob turns (a window may see no new count at the end).
    EXPECT_GE(first_turn, 1 + 300 / 29);
    EXPECT_LE(first_turn, 1 + 300 / 28 + 1);
    for (size_t i = 1; i < first_turn; ++i) {
        // The 1 ms slack absorbs the millisecond truncation in on_delta.
        EXPECT_GE(reports[i].at_ms - reports[i - 1].at_ms, window_ms - 1);
    }
    EXPECT_EQ(sum(0, first_turn), 30);
    ASSERT_GT(reports.size(), first_turn);
    EXPECT_EQ(reports[first_turn].delta, -1) << "a new turn starts again from 0";
    EXPECT_EQ(sum(first_turn, reports.size()), -5);
}

}  // namespace
