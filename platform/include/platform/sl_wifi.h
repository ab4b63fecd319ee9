#pragma once
// The Wi-Fi side of the network processor's SDK: start-up, station control, scan, raw frames,
// events and information. Calls block the calling thread while the NWP works (see
// docs/nwp_model.md for how long); events reach the registered callbacks on the SDK's threads.
#include <stddef.h>
#include <stdint.h>

#include "platform/sl_si91x_host.h"
#include "platform/sl_status.h"

// --- Addresses and names ----------------------------------------------------------------------
typedef struct {
    uint8_t octet[6];
} sl_mac_address_t;

typedef struct {
    uint8_t value[32];
    uint8_t length;  // 0 to 32
} sl_wifi_ssid_t;

typedef enum : uint8_t {
    SL_WIFI_OPEN = 0,
    SL_WIFI_WPA = 1,
    SL_WIFI_WPA2 = 2,
    SL_WIFI_WEP = 3,
    SL_WIFI_WPA_ENTERPRISE = 4,
    SL_WIFI_WPA2_ENTERPRISE = 5,
    SL_WIFI_WPA_WPA2_MIXED = 6,
    SL_WIFI_WPA3 = 7,
    SL_WIFI_WPA3_TRANSITION = 8,
    SL_WIFI_WPA3_ENTERPRISE = 9,
    SL_WIFI_WPA3_TRANSITION_ENTERPRISE = 10,
    SL_WIFI_SECURITY_UNKNOWN = 0xFF,
} sl_wifi_security_t;

// --- Device configuration (sl_wifi_init) ------------------------------------------------------
typedef enum : uint8_t {
    SL_WIFI_BAND_MODE_2_4GHZ = 1,
    SL_WIFI_BAND_MODE_5GHZ = 2,
    SL_WIFI_BAND_MODE_DUAL = 3,
} sl_wifi_band_mode_t;

typedef enum : uint8_t {
    SL_WIFI_DEFAULT_REGION = 0,
    SL_WIFI_REGION_US = 1,
    SL_WIFI_REGION_EU = 2,
    SL_WIFI_REGION_JP = 3,
    SL_WIFI_REGION_WORLD_DOMAIN = 4,
} sl_wifi_region_code_t;

typedef struct {
    uint16_t oper_mode;
    uint16_t coex_mode;
    uint32_t feature_bit_map;
    uint32_t tcp_ip_feature_bit_map;
    uint32_t custom_feature_bit_map;
    uint32_t ext_custom_feature_bit_map;
    uint32_t bt_feature_bit_map;
    uint32_t ext_tcp_ip_feature_bit_map;
    uint32_t ble_feature_bit_map;
    uint32_t ble_ext_feature_bit_map;
    uint32_t config_feature_bit_map;
} sl_wifi_boot_configuration_t;

typedef struct {
    uint8_t tx_ratio_in_buffer_pool;
    uint8_t rx_ratio_in_buffer_pool;
    uint8_t global_ratio_in_buffer_pool;
} sl_wifi_buffer_pool_ratio_t;

typedef struct {
    uint32_t boot_option;
    const sl_mac_address_t* mac_address;  // null: the NWP's own address
    sl_wifi_band_mode_t band;
    sl_wifi_region_code_t region_code;
    sl_wifi_boot_configuration_t boot_config;
    sl_wifi_buffer_pool_ratio_t ta_pool;
    uint8_t efuse_data_type;
    uint8_t nwp_fw_image_number;
} sl_wifi_device_configuration_t;

typedef struct sl_wifi_device_context sl_wifi_device_context_t;  // not used; pass null

// Station behaviour after association.
typedef struct {
    uint32_t max_retry_attempts;   // rejoin attempts after a loss; 0xFFFFFFFF: without limit
    uint32_t scan_interval;        // seconds between rejoin attempts
    uint32_t beacon_missed_count;  // missed beacons that count as losing the access point
    uint32_t first_time_retry_enable;
} sl_wifi_advanced_client_configuration_t;

// --- Events -----------------------------------------------------------------------------------
// An event is its group in bits 16 and up and a number within the group below; a failure sets
// SL_WIFI_EVENT_FAIL_INDICATION, and the event data then begins with a 32-bit sl_status_t.
typedef uint64_t sl_wifi_event_t;

typedef enum : uint32_t {
    SL_WIFI_SCAN_RESULT_EVENTS = 0,
    SL_WIFI_JOIN_EVENTS = 1,
    SL_WIFI_STATS_RESPONSE_EVENTS = 5,
    SL_WIFI_EVENT_GROUP_COUNT = 6,
} sl_wifi_event_group_t;

enum : uint64_t {
    SL_WIFI_EVENT_FAIL_INDICATION = 1u << 31,
    SL_WIFI_SCAN_RESULT_EVENT = 0,
    SL_WIFI_JOIN_EVENT = 1u << 16,
    SL_WIFI_STATS_MODULE_STATE_EVENT = 0x50004,
};

typedef sl_status_t (*sl_wifi_callback_function_t)(sl_wifi_event_t event, void* data,
                                                   uint32_t data_length, void* arg);
// The handler given to sl_wifi_init; the firmware passes sl_wifi_default_event_handler.
typedef sl_status_t (*sl_wifi_event_handler_t)(sl_wifi_event_t event, sl_wifi_buffer_t* buffer);

