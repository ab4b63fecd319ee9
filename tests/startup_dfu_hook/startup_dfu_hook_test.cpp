// The start-up DFU hook run as the Init thread runs it, after the input, link and status-light
// services, with Start held on the bench from power-up and the LED watched, in virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device_run.h"
#include "input/input.h"
#include "intercom/intercom.h"
#include "kiro/core/check.h"
#include "kiro/core/kernel.h"
#include "kiro/core/record.h"
#include "kiro/core/thread_list.h"
#include "sim/devices/board.h"
#include "sim/world.h"
#include "startup_dfu_hook/startup_dfu_hook_k40.h"
#include "status_lights/status_lights.h"

namespace {

using k40test::Device;
using k40test::kMs;
using simdev::LedColour;

// Start contact on the bench. Tests that close it do so before the run, so the firmware sees it
// held from power-up.
constexpr simdev::PinRef kStart = {simdev::GpioDomain::Uulp, 2};

// Bench colours are red, green, blue in that order. This differs from the firmware's Color, which
// is laid out b, g, r, a.
constexpr LedColour kDark = {0, 0, 0};
constexpr LedColour kOrange = {0xFF, 0xA5, 0x00};
constexpr LedColour kRed = {0xFF, 0x00, 0x00};

// Whether "StartupDfuHook" existed: right after the hook returned, then at kProbeMs[i].
constexpr size_t kProbes = 3;
// Probe times are absolute ticks, not gaps. run_hook_and_probe sleeps kProbeMs[i] minus the
// current tick, so each must come after the hook returns and after the previous probe. For
// example, a hook returning at tick 20 sleeps 1480 until the first probe.
constexpr uint32_t kProbeMs[kProbes] = {1500, 4500, 8000};
// These flags are written from the firmware thread and read by the test after the run. SetUp
// clears them because they outlive each test.
bool thread_seen_after_hook;
bool thread_seen_at[kProbes];
bool link_was_in_sync_before_hook;

// Every thread is enumerated into a freshly allocated list, and each name is compared with
// "StartupDfuHook". Unnamed threads are skipped. The list is freed before the result is returned.
bool dfu_thread_exists() {
    KiroThreadList* list = kiro_thread_list_alloc();
    kiro_check(kiro_thread_enumerate(list));
    bool found = false;
    for (size_t i = 0; i < kiro_thread_list_size(list); ++i) {
        const char* name = kiro_thread_list_get_at(list, i)->name;
        found = found || (name != nullptr && std::strcmp(name, "StartupDfuHook") == 0);
    }
    kiro_thread_list_free(list);
    return found;
}

// The hook is called exactly as the Init thread would call it. Thread existence is then sampled
// once right after it returns and again at each probe tick.
void run_hook_and_probe() {
    startup_dfu_hook_on_system_start();
    thread_seen_after_hook = dfu_thread_exists();
    for (size_t i = 0; i < kProbes; ++i) {
        kiro_delay_ms(kProbeMs[i] - kiro_get_tick());
        thread_seen_at[i] = dfu_thread_exists();
    }
}

// The hook called only once the link has come up.
void run_hook_once_in_sync() {
    // The record is polled once per millisecond until the link reports sync, and is not closed.
    // The hook therefore runs only after the host has brought the link up.
    auto* intercom = static_cast<Intercom*>(kiro_record_open("intercom"));
    while (!intercom_is_in_sync(intercom)) {
        kiro_delay_ms(1);
    }
    // This is set only once the loop exits. The test then asserts on it, to prove the hook really
    // ran after sync.
    link_was_in_sync_before_hook = true;
    run_hook_and_probe();
}

// The device runs only the services the hook depends on: intercom, input and status lights.
class StartupDfuHook : public testing::Test {
protected:
    Device device{{"IntercomSrv", "InputSrv", "StatusLightsSrv"}};
    // Simulated-clock time of each in-sync report from the host peer. It bounds when the LED
    // should go dark.
    std::vector<uint64_t> syncs_ns;

    // Globals and recorded syncs are reset, LED sampling starts, and only transitions into sync
    // are recorded.
    void SetUp() override {
        thread_seen_after_hook = false;
        link_was_in_sync_before_hook = false;
        std::fill(std::begin(thread_seen_at), std::end(thread_seen_at), false);
        device.watch_led();
        device.host().set_sync_handler([this](bool in_sync) {
            if (in_sync)
                syncs_ns.push_back(sim_clock_now_ns());
        });
    }

    // When the LED first showed `colour` at or after `from_ns`; 0 when never.
    uint64_t first_shown(const LedColour& colour, uint64_t from_ns = 0) const {
        // Changes are scanned in order, so the earliest match at or after from_ns is returned.
        for (const simdev::LedSample& sample : device.led_changes()) {
            if (sample.at_ns >= from_ns && k40test::same_colour(sample.colour, colour))
                return sample.at_ns;
        }
        return 0;
    }

    bool ever_shown(const LedColour& colour) const { return first_shown(colour) != 0; }

    void expect_led(uint64_t at_ns, const LedColour& expected) const {
        const LedColour shown = device.led_at(at_ns);
        EXPECT_TRUE(k40test::same_colour(shown, expected))
            << "at " << at_ns / 1000 << " us: " << int(shown.red) << "," << int(shown.green) << ","
            << int(shown.blue) << " instead of " << int(expected.red) << "," << int(expected.green)
            << "," << int(expected.blue);
    }

