#pragma once
// The device's three buttons, five-position mode switch and rotary encoder: debounced, kept as
// an absolute state, published on the record "input_events" and forwarded to the host on the
// intercom's input channel. Inputs are active low.
#include <cstdint>

typedef enum : uint8_t {
    InputDeviceButton = 0,
    InputDeviceSwitch = 1,
    InputDeviceEncoder = 2,
    InputDeviceMAX = 3,
} InputDevice;

typedef enum : uint8_t {
    InputButtonOk = 0,
    InputButtonBack = 1,
    InputButtonStart = 2,
    InputButtonMAX = 3,
} InputButton;

typedef enum : uint8_t {
    InputButtonMaskOk = 1 << InputButtonOk,
    InputButtonMaskBack = 1 << InputButtonBack,
    InputButtonMaskStart = 1 << InputButtonStart,
} InputButtonMask;

typedef enum : uint8_t {
    InputActionPress = 0,
    InputActionRelease = 1,
} InputAction;

typedef enum : uint8_t {
    InputSwitchPositionBusy = 0,
    InputSwitchPositionStatus = 1,
    InputSwitchPositionOff = 2,
    InputSwitchPositionApps = 3,
    InputSwitchPositionSettings = 4,
    InputSwitchPositionMAX = 5,
} InputSwitchPosition;

// One input event: the record published on "input_events" and the 4-byte payload sent to the
// host, little-endian.
typedef struct {
    InputDevice device;
    uint8_t padding;  // not meaningful
    union {
        struct {
            InputButton button;
            InputAction action;
        };
        struct {
            InputSwitchPosition switch_position;
            uint8_t unused;  // not meaningful
        };
        int16_t encoder_delta;  // counts since the previous encoder event
    };
} InputCommonEvent;

static_assert(sizeof(InputCommonEvent) == 4);

typedef struct {
    uint8_t buttons;  // InputButtonMask bits of the buttons now down
    InputSwitchPosition switch_position;
} InputAbsoluteState;

static_assert(sizeof(InputAbsoluteState) == 2);

typedef struct Input Input;

// Service entry ("InputSrv"): builds the service and runs its event loop for ever.
int32_t input_srv(void* context);

// Asks the service thread for the absolute state and waits for the answer. Not from the input
// service's own thread, not from interrupts.
InputAbsoluteState input_get_absolute_state(Input* instance);
