#pragma once
// The access points around the simulated device, and their text format (docs/nwp_model.md):
//
//     # comment
//     ap ssid="K40-Home" bssid=02:57:4c:00:00:02 channel=6 rssi=-48 security=wpa2 passphrase="..."
//
// One access point per line; fields in any order; strings in double quotes with \" and \\.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace simnwp {

// Security modes, numbered as the SDK's sl_wifi_security_t.
enum class Security : uint8_t {
    Open = 0,
    Wpa = 1,
    Wpa2 = 2,
    Wep = 3,
    WpaEnterprise = 4,
    Wpa2Enterprise = 5,
    WpaWpa2Mixed = 6,
    Wpa3 = 7,
    Wpa3Transition = 8,
    Wpa3Enterprise = 9,
    Wpa3TransitionEnterprise = 10,
};

using Bssid = std::array<uint8_t, 6>;

struct AccessPoint {
    std::string ssid;  // 1 to 32 bytes
    Bssid bssid{};
    uint8_t channel = 1;  // 1 to 13
    int8_t rssi = -50;    // dBm, -100 to -1
    Security security = Security::Open;
    std::string passphrase;  // WPA family: 8 to 63 characters; WEP: 5 or 13; open: empty
    bool beacons = true;     // false: the access point is silent (beacon loss)
};

constexpr size_t kSsidMax = 32;
constexpr size_t kWorldMax = 256;  // access points in one world

// Checks one access point's fields against each other; an empty string when it is valid.
std::string access_point_problem(const AccessPoint& ap);
// Parses a whole world file's text; false with "line N: reason" on the first bad line.
// Two access points may not share a BSSID.
bool parse_world(const std::string& text, std::vector<AccessPoint>* world, std::string* error);
// Security mode names of the file and the bench: open, wpa, wpa2, wep, wpa-enterprise,
// wpa2-enterprise, wpa-wpa2, wpa3, wpa3-transition, wpa3-enterprise, wpa3-transition-enterprise.
bool parse_security(const std::string& name, Security* security);
const char* security_name(Security security);
bool parse_bssid(const std::string& text, Bssid* bssid);
std::string format_bssid(const Bssid& bssid);
bool is_secured(Security security);  // needs a passphrase

// A few networks for a run without a world file: "K40-Open" (open), "K40-Home" (WPA2,
// passphrase "k40-home-passphrase"), "K40-Office" (WPA3), "K40-Corp" (WPA2-Enterprise).
std::vector<AccessPoint> default_world();

}  // namespace simnwp
