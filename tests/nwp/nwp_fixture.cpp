/*
 * Runs a test body inside the simulated firmware and records what the SDK hands back. run sets the
 * world's access points, clears the shared record, stores the body and starts the runtime. body
 * then registers on_event for scan and stats events when the NWP is booted, and calls the test's
 * function. on_event and the data-frame hook append to record's fixed arrays, dropping entries
 * once they are full, and the test reads them after run returns. The client hooks turn interface
 * up and down into connect and disconnect.
 */
#include "nwp_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "FreeRTOS.h"
#include "kiro/core/kernel.h"
#include "nwp_run.h"
#include "sim/nwp/nwp.h"
#include "sim/nwp/nwp_world.h"
#include "sim/world.h"
#include "task.h"

namespace nwptest {

Record record;

namespace {

void (*test_body)();
bool boot_nwp;

// pcTaskGetName(nullptr) names the calling task, so each event is flagged by the thread that
// delivered it.
bool on_rx_thread() {
    return std::strcmp(pcTaskGetName(nullptr), "si91x_async_rx_event") == 0;
}

sl_status_t on_event(sl_wifi_event_t event, void* data, uint32_t length, void*) {
    // Once the array is full, further events are dropped silently while success is still reported
    // to the SDK.
    if (record.event_count == std::size(record.events))
        return SL_STATUS_OK;
    Event& entry = record.events[record.event_count++];
    // Cleared first, so fields this event does not carry read as zero.
    entry = {};
    entry.at_ns = sim_clock_now_ns();
    entry.event = event;
    entry.on_rx_thread = on_rx_thread();
    if (event == SL_WIFI_STATS_MODULE_STATE_EVENT &&
        length == sizeof(sl_wifi_module_state_stats_response_t)) {
        const auto* state = static_cast<const sl_wifi_module_state_stats_response_t*>(data);
        entry.state_code = state->state_code;
        entry.reason_code = state->reason_code;
    } else if (length >= 4) {
        std::memcpy(&entry.scan_count, data, 4);  // the count, or a failure's status
    }
    return SL_STATUS_OK;
}

void body() {
    if (boot_nwp) {
        sl_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, on_event, nullptr);
        sl_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, on_event, nullptr);
    }
    test_body();
}

void run_change(void* change) {
    // Recovers the function pointer that in_world passed through the scheduler's void* argument.
    reinterpret_cast<void (*)()>(change)();
}

}  // namespace

void run(const std::vector<simnwp::AccessPoint>& world, void (*body_fn)(), bool boot) {
    simnwp::nwp_world_replace(world);
    record = {};
    test_body = body_fn;
    boot_nwp = boot;
    k40test::NwpOptions options;
    options.boot = boot;
    const SimRunResult result = k40test::run_with_nwp(body, options);
    EXPECT_EQ(result, SimRunResult::Stopped) << k40test::captured_log();
}

uint64_t now_ms() {
    return sim_clock_now_ns() / 1'000'000;
}

void wait_ms(uint32_t ms) {
    kiro_delay_ms(ms);
}

void in_world(void (*change)()) {
    // A delay of 0 schedules the change at once, and sleeping 1 ms of virtual time lets it run
    // before the body continues.
    sim_world_schedule_in(0, run_change, reinterpret_cast<void*>(change));
    kiro_delay_ms(1);
}

sl_status_t join(const char* ssid, sl_wifi_security_t security, const char* passphrase) {
    sl_net_wifi_client_profile_t profile{};
    profile.config.ssid.length = static_cast<uint8_t>(std::strlen(ssid));
    std::memcpy(profile.config.ssid.value, ssid, profile.config.ssid.length);
    profile.config.security = security;
    profile.config.credential_id = SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;
    sl_status_t status =
        sl_net_set_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0, &profile);
    // Open networks need no credential. A failure to store the profile skips both the credential
    // and sl_net_up, and its own status is returned.
    if (status == SL_STATUS_OK && security != SL_WIFI_OPEN) {
        status = sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK,
                                       passphrase, static_cast<uint32_t>(std::strlen(passphrase)));
    }
    return status == SL_STATUS_OK ? sl_net_up(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0)
                                  : status;
}

sl_status_t scan_status_of(const Event& event) {
    return event.scan_count;
}

}  // namespace nwptest

// --- The firmware's hooks ---------------------------------------------------------------------

sl_status_t sl_net_wifi_client_up(sl_net_interface_t, sl_net_profile_id_t profile_id) {
    sl_net_wifi_client_profile_t profile{};
    // Reads back the profile that join stored under this id, then connects with its configuration
    // and a timeout of 120000.
    const sl_status_t status =
        sl_net_get_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, profile_id, &profile);
    if (status != SL_STATUS_OK)
        return status;
    return sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &profile.config, 120000);
}

sl_status_t sl_net_wifi_client_down(sl_net_interface_t) {
    return sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE);
}

sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t, sl_wifi_buffer_t* buffer) {
    using nwptest::record;
    // Frames beyond the 16 slots are dropped but still reported as accepted.
    if (record.frame_count == std::size(record.frames))
        return SL_STATUS_OK;
    nwptest::Frame& frame = record.frames[record.frame_count++];
    uint16_t available = 0;
    const auto* packet =
        static_cast<const uint8_t*>(sl_si91x_host_get_buffer_data(buffer, 0, &available));
    sl_wifi_system_packet_t descriptor;
    // The buffer starts with the descriptor, and the frame follows it. buffer_length can exceed
    // descriptor.length, e.g. a 42-byte frame arrives in 60 bytes in nwp_test. The copy is capped
    // at Frame's 1600 bytes.
    std::memcpy(&descriptor, packet, sizeof descriptor);
    frame.at_ns = sim_clock_now_ns();
    frame.descriptor_length = descriptor.length;
    frame.buffer_length = static_cast<uint16_t>(available - sizeof descriptor);
    std::memcpy(frame.bytes, packet + sizeof descriptor,
                std::min<size_t>(frame.buffer_length, sizeof frame.bytes));
    return SL_STATUS_OK;
}
