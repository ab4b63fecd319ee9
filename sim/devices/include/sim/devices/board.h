#pragma once
// The board around the chip, worked in simulated time: timed contact moves on its buttons and
// mode switch (each closes its pin to ground) and a watch on the LED. The bench socket
// (sim/connections/bench_socket.h) and in-process tests use the same actions.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/devices/gpio.h"
#include "sim/devices/pwm.h"

namespace simdev {

// Forgets planned contact moves and stops the LED watch; with the other models' resets.
void board_reset();

// The button contacts by the bench's names: "ok", "back", "start".
bool button_pin(const std::string& name, PinRef* pin);

// Closes (grounds) or opens the contact now; cancels moves still planned for it.
void contact_set(PinRef pin, bool closed);
// Closes the contact now and opens it `duration_ns` later.
void contact_press_for(PinRef pin, uint64_t duration_ns);
// A burst of `edges` state changes `interval_ns` apart, the first now, alternating from the
// contact's present state; one interval after the last the contact rests `closed` (which takes
// one more edge when the burst ended the other way).
void contact_bounce(PinRef pin, uint32_t edges, uint64_t interval_ns, bool closed);
bool contact_is_closed(PinRef pin);
// Drops the moves still planned for the pin (before driving it some other way).
void contact_cancel_moves(PinRef pin);

struct LedSample {
    uint64_t at_ns;
    LedColour colour;
};

// Samples the LED every `period_ns` (0 stops the watch) and keeps each change of colour, the
// colour at the start first (a watch set up between runs starts with the next run). At most
// kLedWatchMax changes wait to be taken; later ones are lost.
constexpr size_t kLedWatchMax = 4096;
void led_watch(uint64_t period_ns);
// The changes seen since the last call; `lost` tells whether some did not fit.
std::vector<LedSample> led_watch_take(bool* lost = nullptr);

}  // namespace simdev
