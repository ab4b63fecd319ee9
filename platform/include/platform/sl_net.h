#pragma once
// The network-interface layer of the network processor's SDK. sl_net_init, sl_net_deinit,
// sl_net_up and sl_net_down reach the firmware's interface hooks below, by interface.
#include <stdint.h>

#include "platform/sl_status.h"
#include "platform/sl_wifi.h"

typedef enum : uint32_t {
    SL_NET_WIFI_CLIENT_INTERFACE = 1u << 3,
    SL_NET_WIFI_AP_INTERFACE = 1u << 4,
    SL_NET_WIFI_CLIENT_1_INTERFACE = SL_NET_WIFI_CLIENT_INTERFACE | 0,
    SL_NET_WIFI_AP_1_INTERFACE = SL_NET_WIFI_AP_INTERFACE | 0,
} sl_net_interface_t;

typedef enum : uint8_t {
    SL_NET_PROFILE_ID_0 = 0,
    SL_NET_PROFILE_ID_1 = 1,
    SL_NET_PROFILE_COUNT = 2,
} sl_net_profile_id_t;

typedef uint32_t sl_net_credential_id_t;
enum : sl_net_credential_id_t {
    SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID = 1,
    SL_NET_DEFAULT_WIFI_AP_CREDENTIAL_ID = 2,
};

typedef enum : uint8_t {
    SL_NET_WIFI_PSK = 1,  // a WPA/WPA2/WPA3 passphrase (8 to 63 characters) or WEP key
    SL_NET_WIFI_PMK = 2,
} sl_net_credential_type_t;

typedef struct {
    uint8_t mode;  // 0: no IP configuration by the NWP (raw-frame mode)
    uint8_t type;
    uint8_t reserved[2];
} sl_net_ip_configuration_t;

typedef struct {
    sl_wifi_client_configuration_t config;
    sl_net_ip_configuration_t ip;
    uint32_t priority;
} sl_net_wifi_client_profile_t;

typedef sl_net_wifi_client_profile_t sl_net_profile_t;

typedef sl_status_t (*sl_net_event_handler_t)(uint32_t event, sl_status_t status, void* data,
                                              uint32_t data_length);

sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* context,
                        sl_net_event_handler_t event_handler);
sl_status_t sl_net_deinit(sl_net_interface_t interface);
sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_down(sl_net_interface_t interface);

// Profiles and credentials are kept by the SDK on the application core.
sl_status_t sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id,
                               const sl_net_profile_t* profile);
sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id,
                               sl_net_profile_t* profile);
// `credential` is `credential_length` bytes (no terminator needed), at most 64.
sl_status_t sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type,
                                  const void* credential, uint32_t credential_length);

// --- Interface hooks, defined by the firmware -------------------------------------------------
sl_status_t sl_net_wifi_client_init(sl_net_interface_t interface, const void* configuration,
                                    void* context, sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t interface);
sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_client_down(sl_net_interface_t interface);
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t interface, const void* configuration,
                                void* context, sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t interface);
sl_status_t sl_net_wifi_ap_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_ap_down(sl_net_interface_t interface);
