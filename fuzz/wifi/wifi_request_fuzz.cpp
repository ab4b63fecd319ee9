// The channel-1 receive path: whatever the host sends is either one whole request or nothing,
// and a connect request becomes an SDK profile whose SSID and passphrase stay inside their
// fields, or is refused for its security mode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "wifi/wifi_backend_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WifiRequest request;
    const bool accepted = wifi_request_from_payload(data, size, &request);
    if (accepted != (size == sizeof(WifiRequest)))
        std::abort();
    if (!accepted || !wifi_request_is_handled(request.type))
        return 0;
    if (request.type > WifiRequestTypeDisconnect)
        std::abort();
    if (request.type != WifiRequestTypeConnect)
        return 0;

    const WifiCredentials& credentials = request.connect.credentials;
    sl_net_wifi_client_profile_t profile{};
    const bool built = wifi_build_client_profile(credentials, &profile);
    if (built != (credentials.security_mode < WifiSecurityModeMax))
        std::abort();
    if (!built)
        return 0;
    const sl_wifi_ssid_t& ssid = profile.config.ssid;
    if (ssid.length > kWifiSdkSsidMax ||
        std::memcmp(ssid.value, credentials.ssid, ssid.length) != 0)
        std::abort();
    if (ssid.length < kWifiSdkSsidMax && credentials.ssid[ssid.length] != '\0')
        std::abort();
    if (profile.config.credential_id != SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID)
        std::abort();
    if (wifi_passphrase_length(credentials) > kWifiPassphraseFieldSize)
        std::abort();
    // What the NWP reports back is decoded for the host within the host's enumerations.
    if (wifi_decode_security_mode(data[0]) >= WifiSecurityModeMax)
        std::abort();
    sl_status_t status;
    std::memcpy(&status, data + 1, sizeof status);
    if (wifi_decode_sl_status(status) >= WifiStatusMax)
        std::abort();
    return 0;
}
