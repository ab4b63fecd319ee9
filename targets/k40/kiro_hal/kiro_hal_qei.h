#pragma once
// The quadrature encoder: the rotary knob as signed position deltas, one when a turn starts and
// one per measurement window while it lasts.
#include <cstdint>

typedef enum : uint8_t {
    HalQeiStateIDLE = 0,
    HalQeiStateStart = 1,
    HalQeiStateRotation = 2,
    HalQeiStateStop = 3,
} KiroHalQeiState;

// Called in interrupt context with a non-zero delta.
typedef void (*KiroHalQeiDeltaPosCallback)(int16_t delta, void* context);

void kiro_hal_qei_init();
void kiro_hal_qei_set_delta_pos_callback(KiroHalQeiDeltaPosCallback callback, void* context);
