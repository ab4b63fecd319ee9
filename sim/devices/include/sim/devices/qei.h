#pragma once
// The quadrature encoder model and the knob on it. Turning the knob steps the 16-bit position
// counter (in x1 encoding mode); crossing 0 downwards or upwards wraps and raises the
// position-reset condition, reaching the match value raises position-match. While the velocity
// counter runs, every window of delta_time x (clock_freq + 1) core cycles raises
// velocity-computed, and velocity-less too when the window saw fewer steps than the threshold.
#include <cstdint>

namespace simdev {

struct QeiState {
    uint32_t encoding_mode;
    uint32_t clock_frequency;
    uint32_t delta_time;
    uint32_t velocity_threshold;
    uint32_t position_match;
    uint16_t position;
    uint32_t interrupt_mask;  // set bits are masked
    uint32_t status;
    bool velocity_running;
    uint32_t window_steps;
};

void qei_reset();
QeiState& qei_state();
void qei_interrupt_unmask(uint32_t mask);
void qei_interrupt_mask(uint32_t mask);
void qei_interrupt_ack(uint32_t mask);
void qei_velocity_start();
void qei_velocity_stop();
// Window length in nanoseconds with the current settings.
uint64_t qei_window_ns();

// The knob: `counts` steps (negative: the other way), `counts_per_second` apart. A new turn
// replaces one still in progress. Returns the turn's duration in nanoseconds.
uint64_t qei_turn(int32_t counts, uint32_t counts_per_second);
bool qei_turning();

}  // namespace simdev
