/*
 * Builds fixed-size Wi-Fi requests, unpacks the fixed-size response, and names the status,
 * security and link-state codes. A request is a zeroed array with its type in byte 0; connect also
 * puts the SSID, passphrase and security code at fixed offsets. A response holds its type and
 * status, then a union at offset 4 that parse_response reads three ways: as a hardware address, as
 * a scan list with its count at 1012, and as a link report. All three views are filled whatever
 * the type, so the caller picks the one that matches response.type.
 */
#include "k40host/wifi.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace k40host::wifi {

namespace {

constexpr size_t kSsidOffset = 1;
// The SSID field covers bytes 1 to 34, so the passphrase begins at 35, and its 64 bytes end just
// before the security byte at 99.
constexpr size_t kSsidField = 34;
constexpr size_t kPassphraseOffset = 35;
constexpr size_t kPassphraseField = 64;
constexpr size_t kSecurityOffset = 99;
constexpr size_t kUnionOffset = 4;
// Each scan entry is 34 SSID bytes, then a security byte and an RSSI byte.
constexpr size_t kScanEntrySize = 36;
constexpr size_t kScanCountOffset = 1012;

// The index is the security code; security_name and parse_security both rely on this order.
constexpr const char* kSecurityNames[] = {
    "open", "wpa", "wpa2", "wep", "wpa-wpa2", "wpa3", "wpa3-transition", "unsupported"};

Request request_of(RequestType type) {
    Request request{};
    request[0] = static_cast<uint8_t>(type);
    return request;
}

void put_text(Request& request, size_t offset, size_t field, const std::string& text) {
    // Copies at most field bytes and no terminator. Longer text is cut off, and text that fills
    // the whole field leaves no NUL; shorter text is followed by the zeros from request_of.
    std::memcpy(request.data() + offset, text.data(), std::min(text.size(), field));
}

}  // namespace

Request init_request() {
    return request_of(RequestType::Init);
}

Request scan_request() {
    return request_of(RequestType::Scan);
}

Request disconnect_request() {
    return request_of(RequestType::Disconnect);
}

Request connect_request(const std::string& ssid, const std::string& passphrase, uint8_t security) {
    Request request = request_of(RequestType::Connect);
    put_text(request, kSsidOffset, kSsidField, ssid);
    put_text(request, kPassphraseOffset, kPassphraseField, passphrase);
    request[kSecurityOffset] = security;
    return request;
}

std::optional<Response> parse_response(std::span<const uint8_t> payload) {
    if (payload.size() != kResponseSize)
        return std::nullopt;
    Response response{};
    response.type = payload[0];
    response.status = payload[1];
    const uint8_t* body = payload.data() + kUnionOffset;
    // The union views overlap: these six bytes are also the start of the first scan SSID and the
    // report's state and bssid.
    std::memcpy(response.hw_address.data(), body, 6);
    response.count = payload[kScanCountOffset];
    // Entries beyond kScanEntriesMax are dropped, while count keeps the raw value.
    for (size_t i = 0; i < std::min<size_t>(response.count, kScanEntriesMax); ++i) {
        const uint8_t* entry = body + i * kScanEntrySize;
        ScanEntry scanned;
        scanned.ssid.assign(reinterpret_cast<const char*>(entry),
                            strnlen(reinterpret_cast<const char*>(entry), kSsidField));
        scanned.security = entry[kSsidField];
        scanned.rssi = entry[kSsidField + 1];
        response.entries.push_back(scanned);
    }
    response.report.state = body[0];
    std::memcpy(response.report.bssid.data(), body + 1, 6);
    // Raw bytes in host byte order; byte 7 of the union sits between bssid and rssi and is not
    // read.
    std::memcpy(&response.report.rssi, body + 8, 4);
    std::memcpy(&response.report.channel, body + 12, 2);
    return response;
}

const char* status_name(uint8_t status) {
    static constexpr const char* kNames[] = {"Ok",
                                             "Error",
                                             "Timeout",
                                             "AlreadyConnected",
                                             "AlreadyDisconnected",
                                             "ScanNotPossible",
                                             "AccessPointNotFound",
                                             "AuthenticationFailed"};
    return status < std::size(kNames) ? kNames[status] : "unknown";
}

const char* security_name(uint8_t security) {
    return security < std::size(kSecurityNames) ? kSecurityNames[security] : "unknown";
}

const char* link_state_name(uint8_t state) {
    static constexpr const char* kNames[] = {"disconnected", "connected", "reconnecting"};
    return state < std::size(kNames) ? kNames[state] : "unknown";
}

std::optional<uint8_t> parse_security(const std::string& text) {
    // Names are tried first, then a decimal code from 0 to 255, so codes without a name can still
    // be sent: "7" gives 7, while "256" and "7x" give nullopt.
    for (size_t i = 0; i < std::size(kSecurityNames); ++i) {
        if (text == kSecurityNames[i])
            return static_cast<uint8_t>(i);
    }
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The empty check is needed because strtol on "" leaves end at a NUL and would pass as 0.
    if (text.empty() || *end != '\0' || value < 0 || value > 255)
        return std::nullopt;
    return static_cast<uint8_t>(value);
}

std::string format_mac(const std::array<uint8_t, 6>& mac) {
    // Six two-digit pairs and five colons make 17 characters, plus the NUL.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

}  // namespace k40host::wifi
