// The input service with the intercom link, the host peer on the wire and the bench's contacts
// and knob, in virtual time.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "device_run.h"
#include "input/input.h"
#include "intercom/intercom.h"
#include "kiro/core/kernel.h"
#include "kiro/core/pubsub.h"
#include "kiro/core/record.h"
#include "sim/devices/board.h"
#include "sim/devices/qei.h"
#include "sim/world.h"

namespace {

using k40test::Device;
using k40test::kMs;
using simdev::GpioDomain;
using simdev::PinRef;

// The bench's contacts: the three buttons on Uulp pins 1 to 3, and the switch positions spread
// over the Hp and Ulp domains.
constexpr PinRef kOk = {GpioDomain::Uulp, 1};
constexpr PinRef kStart = {GpioDomain::Uulp, 2};
constexpr PinRef kBack = {GpioDomain::Uulp, 3};
constexpr PinRef kBusy = {GpioDomain::Hp, 50};
constexpr PinRef kStatus = {GpioDomain::Ulp, 7};
constexpr PinRef kApps = {GpioDomain::Ulp, 6};
constexpr PinRef kSettings = {GpioDomain::Hp, 51};

// Turns four event bytes into the same text the host tool prints. Out-of-range button or position
// indexes show as "?", and an unknown device shows its number.
std::string describe(const uint8_t* bytes) {
    InputCommonEvent event;
    std::memcpy(&event, bytes, sizeof event);
    static const char* const buttons[] = {"ok", "back", "start"};
    static const char* const positions[] = {"busy", "status", "off", "apps", "settings"};
    switch (event.device) {
        case InputDeviceButton:
            return std::string(event.button < 3 ? buttons[event.button] : "?") +
                   (event.action == InputActionPress ? " press" : " release");
        case InputDeviceSwitch:
            return std::string("switch ") +
                   (event.switch_position < 5 ? positions[event.switch_position] : "?");
        case InputDeviceEncoder:
            return "encoder " + std::to_string(event.encoder_delta);
        default:
            return "device " + std::to_string(event.device);
    }
}

// What local subscribers see: recorded in the firmware (no allocation there), read after the run.
struct LocalEvent {
    uint32_t tick;
    uint8_t bytes[4];
};
// Fixed storage so the firmware-side callback needs no allocation. Its count is reset in SetUp,
// and entries beyond 256 are dropped.
std::array<LocalEvent, 256> local_events;
size_t local_count;

void record_local(const void* message, void*) {
    if (local_count < local_events.size()) {
        local_events[local_count].tick = kiro_get_tick();
        std::memcpy(local_events[local_count].bytes, message, sizeof(InputCommonEvent));
        local_count++;
    }
}

// Above the services' priority, so it subscribes the moment the hub's record appears, before
// the service has published anything.
void subscribe_locally() {
    // Opens the hub by its record name from inside the firmware before subscribing.
    auto* hub = static_cast<KiroPubSub*>(kiro_record_open("input_events"));
    kiro_pubsub_subscribe(hub, record_local, nullptr);
}

struct HostEvent {
    uint64_t at_ns;
    std::string what;
};

class InputSystem : public testing::Test {
protected:
    // The device runs only the intercom and input services. Its host peer and clock come from the
    // shared test harness.
    Device device{{"IntercomSrv", "InputSrv"}};
    std::vector<HostEvent> host_events;
    std::vector<uint64_t> syncs_ns;

    void SetUp() override {
        local_count = 0;
        // Every input frame the host peer receives is recorded with the virtual time of arrival. A
        // payload that is not four bytes fails the assertion and only leaves the handler.
        device.host().set_channel_handler(
            IntercomChannelInput, [this](std::span<const uint8_t> payload) {
                ASSERT_EQ(payload.size(), 4u);
                host_events.push_back({sim_clock_now_ns(), describe(payload.data())});
            });
        // Only the moments the link comes into sync are kept, so each resync adds one entry.
        device.host().set_sync_handler([this](bool in_sync) {
            if (in_sync)
                syncs_ns.push_back(sim_clock_now_ns());
        });
    }

    // Schedules a contact change at a virtual time in milliseconds during the run.
    void contact_at(uint64_t at_ms, PinRef pin, bool closed) {
        device.at(at_ms, [pin, closed] { simdev::contact_set(pin, closed); });
    }

    std::vector<std::string> host_seen() const {
        std::vector<std::string> seen;
        for (const HostEvent& event : host_events)
            seen.push_back(event.what);
        return seen;
    }

    static std::vector<std::string> local_seen() {
        std::vector<std::string> seen;
        for (size_t i = 0; i < local_count; ++i)
            seen.push_back(describe(local_events[i].bytes));
        return seen;
    }

