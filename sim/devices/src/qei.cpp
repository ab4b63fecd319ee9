/*
 * Models a quadrature encoder interface. A simulated knob fires scheduled step events that move a
 * 16-bit position counter, and a repeating velocity window counts the steps taken in each window.
 * Both paths report conditions through raise, which latches status bits and fires the QEI
 * interrupt only for unmasked conditions. qei_reset sets the low four interrupt mask bits.
 * qei_turn cancels any unfinished turn before starting a new one.
 */
#include "sim/devices/qei.h"

#include "platform_registers/qei.h"
#include "sim/devices/clock_tree.h"
#include "sim/devices/irq.h"
#include "sim/world.h"

namespace simdev {
namespace {

struct Knob {
    int32_t steps_left;
    int32_t direction;
    uint64_t step_ns;
    SimEventId step_event;
};

struct Qei {
    QeiState state;
    Knob knob;
    SimEventId window_event;
};
constinit Qei qei;

void raise(uint32_t conditions) {
    qei.state.status |= conditions;
    // Status bits latch even when masked; the interrupt fires only if some reported condition has
    // its mask bit clear.
    if ((conditions & ~qei.state.interrupt_mask) != 0) {
        raise_irq(PlatformQeiIrqn);
    }
}

void count_step(int32_t direction) {
    QeiState& state = qei.state;
    // Encoding mode 0 ignores knob steps entirely: the position does not move and the window count
    // does not grow.
    if (state.encoding_mode == 0) {
        return;
    }
    const uint16_t before = state.position;
    state.position = static_cast<uint16_t>(state.position + direction);
    ++state.window_steps;
    uint32_t conditions = 0;
    // Wrap detection: stepping down from 0 to 65535, or up from 65535 to 0, both report a position
    // reset.
    if ((direction < 0 && before == 0) || (direction > 0 && state.position == 0)) {
        conditions |= PLATFORM_QEI_INT_POSITION_RESET;
    }
    if (state.position == state.position_match) {
        conditions |= PLATFORM_QEI_INT_POSITION_MATCH;
    }
    if (conditions != 0) {
        raise(conditions);
    }
}

void step(void*) {
    qei.knob.step_event = 0;
    count_step(qei.knob.direction);
    // Reschedules itself until the steps run out; a turn of 3 counts fires step three times.
    if (--qei.knob.steps_left > 0) {
        qei.knob.step_event = sim_world_schedule_in(qei.knob.step_ns, step, nullptr);
    }
}

void window_end(void*) {
    qei.window_event = 0;
    uint32_t conditions = PLATFORM_QEI_INT_VELOCITY_COMPUTED;
    // The condition uses the steps counted in the window that just ended, before the count is
    // cleared for the next one.
    if (qei.state.window_steps < qei.state.velocity_threshold) {
        conditions |= PLATFORM_QEI_INT_VELOCITY_LESS;
    }
    qei.state.window_steps = 0;
    // The window repeats, and its length is re-read from the current registers each time it is
    // scheduled.
    qei.window_event = sim_world_schedule_in(qei_window_ns(), window_end, nullptr);
    raise(conditions);
}

}  // namespace

void qei_reset() {
    qei = Qei{};
    qei.state.interrupt_mask = 0xF;
}

QeiState& qei_state() {
    return qei.state;
}

void qei_interrupt_unmask(uint32_t mask) {
    qei.state.interrupt_mask &= ~mask;
}

void qei_interrupt_mask(uint32_t mask) {
    qei.state.interrupt_mask |= mask;
}

void qei_interrupt_ack(uint32_t mask) {
    qei.state.status &= ~mask;
}

void qei_velocity_start() {
    if (qei.state.velocity_running) {
        return;
    }
    qei.state.velocity_running = true;
    qei.state.window_steps = 0;
    qei.window_event = sim_world_schedule_in(qei_window_ns(), window_end, nullptr);
}

void qei_velocity_stop() {
    qei.state.velocity_running = false;
    sim_world_cancel(qei.window_event);
    qei.window_event = 0;
}

uint64_t qei_window_ns() {
    // A delta_time of 0 counts as 1. With delta_time 10, clock_frequency 3 and a 48 MHz core, the
    // window is 40 cycles, or 833 ns after integer division.
    const uint64_t cycles = static_cast<uint64_t>(qei.state.delta_time ? qei.state.delta_time : 1) *
                            (qei.state.clock_frequency + 1);
    return cycles * 1'000'000'000ull / clock_tree_core_hz();
}

uint64_t qei_turn(int32_t counts, uint32_t counts_per_second) {
    // Cancelling first means a new turn replaces any unfinished one, and a zero turn just stops
    // the knob.
    sim_world_cancel(qei.knob.step_event);
    qei.knob = Knob{};
    if (counts == 0 || counts_per_second == 0) {
        return 0;
    }
    qei.knob.direction = counts > 0 ? 1 : -1;
    qei.knob.steps_left = counts > 0 ? counts : -counts;
    qei.knob.step_ns = 1'000'000'000ull / counts_per_second;
    qei.knob.step_event = sim_world_schedule_in(qei.knob.step_ns, step, nullptr);
    // Returns the total duration. For example, -5 counts at 1000 per second step down five times,
    // 1 ms apart, and return 5,000,000 ns.
    return qei.knob.step_ns * static_cast<uint64_t>(qei.knob.steps_left);
}

bool qei_turning() {
    return qei.knob.steps_left > 0;
}

}  // namespace simdev
