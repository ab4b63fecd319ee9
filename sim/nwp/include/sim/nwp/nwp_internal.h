#pragma once
// Between the parts of the NWP model.
#include <cstddef>
#include <cstdint>

#include "sim/nwp/wifi_world.h"

namespace simnwp {

const AccessPoint* find_by_bssid(const Bssid& bssid);
// After any change to the world: starts or stops the beacon-loss countdown of the association.
void review_link();
// The access point with `bssid` changed its passphrase: its stations lose the link.
void link_credentials_changed(const Bssid& bssid);
// A frame from the LAN for the station; any context, never allocates.
bool nwp_air_receive(const uint8_t* frame, size_t length);
// Something waits for the SDK's receive thread (the BLE side's events): raises the interrupt.
void nwp_raise_async();

}  // namespace simnwp
