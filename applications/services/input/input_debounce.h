#pragma once
// Debouncing by counting samples: a key's counter climbs by one per pass while its pin is active
// and falls by one while it is not, between 0 and 10. Only a key whose counter sits at an end is
// settled; a settled key whose active state differs from its debounced level changes level. In
// one pass, no change is reported once a key before it is still counting, so changes are
// reported in table order.
#include <cstddef>
#include <cstdint>

#include "input/input_pins.h"

constexpr uint16_t kInputDebounceCountMax = 10;

typedef struct {
    const InputPin* pin;
    uint16_t debounce_count;  // 0 to kInputDebounceCountMax
    bool level;               // debounced: true while the key is active
} InputKeyState;

typedef struct {
    bool (*is_active)(const InputKeyState* key, void* context);  // samples the pin now
    void (*on_change)(InputKeyState* key, void* context);        // after `level` changed
    void* context;
} InputDebounceIo;

// One pass over the keys in table order. Returns whether some key is still counting.
bool input_debounce_pass(InputKeyState* keys, size_t count, const InputDebounceIo& io);
