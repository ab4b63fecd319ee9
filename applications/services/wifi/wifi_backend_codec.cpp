/*
 * Translates between the host's channel-1 records and the NWP SDK's values: it checks the payload
 * length and request type, maps security modes and status codes in both directions, and builds the
 * client profile for a connect. wifi_build_client_profile is the only composite step; it fills the
 * profile through wifi_encode_ssid and wifi_encode_security_mode.
 */
#include "wifi/wifi_backend_codec.h"

#include <cstring>

bool wifi_request_from_payload(const uint8_t* data, size_t size, WifiRequest* request) {
    // Only an exact 100-byte payload is accepted; on any other size, or on null data, the request
    // is left unwritten.
    if (data == nullptr || size != sizeof(WifiRequest))
        return false;
    std::memcpy(request, data, sizeof(WifiRequest));
    return true;
}

bool wifi_request_is_handled(uint8_t type) {
    // Relies on the enum order: types 0 to 3 pass, while BackendInfo (4) and every higher value
    // return false.
    return type <= WifiRequestTypeDisconnect;
}

sl_wifi_security_t wifi_encode_security_mode(WifiSecurityMode mode) {
    switch (mode) {
        case WifiSecurityModeWpa:
            return SL_WIFI_WPA;
        case WifiSecurityModeWpa2:
            return SL_WIFI_WPA2;
        case WifiSecurityModeWep:
            return SL_WIFI_WEP;
        case WifiSecurityModeWpaWpa2Mixed:
            return SL_WIFI_WPA_WPA2_MIXED;
        case WifiSecurityModeWpa3:
            return SL_WIFI_WPA3;
        case WifiSecurityModeWpa3Transition:
            return SL_WIFI_WPA3_TRANSITION;
        case WifiSecurityModeOpen:
        // Unsupported, and any value outside the enumeration, becomes an open network.
        case WifiSecurityModeUnsupported:
        default:
            return SL_WIFI_OPEN;
    }
}

WifiSecurityMode wifi_decode_security_mode(uint8_t sdk_mode) {
    switch (sdk_mode) {
        case SL_WIFI_OPEN:
            return WifiSecurityModeOpen;
        case SL_WIFI_WPA:
            return WifiSecurityModeWpa;
        case SL_WIFI_WPA2:
            return WifiSecurityModeWpa2;
        case SL_WIFI_WEP:
            return WifiSecurityModeWep;
        case SL_WIFI_WPA_WPA2_MIXED:
            return WifiSecurityModeWpaWpa2Mixed;
        case SL_WIFI_WPA3:
            return WifiSecurityModeWpa3;
        case SL_WIFI_WPA3_TRANSITION:
            return WifiSecurityModeWpa3Transition;
        default:
            return WifiSecurityModeUnsupported;
    }
}

WifiStatus wifi_decode_sl_status(sl_status_t status) {
    switch (status) {
        case SL_STATUS_OK:
            return WifiStatusOk;
        case SL_STATUS_SI91X_SCAN_NOT_POSSIBLE:
            return WifiStatusScanNotPossible;
        case SL_STATUS_SI91X_NO_AP_FOUND:
            return WifiStatusAccessPointNotFound;
        case SL_STATUS_SI91X_INVALID_PSK:
        // Both an invalid key and a security mismatch reach the host as one authentication
        // failure.
        case SL_STATUS_SI91X_SECURITY_MISMATCH:
            return WifiStatusAuthenticationFailed;
        default:
            return WifiStatusError;
    }
}

void wifi_encode_ssid(const char (&ssid)[kWifiSsidFieldSize], sl_wifi_ssid_t* out) {
    // The 32-byte limit keeps the read inside the 34-byte field. A field with no NUL in its first
    // 32 bytes gives length 32, and the last two bytes are ignored.
    const size_t length = strnlen(ssid, kWifiSdkSsidMax);
    // Zeroing first means the bytes after the SSID are NUL whatever the profile held before.
    std::memset(out->value, 0, sizeof out->value);
    std::memcpy(out->value, ssid, length);
    out->length = static_cast<uint8_t>(length);
}

uint32_t wifi_passphrase_length(const WifiCredentials& credentials) {
    // A full 64-byte field with no NUL gives 64.
    return static_cast<uint32_t>(strnlen(credentials.passphrase, kWifiPassphraseFieldSize));
}

bool wifi_build_client_profile(const WifiCredentials& credentials,
                               sl_net_wifi_client_profile_t* profile) {
    // The check comes before the profile is zeroed, so a rejected mode leaves it untouched. 8 and
    // above are rejected, while 7 (Unsupported) passes and is encoded as open.
    if (credentials.security_mode >= WifiSecurityModeMax)
        return false;
    *profile = {};
    wifi_encode_ssid(credentials.ssid, &profile->config.ssid);
    profile->config.security =
        wifi_encode_security_mode(static_cast<WifiSecurityMode>(credentials.security_mode));
    // The passphrase is not put into the profile; wifi_passphrase_length measures it separately.
    profile->config.credential_id = SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;
    return true;
}
