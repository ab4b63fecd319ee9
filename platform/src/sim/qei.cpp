/*
 * Sets and reads the state of the simulated quadrature encoder interface. Setters keep only each
 * field's width: clock frequency and position match 16 bits, delta time 20 bits. Velocity
 * threshold and encoding mode are stored whole.
 */
#include "platform/qei.h"

#include "register_access.h"
#include "sim/devices/qei.h"

using platform::register_read;
using platform::register_write;
using simdev::qei_state;

void platform_qei_set_encoding_mode(uint32_t mode) {
    register_write();
    qei_state().encoding_mode = mode;
}

void platform_qei_set_clock_frequency(uint32_t value) {
    register_write();
    qei_state().clock_frequency = value & 0xFFFF;
}

void platform_qei_set_delta_time(uint32_t value) {
    register_write();
    qei_state().delta_time = value & 0xFFFFF;
}

void platform_qei_set_velocity_threshold(uint32_t value) {
    register_write();
    qei_state().velocity_threshold = value;
}

void platform_qei_set_position_match(uint32_t value) {
    register_write();
    qei_state().position_match = value & 0xFFFF;
}

uint16_t platform_qei_get_position(void) {
    register_read();
    // Position is 16 bits wide, so it is read and written as uint16_t with no masking.
    return qei_state().position;
}

void platform_qei_set_position(uint16_t position) {
    register_write();
    qei_state().position = position;
}

void platform_qei_interrupt_unmask(uint32_t mask) {
    register_write();
    // Mask, unmask and acknowledge go through model functions, while the status is read directly
    // from qei_state.
    simdev::qei_interrupt_unmask(mask);
}

void platform_qei_interrupt_mask(uint32_t mask) {
    register_write();
    simdev::qei_interrupt_mask(mask);
}

uint32_t platform_qei_interrupt_status(void) {
    register_read();
    return qei_state().status;
}

void platform_qei_interrupt_ack(uint32_t mask) {
    register_write();
    simdev::qei_interrupt_ack(mask);
}

void platform_qei_velocity_start(void) {
    register_write();
    // Starting and stopping velocity measurement are handed to the model.
    simdev::qei_velocity_start();
}

void platform_qei_velocity_stop(void) {
    register_write();
    simdev::qei_velocity_stop();
}
