// The host's side of the input channel: decoding the device's events, and k40-host input watch
// printing what the bench does to a running k40-sim.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "input/input.h"
#include "k40host/input.h"
#include "sim_process.h"

namespace {

// Copies the event's raw bytes, as the device would send them, through the host decoder. It
// returns "invalid" when decode gives no value.
std::string decoded(const InputCommonEvent& event) {
    uint8_t bytes[sizeof event];
    std::memcpy(bytes, &event, sizeof event);
    const auto decoded = k40host::input::decode(bytes);
    return decoded ? k40host::input::describe(*decoded) : "invalid";
}

TEST(InputHost, DecodesTheDevicesEvents) {
    InputCommonEvent event = {};
    event.device = InputDeviceButton;
    event.button = InputButtonStart;
    event.action = InputActionRelease;
    EXPECT_EQ(decoded(event), "button start release");

    event = {};
    event.device = InputDeviceSwitch;
    event.switch_position = InputSwitchPositionSettings;
    event.padding = 0x5A;  // not meaningful
    // The padding byte is ignored by decode, so a non-zero value there still gives the switch
    // position.
    EXPECT_EQ(decoded(event), "switch settings");

    event = {};
    event.device = InputDeviceEncoder;
    event.encoder_delta = -300;
    EXPECT_EQ(decoded(event), "encoder -300");
    event.encoder_delta = 7;
    // Positive deltas are printed with an explicit plus sign.
    EXPECT_EQ(decoded(event), "encoder +7");

    // Payloads of 0, 3 and 5 bytes are refused for their length. The four-byte ones are refused
    // for a value out of range in one of their bytes.
    const std::vector<std::vector<uint8_t>> invalid = {
        {}, {0, 0, 0}, {0, 0, 0, 0, 0}, {3, 0, 0, 0}, {0, 0, 3, 0}, {0, 0, 0, 2}, {1, 0, 5, 0},
    };
    for (const auto& payload : invalid) {
        EXPECT_FALSE(k40host::input::decode(payload)) << payload.size();
    }
}

// '0' or '1'.
char level(k40test::SimProcess& sim, const char* pin) {
    // Takes the character just after `"level":`, which is 8 characters long, so at + 8 is the
    // digit. It returns '?' when the reply has no level.
    const std::string reply = sim.request(std::string(R"({"cmd":"pin_get","pin":")") + pin + "\"}");
    const size_t at = reply.find(R"("level":)");
    return at == std::string::npos ? '?' : reply[at + 8];
}

// The bench's timed contact moves, seen on the pins: a bounce alternates from the present state
// and rests where asked; a press lasts its milliseconds; a direct move cancels what is planned.
TEST(InputHost, BenchMovesContactsOnTime) {
    k40test::SimProcess sim;
    ASSERT_TRUE(sim.start(K40_SIM));
    const char low = '0', high = '1';
    // Four edges 2 ms apart, sampled every 1 ms, give pairs of equal samples. A closed contact
    // reads '0', so the run starts from rest, open, and ends closed.
    EXPECT_EQ(sim.request(R"({"cmd":"bounce","name":"ok","edges":4,"interval_us":2000})"),
              R"({"ok":true})");
    std::string seen;
    for (int ms = 0; ms <= 9; ++ms) {
        seen += level(sim, "sw_ok");
        sim.advance(1);
    }
    EXPECT_EQ(seen, "0011001100") << "closed, open, closed, open, then closed to rest";

    EXPECT_EQ(sim.request(R"({"cmd":"bounce","pin":"sw_apps","edges":1,"pressed":false})"),
              R"({"ok":true})");
    // With "pressed": false the contact rests open, so its single edge closes it (reading low) and
    // it reads open again 1 ms later.
    EXPECT_EQ(level(sim, "sw_apps"), low) << "one edge from open, then back open";
    sim.advance(1);
    EXPECT_EQ(level(sim, "sw_apps"), high);

    EXPECT_EQ(sim.request(R"({"cmd":"press","name":"back","ms":30})"), R"({"ok":true})");
    // A 30 ms press still reads closed after 29 ms and reads open after exactly 30.
    sim.advance(29);
    EXPECT_EQ(level(sim, "sw_back"), low);
    sim.advance(1);
    EXPECT_EQ(level(sim, "sw_back"), high);

    sim.request(R"({"cmd":"press","name":"start","ms":30})");
    // A direct button move drops the press's planned release, so after 50 ms the contact is still
    // closed.
    sim.request(R"({"cmd":"button","name":"start","pressed":true})");
    sim.advance(50);
    EXPECT_EQ(level(sim, "sw_start_pause"), low) << "the planned release was dropped";

    // Each request is refused: missing or zero ms, a button name the bench does not know, a bounce
    // with no edges or over 1000, an unknown pin, a non-boolean "pressed", and led_watch with
    // every_ms over 1000 or missing.
    for (const char* bad :
         {R"({"cmd":"press","name":"ok"})", R"({"cmd":"press","name":"ok","ms":0})",
          R"({"cmd":"press","name":"menu","ms":5})", R"({"cmd":"bounce","name":"ok"})",
          R"({"cmd":"bounce","name":"ok","edges":1001})",
          R"({"cmd":"bounce","pin":"hp:999","edges":2})",
          R"({"cmd":"bounce","name":"ok","edges":2,"pressed":1})",
          R"({"cmd":"led_watch","every_ms":1001})", R"({"cmd":"led_watch"})"}) {
        // rfind with position 0 checks only that the reply starts with the error prefix.
        EXPECT_EQ(sim.request(bad).rfind(R"({"ok":false,"error":)", 0), 0u) << bad;
    }
    EXPECT_EQ(sim.stop(), 0);
}

// Moves the clock until the watch has printed `line` (the host tool runs on the host's clock).
void advance_until_printed(k40test::SimProcess& sim, k40test::HostProcess& watch,
                           const std::string& line) {
    // Gives up after 500 steps of 10 ms, which is 5 s of virtual time. The caller's output check
    // then reports what was printed.
    for (int step = 0; step < 500 && watch.output().find(line + "\n") == std::string::npos;
         ++step) {
        sim.advance(10);
    }
}

// Start held from power-up comes first (sent after the sync), then what the bench does.
TEST(InputHost, InputWatchPrintsEventsAsTheyArrive) {
    k40test::SimProcess sim;
    // Start is held from power-up and the switch is put on status before the watch connects. The
    // watch must therefore print both as its first lines.
    ASSERT_TRUE(sim.start(K40_SIM, {"--hold", "start"}));
    sim.request(R"({"cmd":"switch","position":"status"})");
    k40test::HostProcess watch;
    ASSERT_TRUE(watch.start(K40_HOST, sim.link_address(), {"input", "watch"}));
    advance_until_printed(sim, watch, "switch status");
    EXPECT_EQ(watch.output(), "button start press\nswitch status\n");

    sim.request(R"({"cmd":"press","name":"ok","ms":30})");
    // 100 ms is enough for the 30 ms press and its release to be debounced and sent before the
    // switch moves.
    sim.advance(100);
    sim.request(R"({"cmd":"switch","position":"apps"})");
    sim.advance(100);
    sim.request(R"({"cmd":"button","name":"start","pressed":false})");
    advance_until_printed(sim, watch, "button start release");
    EXPECT_EQ(watch.output(),
              "button start press\nswitch status\nbutton ok press\nbutton ok release\n"
              "switch apps\nbutton start release\n");
    EXPECT_EQ(watch.terminate(), 0);
    EXPECT_EQ(sim.stop(), 0);
}

}  // namespace
