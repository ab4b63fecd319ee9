#pragma once
// Changes to the Wi-Fi world while the device runs (the bench's requests); world context.
#include <string>
#include <vector>

#include "sim/nwp/wifi_world.h"

namespace simnwp {

const std::vector<AccessPoint>& nwp_world();
void nwp_world_replace(std::vector<AccessPoint> world);
// Each returns an empty string on success, else the reason. Access points are found by SSID
// (the first with it) or, when `bssid` is not empty, by BSSID.
std::string nwp_world_add(const AccessPoint& ap);
std::string nwp_world_remove(const std::string& ssid, const std::string& bssid);
std::string nwp_world_set_beacons(const std::string& ssid, const std::string& bssid, bool on);
std::string nwp_world_set_passphrase(const std::string& ssid, const std::string& bssid,
                                     const std::string& passphrase);
std::string nwp_world_set_rssi(const std::string& ssid, const std::string& bssid, int rssi);

// The station as the world sees it.
struct StationView {
    bool booted = false;
    bool associated = false;
    bool rejoining = false;
    Bssid bssid{};
    std::string ssid;
};
StationView nwp_station();

}  // namespace simnwp
