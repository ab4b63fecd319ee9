/*
 * Serves one bench client at a time on a listening socket registered with the world's poll loop.
 * take_input splits received bytes into lines, and handle_line parses and dispatches each one to a
 * command function, which appends a JSON reply to an output buffer that flush_output sends without
 * blocking. In virtual time the clock is gated: a barrier event scheduled at time 0 calls
 * on_barrier, which enters hold(), a blocking poll loop that serves requests until an advance
 * schedules the next barrier, a stop is asked, or the client leaves. All of this state lives in
 * the single Control object. drop_client resets it and releases any hold.
 */
#include "sim/connections/bench_socket.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "sim/cpu.h"
#include "sim/devices/board.h"
#include "sim/connections/bench_requests.h"
#include "sim/devices/gpio.h"
#include "sim/connections/json_line.h"
#include "sim/devices/pwm.h"
#include "sim/devices/qei.h"
#include "sim/connections/socket_address.h"
#include "sim/world.h"

namespace simdev {
namespace {

constexpr size_t kLineMax = 4096;
// If more unsent reply bytes than this pile up, reply and reply_error drop the client.
constexpr size_t kReplyBacklogMax = 1024 * 1024;
constexpr double kAdvanceMaxMs = 86'400'000;  // one day per request
constexpr double kTurnCountsMax = 1'000'000;
constexpr double kSpeedMax = 100'000;
constexpr double kSpeedDefault = 100;
constexpr double kPressMaxMs = 86'400'000;
constexpr double kBounceEdgesMax = 1000;
constexpr double kBounceIntervalMaxUs = 1'000'000;
constexpr double kBounceIntervalDefaultUs = 1000;
constexpr double kLedWatchMaxMs = 1000;

struct BoardPin {
    const char* name;
    PinRef pin;
};

// How the board is wired: the bench's names for the pins it can reach.
constexpr BoardPin kBoardPins[] = {
    {"sw_ok", {GpioDomain::Uulp, 1}},    {"sw_start_pause", {GpioDomain::Uulp, 2}},
    {"sw_back", {GpioDomain::Uulp, 3}},  {"sw_busy", {GpioDomain::Hp, 50}},
    {"sw_status", {GpioDomain::Ulp, 7}}, {"sw_off", {GpioDomain::Uulp, 0}},
    {"sw_apps", {GpioDomain::Ulp, 6}},   {"sw_settings", {GpioDomain::Hp, 51}},
    {"u5_irq", {GpioDomain::Ulp, 1}},
};

// Maps a switch position to a name in kBoardPins, which press resolves through find_pin.
struct NamedPin {
    const char* name;
    const char* pin;
};
constexpr NamedPin kSwitchPositions[] = {{"busy", "sw_busy"},
                                         {"status", "sw_status"},
                                         {"off", "sw_off"},
                                         {"apps", "sw_apps"},
                                         {"settings", "sw_settings"}};

// Holds the whole socket state; bench_socket_close resets it to these defaults.
struct Control {
    int listen_fd = -1;
    int client_fd = -1;
    bool gated = false;       // virtual time: the clock moves by "advance" only
    bool had_client = false;  // the hold at time 0 waits for the first client
    // True while hold() loops; flush_output then leaves the epoll interest alone because hold
    // polls by itself.
    bool holding = false;
    // Only one advance may be outstanding; its id is kept so on_barrier can answer it later.
    bool advance_pending = false;
    std::string advance_id;
    // Id of the scheduled on_barrier event, or 0 when none is queued; on_listen relies on 0 to
    // avoid queuing a second one.
    SimEventId barrier = 0;
    // Bytes of the current line so far, without its newline.
    std::string input;
    bool discarding = false;  // rest of an overlong line
    // Reply bytes the socket has not yet accepted.
    std::string output;
};
Control control;

// Truncates the clock's nanoseconds, so 1'999 ns reads as 1 us.
uint64_t now_us() {
    return sim_clock_now_ns() / 1000;
}

// String ids are echoed quoted, and numeric ids with %.17g so a double survives the round trip (id
// 7 gives ,"id":7); booleans, null and a missing id echo nothing.
std::string id_field(const JsonObject& request) {
    const auto id = request.find("id");
    if (id == request.end()) {
        return "";
    }
    if (id->second.kind == JsonValue::Kind::String) {
        return ",\"id\":" + json_quote(id->second.text);
    }
    if (id->second.kind == JsonValue::Kind::Number) {
        char text[32];
        std::snprintf(text, sizeof text, ",\"id\":%.17g", id->second.number);
        return text;
    }
    return "";
}

void drop_client();

// Sends until the buffer is empty or the socket would block, erasing only what was accepted. EINTR
// retries, and any other error except would-block drops the client. Outside hold, the epoll
// interest then includes EPOLLOUT only while bytes remain, so on_client wakes to finish the flush.
void flush_output() {
    while (control.client_fd >= 0 && !control.output.empty()) {
        const ssize_t sent = send(control.client_fd, control.output.data(), control.output.size(),
                                  MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                drop_client();
            break;
        }
        control.output.erase(0, static_cast<size_t>(sent));
    }
    if (control.client_fd >= 0 && !control.holding) {
        sim_world_poll_modify(control.client_fd,
                              EPOLLIN | EPOLLRDHUP | (control.output.empty() ? 0u : EPOLLOUT));
    }
}

// fields must start with a comma or be empty: id ,"id":3 with fields ,"now_us":5 gives
// {"ok":true,"id":3,"now_us":5}. When the backlog overflows, the client is dropped and this reply
// goes with it.
void reply(const std::string& id, const std::string& fields) {
    control.output += "{\"ok\":true" + id + fields + "}\n";
    if (control.output.size() > kReplyBacklogMax) {
        drop_client();  // a client that never reads its replies
        return;
    }
    flush_output();
}

void reply_error(const std::string& id, const std::string& message) {
    control.output += "{\"ok\":false" + id + ",\"error\":" + json_quote(message) + "}\n";
    if (control.output.size() > kReplyBacklogMax) {
        drop_client();
        return;
    }
    flush_output();
}

// Board names are tried first, then "domain:number". The length test allows one to three digits:
// "hp:50" has the colon at 2 and size 5, a difference of 3, which passes; "hp:1000" gives 5 and
// fails. This keeps the number below 1000, and gpio_valid decides the rest.
bool find_pin(const std::string& name, PinRef* pin) {
    for (const BoardPin& board_pin : kBoardPins) {
        if (name == board_pin.name) {
            *pin = board_pin.pin;
            return true;
        }
    }
    // Any pin by domain and number: "hp:50", "ulp:7", "uulp:1".
    const size_t colon = name.find(':');
    if (colon == std::string::npos || colon + 1 >= name.size() || name.size() - colon > 4) {
        return false;
    }
    const std::string domain = name.substr(0, colon);
    uint32_t number = 0;
    for (size_t i = colon + 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return false;
        number = number * 10 + static_cast<uint32_t>(name[i] - '0');
    }
    if (domain == "hp") {
        *pin = {GpioDomain::Hp, number};
    } else if (domain == "ulp") {
        *pin = {GpioDomain::Ulp, number};
    } else if (domain == "uulp") {
        *pin = {GpioDomain::Uulp, number};
    } else {
        return false;
    }
    return gpio_valid(*pin);
}

const char* find_named(const NamedPin* table, size_t count, const std::string& name) {
    for (size_t i = 0; i < count; ++i) {
        if (name == table[i].name)
            return table[i].pin;
    }
    return nullptr;
}

bool string_field(const JsonObject& request, const char* key, std::string* out) {
    const auto field = request.find(key);
    if (field == request.end() || field->second.kind != JsonValue::Kind::String)
        return false;
    *out = field->second.text;
    return true;
}

// An integral number within [min, max]; `fallback` when absent and one is given.
bool integer_field(const JsonObject& request, const char* key, double min, double max, double* out,
                   const double* fallback = nullptr) {
    const auto field = request.find(key);
    if (field == request.end()) {
        if (fallback == nullptr)
            return false;
        *out = *fallback;
        return true;
    }
    const double value = field->second.number;
    if (field->second.kind != JsonValue::Kind::Number || value != std::floor(value) ||
        value < min || value > max) {
        return false;
    }
    *out = value;
    return true;
}

// Reports the resulting level of the line and whether the chip itself is pulling it low.
std::string level_fields(PinRef pin) {
    return std::string(",\"level\":") + (gpio_level(pin) ? "1" : "0") +
           ",\"chip_drives_low\":" + (gpio_chip_drives_low(pin) ? "true" : "false");
}

void command_pin_set(const JsonObject& request, const std::string& id) {
    std::string name, drive;
    PinRef pin{};
    if (!string_field(request, "pin", &name) || !find_pin(name, &pin)) {
        return reply_error(id, "pin_set needs \"pin\": a board pin name or hp:N, ulp:N, uulp:N");
    }
    if (!string_field(request, "drive", &drive) ||
        (drive != "low" && drive != "high" && drive != "float")) {
        return reply_error(id, "pin_set needs \"drive\": \"low\", \"high\" or \"float\"");
    }
    contact_cancel_moves(pin);
    gpio_set_external(pin, drive == "low"    ? ExternalDrive::Low
                           : drive == "high" ? ExternalDrive::High
                                             : ExternalDrive::None);
    reply(id, level_fields(pin));
}

void command_pin_get(const JsonObject& request, const std::string& id) {
    std::string name;
    PinRef pin{};
    if (!string_field(request, "pin", &name) || !find_pin(name, &pin)) {
        return reply_error(id, "pin_get needs \"pin\": a board pin name or hp:N, ulp:N, uulp:N");
    }
    reply(id, level_fields(pin));
}

// Every name passed here comes from kSwitchPositions, and each of those is in kBoardPins, so
// find_pin's result is not checked.
void press(const char* board_name, bool low) {
    PinRef pin{};
    find_pin(board_name, &pin);
    contact_set(pin, low);
}

// A contact by button name ("name") or by pin ("pin": a board pin name or hp:N, ulp:N, uulp:N).
bool contact_field(const JsonObject& request, PinRef* pin) {
    std::string name;
    if (string_field(request, "name", &name)) {
        return button_pin(name, pin);
    }
    return string_field(request, "pin", &name) && find_pin(name, pin);
}

// A missing key yields the fallback; a key present with a non-bool value fails.
bool bool_field(const JsonObject& request, const char* key, bool fallback, bool* out) {
    const auto field = request.find(key);
    if (field == request.end()) {
        *out = fallback;
        return true;
    }
    if (field->second.kind != JsonValue::Kind::Bool)
        return false;
    *out = field->second.boolean;
    return true;
}

// Unlike bounce, "pressed" has no default and must be a bool.
void command_button(const JsonObject& request, const std::string& id) {
    std::string name;
    const auto pressed = request.find("pressed");
    PinRef pin{};
    if (!string_field(request, "name", &name) || !button_pin(name, &pin) ||
        pressed == request.end() || pressed->second.kind != JsonValue::Kind::Bool) {
        return reply_error(id, "button needs \"name\" (ok, back, start) and \"pressed\" (bool)");
    }
    contact_set(pin, pressed->second.boolean);  // buttons close to ground
    reply(id, "");
}

void command_switch(const JsonObject& request, const std::string& id) {
    std::string position;
    if (!string_field(request, "position", &position) ||
        find_named(kSwitchPositions, std::size(kSwitchPositions), position) == nullptr) {
        return reply_error(id, "switch needs \"position\": busy, status, off, apps or settings");
    }
    // The switch connects exactly one position's contact to ground.
    for (const NamedPin& contact : kSwitchPositions) {
        press(contact.pin, position == contact.name);
    }
    reply(id, "");
}

void command_press(const JsonObject& request, const std::string& id) {
    std::string name;
    PinRef pin{};
    double ms = 0;
    if (!string_field(request, "name", &name) || !button_pin(name, &pin) ||
        !integer_field(request, "ms", 1, kPressMaxMs, &ms)) {
        return reply_error(id, "press needs \"name\" (ok, back, start) and \"ms\" (1 to 86400000)");
    }
    // Milliseconds become nanoseconds: 250 ms gives 250'000'000.
    contact_press_for(pin, static_cast<uint64_t>(ms) * 1'000'000);
    reply(id, "");
}

void command_bounce(const JsonObject& request, const std::string& id) {
    PinRef pin{};
    double edges = 0, interval_us = 0;
    bool pressed = true;
    if (!contact_field(request, &pin) ||
        !integer_field(request, "edges", 1, kBounceEdgesMax, &edges) ||
        !integer_field(request, "interval_us", 1, kBounceIntervalMaxUs, &interval_us,
                       &kBounceIntervalDefaultUs) ||
        !bool_field(request, "pressed", true, &pressed)) {
        return reply_error(id,
                           "bounce needs \"name\" (ok, back, start) or \"pin\", \"edges\" "
                           "(1 to 1000), optional \"interval_us\" (1 to 1000000) and "
                           "\"pressed\" (bool)");
    }
    // The interval becomes nanoseconds, so the default of 1000 us gives 1'000'000 ns.
    contact_bounce(pin, static_cast<uint32_t>(edges), static_cast<uint64_t>(interval_us) * 1000,
                   pressed);
    reply(id, "");
}

void command_encoder_turn(const JsonObject& request, const std::string& id) {
    double counts = 0, speed = 0;
    // The range of ±1'000'000 fits the int32_t cast, and zero counts are refused. speed defaults
    // to 100. The reply divides qei_turn's result by 1000 for duration_us.
    if (!integer_field(request, "counts", -kTurnCountsMax, kTurnCountsMax, &counts) ||
        counts == 0 || !integer_field(request, "speed", 1, kSpeedMax, &speed, &kSpeedDefault)) {
        return reply_error(id,
                           "encoder_turn needs \"counts\" (non-zero integer) and optional "
                           "\"speed\" (counts per second, 1 to 100000)");
    }
    const uint64_t duration = qei_turn(static_cast<int32_t>(counts), static_cast<uint32_t>(speed));
    char fields[48];
    std::snprintf(fields, sizeof fields, ",\"duration_us\":%" PRIu64, duration / 1000);
    reply(id, fields);
}

// The LED is read from PWM channels 0, 2 and 3; channel 1 is not reported.
void command_pwm_get(const std::string& id) {
    const LedColour colour = pwm_led_colour();
    const PwmChannel& red = pwm_channel(0);
    const PwmChannel& green = pwm_channel(2);
    const PwmChannel& blue = pwm_channel(3);
    char fields[320];
    std::snprintf(fields, sizeof fields,
                  ",\"period\":{\"red\":%u,\"green\":%u,\"blue\":%u}"
                  ",\"duty\":{\"red\":%u,\"green\":%u,\"blue\":%u}"
                  ",\"running\":{\"red\":%s,\"green\":%s,\"blue\":%s}"
                  ",\"led\":{\"red\":%u,\"green\":%u,\"blue\":%u}",
                  red.period, green.period, blue.period, red.duty, green.duty, blue.duty,
                  red.running ? "true" : "false", green.running ? "true" : "false",
                  blue.running ? "true" : "false", colour.red, colour.green, colour.blue);
    reply(id, fields);
}

void command_led_watch(const JsonObject& request, const std::string& id) {
    double every_ms = 0;
    // 0 stops the watch; 1 to 1000 ms are converted to nanoseconds.
    if (!integer_field(request, "every_ms", 0, kLedWatchMaxMs, &every_ms)) {
        return reply_error(id, "led_watch needs \"every_ms\": 1 to 1000, or 0 to stop");
    }
    led_watch(static_cast<uint64_t>(every_ms) * 1'000'000);
    reply(id, "");
}

void command_led_changes(const std::string& id) {
    bool lost = false;
    std::string fields = ",\"changes\":[";
    // A comma goes before every entry except the first, detected by the text still ending in '['.
    for (const LedSample& sample : led_watch_take(&lost)) {
        char entry[96];
        std::snprintf(entry, sizeof entry,
                      "%s{\"t_us\":%" PRIu64 ",\"red\":%u,\"green\":%u,\"blue\":%u}",
                      fields.back() == '[' ? "" : ",", sample.at_ns / 1000, sample.colour.red,
                      sample.colour.green, sample.colour.blue);
        fields += entry;
    }
    fields += lost ? "],\"lost\":true" : "],\"lost\":false";
    reply(id, fields);
}

void on_barrier(void*);

// The reply is deferred until on_barrier. The barrier is scheduled ms from now, and clearing
// holding lets hold() return so the world runs up to it. ms 0 is allowed and is answered once the
// world reaches the current time.
void command_advance(const JsonObject& request, const std::string& id) {
    double ms = 0;
    if (!control.gated) {
        return reply_error(id, "advance needs virtual time");
    }
    if (control.advance_pending) {
        return reply_error(id, "an advance is in progress");
    }
    if (!integer_field(request, "ms", 0, kAdvanceMaxMs, &ms)) {
        return reply_error(id, "advance needs \"ms\": 0 to 86400000");
    }
    control.advance_pending = true;
    control.advance_id = id;
    control.barrier =
        sim_world_schedule_in(static_cast<uint64_t>(ms) * 1'000'000, on_barrier, nullptr);
    control.holding = false;
}

void command_stop(const JsonObject& request, const std::string& id) {
    double code = 0;
    const double zero = 0;
    if (!integer_field(request, "code", 0, 255, &code, &zero)) {
        return reply_error(id, "stop takes \"code\": 0 to 255");
    }
    // The reply is queued before the stop, and clearing holding lets hold() return so the run can
    // end.
    reply(id, "");
    sim_cpu_stop(static_cast<int>(code));
    control.holding = false;
}

void handle_line(const std::string& line) {
    JsonObject request;
    std::string error;
    if (!json_parse_object(line, &request, &error)) {
        // A line that does not parse gets an error without an id, since none could be read.
        return reply_error("", "bad request: " + error);
    }
    const std::string id = id_field(request);
    std::string command;
    if (!string_field(request, "cmd", &command)) {
        return reply_error(id, "missing \"cmd\"");
    }
    // now is taken once, before dispatch, so hello and now report the time at which the request
    // arrived.
    char now[48];
    std::snprintf(now, sizeof now, ",\"now_us\":%" PRIu64, now_us());
    if (command == "hello") {
        reply(id, std::string(",\"protocol\":\"k40-bench/1\",\"clock\":") +
                      (sim_clock_mode() == SimClockMode::Virtual ? "\"virtual\"" : "\"real\"") +
                      now);
    } else if (command == "now") {
        reply(id, now);
    } else if (command == "pin_set") {
        command_pin_set(request, id);
    } else if (command == "pin_get") {
        command_pin_get(request, id);
    } else if (command == "button") {
        command_button(request, id);
    } else if (command == "switch") {
        command_switch(request, id);
    } else if (command == "press") {
        command_press(request, id);
    } else if (command == "bounce") {
        command_bounce(request, id);
    } else if (command == "encoder_turn") {
        command_encoder_turn(request, id);
    } else if (command == "pwm_get") {
        command_pwm_get(id);
    } else if (command == "led_watch") {
        command_led_watch(request, id);
    } else if (command == "led_changes") {
        command_led_changes(id);
    } else if (command == "advance") {
        command_advance(request, id);
    } else if (command == "stop") {
        command_stop(request, id);
    } else if (BenchReply added; bench_socket_dispatch_added(command, request, &added)) {
        added.ok ? reply(id, added.fields) : reply_error(id, added.error);
    } else {
        reply_error(id, "unknown cmd \"" + command + "\"");
    }
}

// The loop ends as soon as the client is dropped, for instance by a reply backlog, and the rest of
// the buffer is ignored. Empty lines are skipped. A line of exactly 4096 bytes is accepted; the
// 4097th byte before a newline sends one error and discards everything up to the next newline.
void take_input(const char* data, size_t size) {
    for (size_t i = 0; i < size && control.client_fd >= 0; ++i) {
        const char c = data[i];
        if (c == '\n') {
            if (!control.discarding && !control.input.empty()) {
                handle_line(control.input);
            }
            control.input.clear();
            control.discarding = false;
        } else if (!control.discarding) {
            if (control.input.size() == kLineMax) {
                control.input.clear();
                control.discarding = true;
                reply_error("", "line longer than 4096 bytes");
            } else {
                control.input += c;
            }
        }
    }
}

void on_client(int, uint32_t events, void*);

// The descriptor leaves the world's poll set before it is closed. advance_pending and barrier are
// kept, so a queued barrier still fires.
void drop_client() {
    if (control.client_fd < 0) {
        return;
    }
    sim_world_poll_remove(control.client_fd);
    close(control.client_fd);
    control.client_fd = -1;
    control.input.clear();
    control.output.clear();
    control.discarding = false;
    // Without a bench the clock runs free; an advance in flight simply completes unanswered.
    control.holding = false;
}

// Reads what the client sent; false when it went away.
bool receive() {
    static char buffer[4096];  // the world may run on a small task stack
    const ssize_t got = recv(control.client_fd, buffer, sizeof buffer, 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        drop_client();
        return false;
    }
    if (got > 0) {
        take_input(buffer, static_cast<size_t>(got));
    }
    return true;
}

void accept_client();

// Holds the clock: serves the bench until it grants time or leaves.
void hold() {
    control.holding = true;
    while (control.holding) {
        if (control.client_fd < 0 && control.had_client) {
            control.holding = false;
            break;
        }
        pollfd fds[2] = {{control.listen_fd, POLLIN, 0}, {control.client_fd, POLLIN, 0}};
        if (!control.output.empty())
            fds[1].events |= POLLOUT;
        const int ready = poll(fds, control.client_fd >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            control.holding = false;
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            // accept_client is called directly rather than through on_listen, so no extra barrier
            // is queued while one is already being served.
            accept_client();
        }
        if (control.client_fd >= 0 && fds[1].revents != 0) {
            if ((fds[1].revents & POLLOUT) != 0)
                flush_output();
            if (control.client_fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                receive();
            }
        }
    }
    // With holding now false, this flush also restores the epoll interest for the free-running
    // world.
    if (control.client_fd >= 0) {
        flush_output();
    }
}

// The barrier id is cleared first so on_listen may queue a new one. A pending advance is answered
// with the time reached, and then the clock is held again until the next advance.
void on_barrier(void*) {
    control.barrier = 0;
    if (control.advance_pending) {
        control.advance_pending = false;
        char fields[48];
        std::snprintf(fields, sizeof fields, ",\"now_us\":%" PRIu64, now_us());
        reply(control.advance_id, fields);
    }
    hold();
}

// The world's poll callback, used while hold() is not running.
void on_client(int, uint32_t events, void*) {
    if ((events & EPOLLOUT) != 0)
        flush_output();
    if (control.client_fd >= 0 && (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
        receive();
    }
}

// A second client gets one error line and is closed at once; sizeof busy - 1 leaves out the
// terminating NUL. had_client set here ends the wait at time 0 for good.
void accept_client() {
    const int client = accept_connection(control.listen_fd);
    if (client < 0) {
        return;
    }
    if (control.client_fd >= 0) {
        static const char busy[] = "{\"ok\":false,\"error\":\"another bench is connected\"}\n";
        [[maybe_unused]] const ssize_t sent = send(client, busy, sizeof busy - 1, MSG_NOSIGNAL);
        close(client);
        return;
    }
    control.client_fd = client;
    control.had_client = true;
    sim_world_poll_add(client, EPOLLIN | EPOLLRDHUP, on_client, nullptr);
}

void on_listen(int, uint32_t, void*) {
    const bool had_bench = control.client_fd >= 0;
    accept_client();
    // A bench that arrives while virtual time runs free takes the clock at once.
    if (control.gated && !had_bench && control.client_fd >= 0 && control.barrier == 0 &&
        !control.advance_pending) {
        control.barrier = sim_world_schedule_in(0, on_barrier, nullptr);
    }
}

}  // namespace

// Any previous state is closed first. Passing false to listen_on refuses TCP addresses. gated
// reads the clock mode at this moment, and the barrier at 0 makes the run hold at time 0.
bool bench_socket_open(const std::string& address, std::string* error) {
    bench_socket_close();
    control.listen_fd = listen_on(address, false, error);
    if (control.listen_fd < 0) {
        return false;
    }
    sim_world_poll_add(control.listen_fd, EPOLLIN, on_listen, nullptr);
    control.gated = sim_clock_mode() == SimClockMode::Virtual;
    if (control.gated) {
        control.barrier = sim_world_schedule_in(0, on_barrier, nullptr);
    }
    return true;
}

void bench_socket_close() {
    drop_client();
    if (control.listen_fd >= 0) {
        sim_world_poll_remove(control.listen_fd);
        close(control.listen_fd);
    }
    // Resetting to defaults also clears gated and had_client, so a later open starts waiting for a
    // first client again.
    control = Control{};
}

}  // namespace simdev
