#include "input/input_debounce.h"

// Moves each key's counter one sample toward its pin and reports settled changes through `io`; the
// caller repeats passes while this returns true.
bool input_debounce_pass(InputKeyState* keys, size_t count, const InputDebounceIo& io) {
    bool changing = false;
    for (size_t i = 0; i < count; ++i) {
        InputKeyState* key = &keys[i];
        const bool active = io.is_active(key, io.context);
        if (active && key->debounce_count < kInputDebounceCountMax) {
            key->debounce_count++;
            changing = true;
        } else if (!active && key->debounce_count > 0) {
            key->debounce_count--;
            changing = true;
        } else if (!changing && active != key->level) {
            key->level = active;
            io.on_change(key, io.context);
        }
    }
    return changing;
}
