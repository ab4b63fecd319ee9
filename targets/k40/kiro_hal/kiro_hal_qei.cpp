/*
 * Turns the quadrature encoder into signed position deltas through a state machine run from the
 * QEI interrupt. At rest only the motion interrupts (position reset, position match at 1) are
 * armed. The first one starts velocity windows, and each computed window reports the movement
 * since the last report. A velocity below threshold stops the windows, zeroes the hardware
 * position and re-arms the motion interrupts. All state lives in one static struct that
 * kiro_hal_qei_init resets before registering the handler.
 */
#include "kiro_hal/kiro_hal_qei.h"

#include "kiro_hal/kiro_hal_bus.h"
#include "kiro_hal/kiro_hal_interrupt.h"
#include "kiro_hal/kiro_hal_resources.h"
#include "platform/qei.h"

namespace {

constexpr uint32_t kEncodingMode = 1;
constexpr uint32_t kClockFrequency = 511;
constexpr uint32_t kDeltaTime = 10000;
constexpr uint32_t kVelocityThreshold = 1;
constexpr uint32_t kPositionMatch = 1;
constexpr uint32_t kMotionStart = PLATFORM_QEI_INT_POSITION_RESET | PLATFORM_QEI_INT_POSITION_MATCH;
constexpr uint32_t kVelocity = PLATFORM_QEI_INT_VELOCITY_LESS | PLATFORM_QEI_INT_VELOCITY_COMPUTED;

typedef struct {
    KiroHalQeiState state;
    int pos;
    KiroHalQeiDeltaPosCallback delta_pos_callback;
    void* context;
} KiroHalQei;

KiroHalQei kiro_hal_qei;

// Sends the change since the last report; when idle it only zeroes pos. The int16 cast keeps
// deltas right across the 16-bit wrap: pos 65535 and position 1 give -65534, which becomes 2.
void report(uint16_t position) {
    if (kiro_hal_qei.state == HalQeiStateIDLE) {
        kiro_hal_qei.pos = 0;
        return;
    }
    const int16_t delta = static_cast<int16_t>(position - kiro_hal_qei.pos);
    if (delta != 0 && kiro_hal_qei.delta_pos_callback != nullptr) {
        kiro_hal_qei.delta_pos_callback(delta, kiro_hal_qei.context);
    }
    kiro_hal_qei.pos = position;
}

void on_motion_start() {
    // Only the first motion interrupt of a turn switches to velocity windows; the state is set
    // before report so the first delta is sent. The motion flags are acknowledged either way.
    if (kiro_hal_qei.state == HalQeiStateIDLE) {
        kiro_hal_qei.state = HalQeiStateStart;
        report(platform_qei_get_position());
        platform_qei_interrupt_mask(kMotionStart);
        platform_qei_interrupt_unmask(kVelocity);
        platform_qei_velocity_start();
        platform_qei_interrupt_ack(kVelocity);
    }
    platform_qei_interrupt_ack(kMotionStart);
}

void on_stop() {
    // The state goes idle before report, so report sends nothing and zeroes pos, in step with the
    // hardware position set to 0 below; motion interrupts are re-armed last.
    kiro_hal_qei.state = HalQeiStateIDLE;
    report(platform_qei_get_position());
    platform_qei_velocity_stop();
    platform_qei_interrupt_ack(kVelocity);
    platform_qei_interrupt_mask(kVelocity);
    platform_qei_set_position(0);
    platform_qei_interrupt_unmask(kMotionStart);
}

void qei_isr(void*) {
    const uint32_t status = platform_qei_interrupt_status();
    if ((status & kMotionStart) != 0) {
        on_motion_start();
    }
    if ((status & PLATFORM_QEI_INT_VELOCITY_COMPUTED) != 0) {
        kiro_hal_qei.state = HalQeiStateRotation;
        report(platform_qei_get_position());
        platform_qei_interrupt_ack(PLATFORM_QEI_INT_VELOCITY_COMPUTED);
    }
    if ((status & PLATFORM_QEI_INT_VELOCITY_LESS) != 0) {
        on_stop();
    }
}

}  // namespace

// Resets state before anything else, muxes the pins, clocks the block before configuring it, arms
// only motion interrupts and registers qei_isr at priority Normal last.
void kiro_hal_qei_init() {
    kiro_hal_qei = {};  // idle at position 0, no callback
    kiro_hal_gpio_init_ex(&gpio_encoder_a, GpioModeInput, GpioPullUp, GpioSpeedHigh,
                          GpioAltFn6SOCPERH_ON_ULP_GPIO_9);
    kiro_hal_gpio_init_ex(&gpio_encoder_b, GpioModeInput, GpioPullUp, GpioSpeedHigh,
                          GpioAltFn6SOCPERH_ON_ULP_GPIO_10);
    kiro_hal_gpio_init_ex(&gpio_i_encoder_a, GpioModeInput, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn3QEI_PHA);
    kiro_hal_gpio_init_ex(&gpio_i_encoder_b, GpioModeInput, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn3QEI_PHB);
    kiro_hal_bus_enable(KiroHalBusQEI_PCLK);
    platform_qei_set_encoding_mode(kEncodingMode);
    platform_qei_set_clock_frequency(kClockFrequency);
    platform_qei_set_delta_time(kDeltaTime);
    platform_qei_set_velocity_threshold(kVelocityThreshold);
    platform_qei_set_position_match(kPositionMatch);
    platform_qei_interrupt_unmask(kMotionStart);
    platform_qei_interrupt_mask(PLATFORM_QEI_INT_VELOCITY_COMPUTED);
    kiro_hal_interrupt_set_isr(KiroHalInterruptIdQEI, qei_isr, nullptr);
}

// A null callback stops delta reports while tracking continues.
void kiro_hal_qei_set_delta_pos_callback(KiroHalQeiDeltaPosCallback callback, void* context) {
    kiro_hal_qei.delta_pos_callback = callback;
    kiro_hal_qei.context = context;
}
