#pragma once
// Runs the WiseConnect stand-in against the NWP model on the simulated chip in virtual time.
// The test defines the firmware's hooks as a plain firmware would: the client hooks join and
// leave, received frames and SDK events are recorded (fixed arrays: they are written in
// firmware context and read after the run).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/sl_net.h"
#include "platform/sl_wifi.h"
#include "sim/nwp/wifi_world.h"

namespace nwptest {

struct Event {
    uint64_t at_ns;
    sl_wifi_event_t event;
    uint32_t scan_count;  // scan events
    uint8_t state_code;   // module-state events
    uint8_t reason_code;
    bool on_rx_thread;  // ran on "si91x_async_rx_event"
};

struct Frame {
    uint64_t at_ns;
    uint16_t descriptor_length;
    uint16_t buffer_length;  // bytes sl_si91x_host_get_buffer_data offers after the descriptor
    uint8_t bytes[1600];
};

struct Record {
    Event events[64];
    size_t event_count;
    Frame frames[16];
    size_t frame_count;
};
extern Record record;

// Resets the model and the record, sets the world, runs `body` on a firmware thread with the
// runtime started and the NWP booted through sl_net_init (unless `boot` is false). The runtime
// starts once per process: one run per test (ctest runs each test in a process of its own).
void run(const std::vector<simnwp::AccessPoint>& world, void (*body)(), bool boot = true);

uint64_t now_ms();
void wait_ms(uint32_t ms);
// Runs `change` in the world (as the bench does) and waits until it has run.
void in_world(void (*change)());
// Joins through a profile and credential, as the firmware's connect handler does.
sl_status_t join(const char* ssid, sl_wifi_security_t security, const char* passphrase);

sl_status_t scan_status_of(const Event& event);

}  // namespace nwptest
