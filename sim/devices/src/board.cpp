/*
 * Plays timed contact moves on board pins as world events and samples the LED colour at a fixed
 * period. Each ContactPlan keeps (time, closed) steps; advance_plan applies the ones that are due
 * through gpio_set_external, schedules itself for the next one, and removes its own plan after the
 * last step. Every plan start and every direct move first cancels the pin's older plan, so a pin
 * has at most one. The LED watch reschedules sample_led each period and keeps only colour changes,
 * up to kLedWatchMax, until led_watch_take hands them over.
 */
#include "sim/devices/board.h"

#include <memory>
#include <utility>

#include "sim/cpu.h"
#include "sim/world.h"

namespace simdev {
namespace {

// Timed moves of one contact; a newer plan (or a direct move) for the same pin replaces it.
struct ContactPlan {
    PinRef pin;
    std::vector<std::pair<uint64_t, bool>> steps;  // (time, closed), ascending
    // Index of the first step not yet applied.
    size_t next = 0;
    // The world event for the next step, or 0 when none is scheduled.
    SimEventId event = 0;
};

struct LedWatch {
    uint64_t period_ns = 0;
    SimEventId event = 0;
    // False makes the next sample count as a change even if the colour is the same, so a new watch
    // always begins with the present colour.
    bool has_colour = false;
    LedColour colour{};
    std::vector<LedSample> changes;
    bool lost = false;
};

struct NamedButton {
    const char* name;
    PinRef pin;
};

// Bench names mapped to UULP pins 1, 3 and 2.
constexpr NamedButton kButtons[] = {
    {"ok", {GpioDomain::Uulp, 1}},
    {"back", {GpioDomain::Uulp, 3}},
    {"start", {GpioDomain::Uulp, 2}},
};

std::vector<std::unique_ptr<ContactPlan>> plans;
LedWatch watch;

bool same_pin(PinRef a, PinRef b) {
    return a.domain == b.domain && a.pin == b.pin;
}

// Opening sets the drive to None, not High, so the pin falls back to the chip's drive or the pull.
void drive(PinRef pin, bool closed) {
    gpio_set_external(pin, closed ? ExternalDrive::Low : ExternalDrive::None);
}

}  // namespace

// Erases only the first match. That is enough because every plan start cancels first. It destroys
// the plan, so a caller inside advance_plan must not touch that plan afterwards.
void contact_cancel_moves(PinRef pin) {
    for (auto it = plans.begin(); it != plans.end(); ++it) {
        if (same_pin((*it)->pin, pin)) {
            sim_world_cancel((*it)->event);
            plans.erase(it);
            return;
        }
    }
}

namespace {

void run_step(void* context);

// Takes the steps that are due, then waits for the next one.
void advance_plan(ContactPlan* plan) {
    const uint64_t now = sim_clock_now_ns();
    // Steps due at the same instant are applied in order, and only the last one's state remains. A
    // step timed at now is applied at once, without waiting for an event.
    while (plan->next < plan->steps.size() && plan->steps[plan->next].first <= now) {
        drive(plan->pin, plan->steps[plan->next].second);
        plan->next++;
    }
    if (plan->next < plan->steps.size()) {
        plan->event = sim_world_schedule_at(plan->steps[plan->next].first, run_step, plan);
    } else {
        plan->event = 0;
        // Destroys this plan, so nothing may use `plan` after this call.
        contact_cancel_moves(plan->pin);
    }
}

void run_step(void* context) {
    advance_plan(static_cast<ContactPlan*>(context));
}

void start_plan(PinRef pin, std::vector<std::pair<uint64_t, bool>> steps) {
    contact_cancel_moves(pin);
    auto plan = std::make_unique<ContactPlan>();
    plan->pin = pin;
    plan->steps = std::move(steps);
    ContactPlan* started = plan.get();
    plans.push_back(std::move(plan));
    // The steps due now run before this returns, so the first move happens inside the caller. If
    // every step is already due, the plan is gone again here and `started` must not be used
    // afterwards.
    advance_plan(started);
}

bool same_colour(const LedColour& a, const LedColour& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

void sample_led(void*) {
    const LedColour colour = pwm_led_colour();
    if (!watch.has_colour || !same_colour(colour, watch.colour)) {
        watch.has_colour = true;
        watch.colour = colour;
        if (watch.changes.size() < kLedWatchMax) {
            watch.changes.push_back({sim_clock_now_ns(), colour});
        } else {
            // The stored colour still moves on, so later samples are compared with the true
            // colour.
            watch.lost = true;
        }
    }
    // Always reschedules itself; led_watch(0) stops the loop by cancelling this event.
    watch.event = sim_world_schedule_in(watch.period_ns, sample_led, nullptr);
}

}  // namespace

// Leaves *pin untouched when the name is unknown.
bool button_pin(const std::string& name, PinRef* pin) {
    for (const NamedButton& button : kButtons) {
        if (name == button.name) {
            *pin = button.pin;
            return true;
        }
    }
    return false;
}

void board_reset() {
    for (const auto& plan : plans) {
        sim_world_cancel(plan->event);
    }
    plans.clear();
    // Cancels the pending sample before the record that holds its event id is wiped.
    led_watch(0);
    watch = LedWatch{};
}

void contact_set(PinRef pin, bool closed) {
    contact_cancel_moves(pin);
    drive(pin, closed);
}

void contact_press_for(PinRef pin, uint64_t duration_ns) {
    const uint64_t now = sim_clock_now_ns();
    start_plan(pin, {{now, true}, {now + duration_ns, false}});
}

void contact_bounce(PinRef pin, uint32_t edges, uint64_t interval_ns, bool closed) {
    const uint64_t now = sim_clock_now_ns();
    std::vector<std::pair<uint64_t, bool>> steps;
    // Example: open contact, 3 edges, closed=false gives closed at 0, open at 1 interval and
    // closed at 2; the extra step below opens it at 3. With closed=true no extra step is added.
    bool state = contact_is_closed(pin);
    for (uint32_t i = 0; i < edges; ++i) {
        state = !state;
        steps.emplace_back(now + i * interval_ns, state);
    }
    if (state != closed) {
        steps.emplace_back(now + edges * interval_ns, closed);
    }
    start_plan(pin, std::move(steps));
}

bool contact_is_closed(PinRef pin) {
    // Reports what the board applies, not the pin level: a pin the chip pulls low still counts as
    // open here.
    return gpio_external(pin) == ExternalDrive::Low;
}

void led_watch(uint64_t period_ns) {
    if (watch.event != 0) {
        sim_world_cancel(watch.event);
        watch.event = 0;
    }
    watch.period_ns = period_ns;
    // Collected changes and the lost flag are kept; only led_watch_take or a reset clears them.
    watch.has_colour = false;
    if (period_ns == 0) {
        return;
    }
    // Between runs the clock still shows where the last one ended: a watch set up then starts
    // with the next run.
    if (sim_cpu_is_running()) {
        sample_led(nullptr);
    } else {
        watch.event = sim_world_schedule_at(0, sample_led, nullptr);
    }
}

std::vector<LedSample> led_watch_take(bool* lost) {
    if (lost != nullptr) {
        *lost = watch.lost;
    }
    watch.lost = false;
    // Hands over the changes and leaves an empty list in their place.
    return std::exchange(watch.changes, {});
}

}  // namespace simdev