// Data of SL_WIFI_STATS_MODULE_STATE_EVENT.
typedef struct {
    uint32_t timestamp;   // milliseconds since the NWP started
    uint8_t state_code;   // class in the high nibble: 0x80 associated, 0x90 not associated
    uint8_t reason_code;  // for 0x90: 1 beacon loss, 2 authentication failed, 3 AP not
                          // found, 6 disassociated on request
    uint8_t channel;
    uint8_t rssi;  // magnitude in dBm (45 means -45 dBm)
    uint8_t bssid[6];
} sl_wifi_module_state_stats_response_t;

// --- Scan -------------------------------------------------------------------------------------
typedef enum : uint8_t {
    SL_WIFI_SCAN_TYPE_ACTIVE = 0x00,
    SL_WIFI_SCAN_TYPE_PASSIVE = 0x01,
    SL_WIFI_SCAN_TYPE_EXTENDED = 0x02,
} sl_wifi_scan_type_t;

typedef struct {
    sl_wifi_scan_type_t type;
    uint32_t flags;
    uint32_t periodic_scan_interval;
    uint16_t channel_bitmap_2g4;  // bit n-1: channel n
    uint32_t channel_bitmap_5g[8];
    uint8_t lp_mode;
} sl_wifi_scan_configuration_t;

// The SDK's default scan configuration: active, every 2.4 GHz and 5 GHz channel.
extern const sl_wifi_scan_configuration_t default_wifi_scan_configuration;

// Data of SL_WIFI_SCAN_RESULT_EVENT: how many networks the finished scan stored.
typedef struct {
    uint32_t scan_count;
} sl_wifi_scan_result_t;

// One stored network.
typedef struct {
    uint8_t rf_channel;
    uint8_t security_mode;  // sl_wifi_security_t
    uint8_t rssi;           // magnitude in dBm (45 means -45 dBm)
    uint8_t network_type;   // 1: infrastructure
    uint8_t ssid[34];       // NUL-terminated
    uint8_t bssid[6];
    uint16_t beacon_interval;  // time units of 1024 us
} sl_wifi_extended_scan_result_t;

typedef struct {
    sl_wifi_extended_scan_result_t* scan_results;
    uint16_t array_length;                // entries scan_results can hold
    uint16_t* result_count;               // set to the entries filled
    const uint8_t* channel_filter;        // optional: only this channel
    const int32_t* rssi_filter;           // optional: only networks at least this strong (dBm)
    const uint8_t* security_mode_filter;  // optional: only this sl_wifi_security_t
    const uint8_t* network_type_filter;   // optional: only this network type
} sl_wifi_extended_scan_result_parameters_t;

// --- Association ------------------------------------------------------------------------------
typedef uint32_t sl_wifi_credential_id_t;

typedef struct {
    sl_wifi_ssid_t ssid;
    uint8_t channel;
    sl_mac_address_t bssid;
    uint8_t bss_type;
    sl_wifi_security_t security;
    uint8_t encryption;
    uint8_t client_options;
    sl_wifi_credential_id_t credential_id;  // the passphrase set with sl_net_set_credential
} sl_wifi_client_configuration_t;

typedef struct {
    uint16_t wlan_state;  // 1 while associated
    uint16_t channel_number;
    uint8_t ssid[34];
    uint8_t mac_address[6];
    uint8_t sec_type;
    uint8_t rssi_val;  // magnitude in dBm
    uint8_t bssid[6];
} sl_si91x_rsp_wireless_info_t;

typedef struct {
    uint8_t chip_id;
    uint8_t rom_id;
    uint8_t major;
    uint8_t minor;
    uint8_t security_version;
    uint8_t patch_num;
    uint8_t customer_id;
    uint16_t build_num;
} sl_wifi_firmware_version_t;

// --- Calls ------------------------------------------------------------------------------------
// Boots the NWP with `configuration`. `context` must be null.
sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration,
                         const sl_wifi_device_context_t* context,
                         sl_wifi_event_handler_t event_handler);
sl_status_t sl_wifi_deinit(void);
sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t event, sl_wifi_buffer_t* buffer);

sl_status_t sl_wifi_set_advanced_client_configuration(
    sl_wifi_interface_t interface, const sl_wifi_advanced_client_configuration_t* configuration);
// Registers `function` for a group of events, or removes it with null.
sl_status_t sl_wifi_set_callback(sl_wifi_event_group_t group, sl_wifi_callback_function_t function,
                                 void* arg);

// Starts a scan: SL_STATUS_IN_PROGRESS, then SL_WIFI_SCAN_RESULT_EVENT when it has finished.
// `optional_ssid` limits it to one network.
sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* optional_ssid,
                               const sl_wifi_scan_configuration_t* configuration);
// Copies the results the last scan stored, strongest first, up to `array_length`.
sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                            sl_wifi_extended_scan_result_parameters_t* parameters);
void sli_wifi_flush_scan_results_database(void);

// Joins the access point; blocks until associated or failed, at most `timeout_ms`.
sl_status_t sl_wifi_connect(sl_wifi_interface_t interface,
                            const sl_wifi_client_configuration_t* configuration,
                            uint32_t timeout_ms);
sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface);

sl_status_t sl_wifi_get_wireless_info(sl_si91x_rsp_wireless_info_t* info);
// The current association's signal in dBm (negative).
sl_status_t sl_wifi_get_signal_strength(sl_wifi_interface_t interface, int32_t* rssi);
sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac);
sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version);

// Hands one Ethernet frame (14 to 1514 bytes) to the radio; does not wait for it to be sent.
sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data,
                                        uint16_t data_length);

// The BLE side's public address, six bytes, least significant first. 0 on success.
int32_t rsi_bt_get_local_device_address(uint8_t* resp);
