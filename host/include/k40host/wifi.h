#pragma once
// The Wi-Fi control channel (1) from the host's side: 100-byte requests, 1016-byte responses
// (answers, scan results, link reports).
//
//   link.send(wifi::kWifiChannel, wifi::connect_request("K40-Home", "secret",
//   wifi::Security::Wpa2)); auto response = wifi::parse_response(payload);
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace k40host::wifi {

constexpr uint8_t kWifiChannel = 1;
constexpr uint8_t kWifiDataChannel = 2;
constexpr size_t kRequestSize = 100;
constexpr size_t kResponseSize = 1016;
constexpr size_t kScanEntriesMax = 28;

enum class RequestType : uint8_t { Init = 0, Scan = 1, Connect = 2, Disconnect = 3, Info = 4 };
enum class Status : uint8_t {
    Ok = 0,
    Error = 1,
    Timeout = 2,
    AlreadyConnected = 3,
    AlreadyDisconnected = 4,
    ScanNotPossible = 5,
    AccessPointNotFound = 6,
    AuthenticationFailed = 7,
};
enum class Security : uint8_t {
    Open = 0,
    Wpa = 1,
    Wpa2 = 2,
    Wep = 3,
    WpaWpa2Mixed = 4,
    Wpa3 = 5,
    Wpa3Transition = 6,
    Unsupported = 7,
};
enum class LinkState : uint8_t { Disconnected = 0, Connected = 1, Reconnecting = 2 };

using Request = std::array<uint8_t, kRequestSize>;

Request init_request();
Request scan_request();
Request disconnect_request();
// The SSID field holds 34 bytes and the passphrase 64: longer texts fill the field without a
// terminator. `security` is the raw byte so that modes the device refuses can be sent too.
Request connect_request(const std::string& ssid, const std::string& passphrase, uint8_t security);

struct ScanEntry {
    std::string ssid;
    uint8_t security;  // Security
    uint8_t rssi;      // magnitude in dBm
};

struct LinkReport {
    uint8_t state;  // LinkState
    std::array<uint8_t, 6> bssid;
    int32_t rssi;
    uint16_t channel;
};

struct Response {
    uint8_t type;    // RequestType answered; Scan for results, Info for link reports
    uint8_t status;  // Status
    std::array<uint8_t, 6> hw_address;  // Init
    std::vector<ScanEntry> entries;     // Scan: `count` entries
    uint8_t count;                      // Scan
    LinkReport report;                  // Info
};

// Nothing for a payload that is not one response long.
std::optional<Response> parse_response(std::span<const uint8_t> payload);

const char* status_name(uint8_t status);
const char* security_name(uint8_t security);
const char* link_state_name(uint8_t state);
// "open", "wpa", "wpa2", "wep", "wpa-wpa2", "wpa3", "wpa3-transition", "unsupported", or a
// number from 0 to 255.
std::optional<uint8_t> parse_security(const std::string& text);
std::string format_mac(const std::array<uint8_t, 6>& mac);

}  // namespace k40host::wifi
