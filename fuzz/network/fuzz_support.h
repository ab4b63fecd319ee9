#pragma once
// Runs the Wi-Fi data path's frame switch and channel-2 receive path outside the simulated chip:
// lwIP's buffer code is the real one, the IP thread, the link and the NWP are stand-ins that
// touch every byte they are given, so the sanitizers see any read or write out of bounds.
#include <cstddef>
#include <cstdint>

#include "wifi/wifi_backend_i.h"

namespace fuzz_support {

// Once per process: lwIP's pools and the interface, added as the Wi-Fi service adds it.
Wifi& data_path();
// Every few calls the stand-in IP thread refuses a frame (a full mailbox).
void set_mailbox_full(bool full);

}  // namespace fuzz_support