    using Events = std::vector<std::string>;
};

// No edge happens in this run: the presses come from reading the pins at start.
TEST_F(InputSystem, KeysHeldAtPowerUpAreReportedFirstAndSentOnceInSync) {
    // Set before the run, so these contacts are already closed when the service first reads its
    // pins and no edge ever occurs.
    simdev::contact_set(kOk, true);
    simdev::contact_set(kBusy, true);
    device.in_firmware(subscribe_locally, KiroThreadPriorityHigh);
    ASSERT_EQ(device.run(1500), SimRunResult::Stopped);

    ASSERT_GE(local_count, 2u);
    EXPECT_EQ(describe(local_events[0].bytes), "ok press");
    EXPECT_EQ(describe(local_events[1].bytes), "switch busy");
    ASSERT_EQ(syncs_ns.size(), 1u);
    // The local events are published before the sync, yet the host gets them only afterwards, in
    // the re-send that follows it.
    EXPECT_LT(local_events[1].tick * kMs, syncs_ns[0]) << "reported before the link was up";
    // Sent by the re-send after the sync, not before.
    EXPECT_EQ(host_seen(), (Events{"ok press", "switch busy"}));
    EXPECT_GE(host_events[0].at_ns, syncs_ns[0]);
}

// A press is reported after 10 samples 2 ms apart and one more pass: about 22 ms after the edge.
TEST_F(InputSystem, PressesGlitchesAndBouncesAreDebounced) {
    // Ok is held for 30 ms and is reported as pressed and released. Back is held for 10 ms, only 5
    // samples at 2 ms, so it never reaches the 10 samples and is never reported.
    device.at(1000, [] { simdev::contact_press_for(kOk, 30 * kMs); });
    device.at(1500, [] { simdev::contact_press_for(kBack, 10 * kMs); });
    // Start bounces on the way down and up, and is held for 200 ms in between.
    device.at(2000, [] { simdev::contact_bounce(kStart, 7, 500'000, true); });
    // Start settles closed after 7 edges 0.5 ms apart and open after 6 edges 0.7 ms apart. Each
    // bounce ends in one report.
    device.at(2200, [] { simdev::contact_bounce(kStart, 6, 700'000, false); });
    ASSERT_EQ(device.run(2500), SimRunResult::Stopped);

    EXPECT_EQ(host_seen(), (Events{"ok press", "ok release", "start press", "start release"}));
    ASSERT_EQ(host_events.size(), 4u);
    // The 1020 to 1026 ms window allows the 22 ms of debounce plus the phase of the 2 ms sampling.
    // The release falls 30 ms later, at 1050 to 1056 ms.
    EXPECT_GE(host_events[0].at_ns, 1020 * kMs);
    EXPECT_LE(host_events[0].at_ns, 1026 * kMs);
    EXPECT_GE(host_events[1].at_ns, 1050 * kMs);
    EXPECT_LE(host_events[1].at_ns, 1056 * kMs);
}

TEST_F(InputSystem, MovingTheSwitchReportsOnlyTheArrival) {
    // Busy opens and apps closes in the same millisecond. Only the new position is reported, with
    // no separate event for busy opening.
    simdev::contact_set(kBusy, true);
    contact_at(1000, kBusy, false);
    contact_at(1000, kApps, true);
    ASSERT_EQ(device.run(1200), SimRunResult::Stopped);
    EXPECT_EQ(host_seen(), (Events{"switch busy", "switch apps"}));
}

// Released keys are not re-sent; held ones are, after every sync.
TEST_F(InputSystem, HeldKeysAreSentAgainAfterAResync) {
    simdev::contact_set(kStatus, true);
    device.at(600, [] { simdev::contact_press_for(kOk, 30 * kMs); });
    contact_at(700, kStart, true);
    // A resync at 1000 ms, after ok was released at 630 ms and while start is still held.
    device.at(1000, [this] { device.host().request_resync(); });
    ASSERT_EQ(device.run(1500), SimRunResult::Stopped);

    ASSERT_EQ(syncs_ns.size(), 2u);
    // After the second sync only held state is sent again: start press, then the switch position.
    // Ok, already released, is not.
    EXPECT_EQ(host_seen(), (Events{"switch status", "ok press", "ok release", "start press",
                                   "start press", "switch status"}));
    // The fifth event is the repeated start press, which must not arrive before the second sync.
    EXPECT_GE(host_events[4].at_ns, syncs_ns[1]);
}

// Events while the link is down are published but never sent: a host that comes later gets only
// what is still held.
TEST_F(InputSystem, OutOfSyncEventsArePublishedLocallyAndNotSent) {
    // The host peer attaches only at 2000 ms, so the settings position and the ok press at 500 ms
    // happen while the link is down.
    simdev::contact_set(kSettings, true);
    device.in_firmware(subscribe_locally, KiroThreadPriorityHigh);
    device.at(500, [] { simdev::contact_press_for(kOk, 30 * kMs); });
    device.at(2000, [this] { device.peer().attach(); });
    ASSERT_EQ(device.run(3500, false), SimRunResult::Stopped);

    const Events local = local_seen();
    ASSERT_GE(local.size(), 3u);
    EXPECT_EQ(Events(local.begin(), local.begin() + 3),
              (Events{"switch settings", "ok press", "ok release"}));
    // Of everything published before the link came up, only the switch position, still held,
    // reaches the host.
    EXPECT_EQ(host_seen(), (Events{"switch settings"}));
}

// Global so the captureless lambda run in the firmware can store the result for the test to read.
InputAbsoluteState absolute_state;

TEST_F(InputSystem, AbsoluteStateHoldsTheButtonsDownAndTheSwitchPosition) {
    simdev::contact_set(kStart, true);
    simdev::contact_set(kBack, true);
    simdev::contact_set(kApps, true);
    device.in_firmware([] {
        auto* input = static_cast<Input*>(kiro_record_open("input"));
        absolute_state = input_get_absolute_state(input);
    });
    ASSERT_EQ(device.run(200, false), SimRunResult::Stopped);
    // Start and back are held, giving mask 6; this places back at bit 1 and start at bit 2.
    EXPECT_EQ(absolute_state.buttons, InputButtonMaskStart | InputButtonMaskBack);
    EXPECT_EQ(absolute_state.buttons, 6);
    EXPECT_EQ(absolute_state.switch_position, InputSwitchPositionApps);
}

TEST_F(InputSystem, AbsoluteStateFromTheInputThreadIsAFatalCheck) {
    // The subscriber calls input_get_absolute_state from the service's own thread. Closing ok
    // publishes an event, which makes it run.
    device.in_firmware(
        [] {
            auto* hub = static_cast<KiroPubSub*>(kiro_record_open("input_events"));
            // Subscribers run on the service's thread.
            kiro_pubsub_subscribe(
                hub,
                [](const void*, void*) {
                    input_get_absolute_state(static_cast<Input*>(kiro_record_open("input")));
                },
                nullptr);
        },
        KiroThreadPriorityHigh);
    simdev::contact_set(kOk, true);
    // The call from the input thread stops the whole run, so the result is Halted rather than
    // Stopped.
    EXPECT_EQ(device.run(500, false), SimRunResult::Halted);
}

TEST_F(InputSystem, EncoderTurnsAreSentAsDeltas) {
    // One turn forward at 1000 ms and one back at 1500 ms. The host may receive each turn split
    // over several deltas.
    device.at(1000, [] { simdev::qei_turn(40, 200); });
    device.at(1500, [] { simdev::qei_turn(-40, 200); });
    ASSERT_EQ(device.run(2000), SimRunResult::Stopped);

    int forward = 0, backward = 0;
    for (const HostEvent& event : host_events) {
        ASSERT_EQ(event.what.rfind("encoder ", 0), 0u) << event.what;
        const int delta = std::stoi(event.what.substr(8));
        (event.at_ns < 1500 * kMs ? forward : backward) += delta;
        EXPECT_NE(delta, 0);
    }
    // Each total has the turn's sign and is at most 40 counts in size, so no delta is counted
    // twice or reversed.
    EXPECT_GT(forward, 0);
    EXPECT_LE(forward, 40);
    EXPECT_LT(backward, 0);
    EXPECT_GE(backward, -40);
}

// A subscriber that stalls the service thread for 2 s while the knob turns one way and then the
// other: the queue keeps the oldest 32 events and drops what comes after.
TEST_F(InputSystem, AFullQueueDropsTheNewestEvents) {
    // The recording subscriber comes first and the stalling one second. Each event is recorded
    // before the stall holds the thread.
    device.in_firmware(
        [] {
            auto* hub = static_cast<KiroPubSub*>(kiro_record_open("input_events"));
            kiro_pubsub_subscribe(hub, record_local, nullptr);
            kiro_pubsub_subscribe(
                hub,
                [](const void*, void*) {
                    // The stall happens only on the first event, so the later events drain
                    // normally once the 2 s have passed.
                    static bool stalled = false;
                    if (!stalled) {
                        stalled = true;
                        kiro_delay_ms(2000);
                    }
                },
                nullptr);
        },
        KiroThreadPriorityHigh);
    device.at(500, [] { simdev::qei_turn(1000, 1000); });
    // The backward turn at 1500 ms comes while the stall from the first event still holds and the
    // queue is full. None of its events are queued.
    device.at(1500, [] { simdev::qei_turn(-400, 1000); });
    ASSERT_EQ(device.run(3000, false), SimRunResult::Stopped);

    const Events local = local_seen();
    // 33 is the event held in the stalled delivery plus 32 queued ones.
    ASSERT_EQ(local.size(), 33u) << "the one being published, then a full queue";
    for (const std::string& event : local) {
        EXPECT_EQ(event.rfind("encoder ", 0), 0u) << event;
        // Any negative delta would mean a backward event replaced a queued forward one.
        EXPECT_GT(std::stoi(event.substr(8)), 0) << "a newer event took an older one's place";
    }
    // The service logs the full queue when it drops events.
    EXPECT_NE(Device::log().find("Input queue full, "), std::string::npos);
}

}  // namespace
