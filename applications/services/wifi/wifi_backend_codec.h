#pragma once
// Translations between the host's channel-1 records and the NWP SDK's values, and the checks on
// what the host sends. Pure functions: no SDK call, no state.
#include <cstddef>
#include <cstdint>

#include "platform/sl_net.h"
#include "platform/sl_wifi.h"
#include "wifi/wifi_backend.h"

constexpr size_t kWifiSdkSsidMax = 32;

// A channel-1 payload becomes a request only when it is exactly one WifiRequest long.
bool wifi_request_from_payload(const uint8_t* data, size_t size, WifiRequest* request);
// Init, Scan, Connect and Disconnect are handled; every other type is dropped unanswered.
bool wifi_request_is_handled(uint8_t type);

// Host mode to SDK mode; Unsupported maps to open. Only modes below WifiSecurityModeMax.
sl_wifi_security_t wifi_encode_security_mode(WifiSecurityMode mode);
// SDK mode to host mode; enterprise modes and values the host has no name for are Unsupported.
WifiSecurityMode wifi_decode_security_mode(uint8_t sdk_mode);
WifiStatus wifi_decode_sl_status(sl_status_t status);
// Copies at most 32 bytes of `ssid`, stopping at the first NUL.
void wifi_encode_ssid(const char (&ssid)[kWifiSsidFieldSize], sl_wifi_ssid_t* out);
// Bytes before the first NUL of the passphrase field (at most 64).
uint32_t wifi_passphrase_length(const WifiCredentials& credentials);

// The SDK profile for a connect request: SSID, security mode, credential 1, nothing else. False
// (profile untouched) for a security mode the host enumeration does not have.
bool wifi_build_client_profile(const WifiCredentials& credentials,
                               sl_net_wifi_client_profile_t* profile);
