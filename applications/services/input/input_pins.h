#pragma once
// The input pins of the board, in the order the service scans them: buttons first, then the
// five contacts of the mode switch. All are active low.
#include <cstddef>

#include "input/input.h"
#include "kiro_hal/kiro_hal_gpio.h"

typedef struct {
    const GpioPin* gpio;
    const char* name;
    GpioCondition cond;  // interrupt edges
    InputDevice device;
    union {
        InputButton button;       // InputDeviceButton
        InputSwitchPosition pos;  // InputDeviceSwitch
    };
} InputPin;

constexpr size_t kInputPinCount = 8;
extern const InputPin input_pins[kInputPinCount];
