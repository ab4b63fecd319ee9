// The network-interface layer: sl_net_init/deinit/up/down reach the firmware's hooks by
// interface; profiles and credentials are kept here, on the application core.
#include "platform/sl_net.h"

#include <cstring>

#include "sdk.h"

namespace {

constexpr uint32_t kCredentialSlots = 4;  // ids 1 to 4
constexpr uint32_t kPmkLength = 32;

// length tells how many of the 64 secret bytes hold the secret. The rest are zeroed when the
// secret is stored.
struct Credential {
    bool stored;
    uint8_t length;
    uint8_t secret[64];
};

// Profiles and credentials live only in this static store, which starts empty. profile_set marks
// which profile slots hold data.
struct Store {
    bool profile_set[SL_NET_PROFILE_COUNT];
    sl_net_wifi_client_profile_t profiles[SL_NET_PROFILE_COUNT];
    Credential credentials[kCredentialSlots];
};

Store store;

// Interfaces are bit flags. Every router below tests client before AP, so a value with both bits
// goes to the client function.
bool is_client(sl_net_interface_t interface) {
    return (interface & SL_NET_WIFI_CLIENT_INTERFACE) != 0;
}

bool is_ap(sl_net_interface_t interface) {
    return (interface & SL_NET_WIFI_AP_INTERFACE) != 0;
}

}  // namespace

namespace wiseconnect {

// Credential id n lives in slot n-1, so id 0 and ids past 4 are refused. All 64 bytes are copied,
// zero padding included, and length gives the real size.
bool sdk_credential(uint32_t id, uint8_t (&secret)[64], uint8_t* length) {
    if (id == 0 || id > kCredentialSlots || !store.credentials[id - 1].stored)
        return false;
    const Credential& credential = store.credentials[id - 1];
    std::memcpy(secret, credential.secret, sizeof secret);
    *length = credential.length;
    return true;
}

}  // namespace wiseconnect

sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* context,
                        sl_net_event_handler_t event_handler) {
    if (is_client(interface)) {
        return sl_net_wifi_client_init(interface, configuration, context, event_handler);
    }
    if (is_ap(interface))
        return sl_net_wifi_ap_init(interface, configuration, context, event_handler);
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_deinit(sl_net_interface_t interface) {
    if (is_client(interface))
        return sl_net_wifi_client_deinit(interface);
    if (is_ap(interface))
        return sl_net_wifi_ap_deinit(interface);
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    if (is_client(interface))
        return sl_net_wifi_client_up(interface, profile_id);
    if (is_ap(interface))
        return sl_net_wifi_ap_up(interface, profile_id);
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_down(sl_net_interface_t interface) {
    if (is_client(interface))
        return sl_net_wifi_client_down(interface);
    if (is_ap(interface))
        return sl_net_wifi_ap_down(interface);
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id,
                               const sl_net_profile_t* profile) {
    if (profile == nullptr)
        return SL_STATUS_NULL_POINTER;
    if (!is_client(interface))
        return SL_STATUS_NOT_SUPPORTED;
    // Stores a copy of the profile. An SSID longer than 32 bytes is refused.
    if (profile_id >= SL_NET_PROFILE_COUNT || profile->config.ssid.length > 32) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    store.profiles[profile_id] = *profile;
    store.profile_set[profile_id] = true;
    return SL_STATUS_OK;
}

sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id,
                               sl_net_profile_t* profile) {
    if (profile == nullptr)
        return SL_STATUS_NULL_POINTER;
    if (!is_client(interface))
        return SL_STATUS_NOT_SUPPORTED;
    if (profile_id >= SL_NET_PROFILE_COUNT)
        return SL_STATUS_INVALID_PARAMETER;
    // A slot that was never set reads as not available rather than as zeros.
    if (!store.profile_set[profile_id])
        return SL_STATUS_NOT_AVAILABLE;
    *profile = store.profiles[profile_id];
    return SL_STATUS_OK;
}

sl_status_t sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type,
                                  const void* credential, uint32_t credential_length) {
    if (credential == nullptr)
        return SL_STATUS_NULL_POINTER;
    // A PSK may be 1 to 64 bytes, and a PMK must be exactly 32. The type is checked but not
    // stored, so readers see only the bytes and the length.
    if (id == 0 || id > kCredentialSlots || credential_length == 0 || credential_length > 64 ||
        (type != SL_NET_WIFI_PSK && type != SL_NET_WIFI_PMK) ||
        (type == SL_NET_WIFI_PMK && credential_length != kPmkLength)) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    Credential& slot = store.credentials[id - 1];
    // The old bytes are cleared first, so a shorter new secret leaves no tail of the previous one.
    std::memset(slot.secret, 0, sizeof slot.secret);
    std::memcpy(slot.secret, credential, credential_length);
    slot.length = static_cast<uint8_t>(credential_length);
    slot.stored = true;
    return SL_STATUS_OK;
}
