#pragma once
// Inside the WiseConnect stand-in: the command path to the NWP and the stored credentials.
#include <cstdint>

#include "platform/sl_status.h"
#include "sim/nwp/nwp.h"

namespace wiseconnect {

bool sdk_started();
// Runs one NWP command on the command engine thread and waits for its response.
// SL_STATUS_NOT_INITIALIZED before sl_wifi_init (except for the boot command itself).
sl_status_t sdk_command(const simnwp::Command& command, simnwp::Response* response);

// The credential stored under `id`; false when there is none.
bool sdk_credential(uint32_t id, uint8_t (&secret)[64], uint8_t* length);

// Hands every waiting BLE event to its registered callback (on the receive thread).
void ble_dispatch_events();

}  // namespace wiseconnect