    // Orange for the first 500 ms of each second from `lit_ns`, dark for the other 500 ms, until
    // `until_ns`.
    void expect_orange_blink(uint64_t lit_ns, uint64_t until_ns) const {
        // Samples are taken every 250 ms, and any within 5 ms of a phase edge are skipped. With
        // lit at 10 ms, lit+5 is skipped (exactly 5 ms into the phase). lit+255 is checked for
        // orange, lit+505 is skipped, and lit+755 is checked for dark.
        for (uint64_t at = lit_ns + 5 * kMs; at + 5 * kMs < until_ns; at += 250 * kMs) {
            // Orange is expected while an even number of whole half-seconds has passed since lit.
            const bool on = ((at - lit_ns) / (500 * kMs)) % 2 == 0;
            const uint64_t into_phase = (at - lit_ns) % (500 * kMs);
            if (into_phase > 5 * kMs && into_phase < 495 * kMs)
                expect_led(at, on ? kOrange : kDark);
        }
    }
};

// Start is never closed here, so the hook must return without starting its thread.
TEST_F(StartupDfuHook, WithoutStartAtPowerUpNoThreadStartsAndTheLightIsLeftAlone) {
    device.in_firmware(run_hook_and_probe);
    ASSERT_EQ(device.run(5000, false), SimRunResult::Stopped);

    EXPECT_FALSE(thread_seen_after_hook);
    EXPECT_FALSE(thread_seen_at[0]);
    // The only change is the initial dark reading, so nothing ever touched the LED.
    ASSERT_EQ(device.led_changes().size(), 1u);
    expect_led(0, kDark);
}

TEST_F(StartupDfuHook, StartReleasedAfterOneSecondBlinksOrangeForThatSecondThenGoesOff) {
    // Start is closed from power-up and opened by a scheduled action at 1000 ms.
    simdev::contact_set(kStart, true);
    device.at(1000, [] { simdev::contact_set(kStart, false); });
    device.in_firmware(run_hook_and_probe);
    ASSERT_EQ(device.run(5000, false), SimRunResult::Stopped);

    EXPECT_TRUE(thread_seen_after_hook);
    // The thread existed right after the hook returned, but is gone by the 1500 ms probe.
    EXPECT_FALSE(thread_seen_at[0]) << "the thread ends after switching the light off";
    const uint64_t lit = first_shown(kOrange);
    ASSERT_NE(lit, 0u);
    EXPECT_LT(lit, 50 * kMs) << "shown at power-up";
    // The release is debounced for about 22 ms.
    const uint64_t off = first_shown(kDark, 1000 * kMs);
    // Dark must come within 50 ms of the release, which leaves room for the debounce.
    EXPECT_GE(off, 1000 * kMs);
    EXPECT_LT(off, 1050 * kMs);
    expect_orange_blink(lit, 1000 * kMs);
    // No orange may follow once the light is off.
    EXPECT_EQ(first_shown(kOrange, off), 0u);
    EXPECT_FALSE(ever_shown(kRed));
}

TEST_F(StartupDfuHook, StartHeldWithTheHostSilentWarnsFor3sThenShowsRedUntilTheLinkSyncs) {
    simdev::contact_set(kStart, true);
    // The host stays silent until 6000 ms. That is long enough for the 3 s warning to end and red
    // to show for a while.
    device.at(6000, [this] { device.peer().attach(); });
    device.in_firmware(run_hook_and_probe);
    ASSERT_EQ(device.run(9000, false), SimRunResult::Stopped);

    const uint64_t lit = first_shown(kOrange);
    ASSERT_NE(lit, 0u);
    EXPECT_LT(lit, 50 * kMs);
    const uint64_t red = first_shown(kRed);
    ASSERT_NE(red, 0u);
    // Red appears 3 s after orange first lit, within ±5 ms.
    EXPECT_GE(red, lit + 2995 * kMs);
    EXPECT_LE(red, lit + 3005 * kMs);
    expect_orange_blink(lit, red);
    // Just before the peer attaches, red is still showing.
    expect_led(5999 * kMs, kRed);

    ASSERT_EQ(syncs_ns.size(), 1u);
    const uint64_t off = first_shown(kDark, red);
    // Dark must come between 5 ms before and 20 ms after the host reports sync.
    EXPECT_GE(off, syncs_ns[0] - 5 * kMs);
    EXPECT_LT(off, syncs_ns[0] + 20 * kMs);
    expect_led(8999 * kMs, kDark);
    // The thread is alive at 1500 ms and at 4500 ms while red, and has ended by 8000 ms.
    EXPECT_TRUE(thread_seen_at[0]);
    EXPECT_TRUE(thread_seen_at[1]) << "waits for the link while red";
    EXPECT_FALSE(thread_seen_at[2]) << "ends once the link is in sync";
}

TEST_F(StartupDfuHook, StartHeldWithTheLinkAlreadyInSyncShowsNothing) {
    simdev::contact_set(kStart, true);
    device.in_firmware(run_hook_once_in_sync);
    ASSERT_EQ(device.run(5000), SimRunResult::Stopped);

    // This proves the wait loop finished before the hook was called.
    ASSERT_TRUE(link_was_in_sync_before_hook);
    EXPECT_FALSE(thread_seen_at[0]);
    // With the link already in sync, the hook leaves the LED at its initial dark reading.
    ASSERT_EQ(device.led_changes().size(), 1u);
    expect_led(0, kDark);
}

}  // namespace
