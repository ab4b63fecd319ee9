/*
 * Declares status codes, size limits, UUID and attribute layouts, event payloads, callback types
 * and calls. Attributes hang off services: rsi_ble_add_service hands back the serv_handler that
 * each rsi_ble_req_add_att_t passed to rsi_ble_add_attribute carries. Events come back through the
 * callbacks registered by the four register calls.
 */
#pragma once
// The WiseConnect SDK's Bluetooth LE interface as the firmware uses it: GAP (advertising,
// connections, address, privacy), the local GATT server database, GATT notifications,
// indications and write responses, and SMP pairing. Every call returns 0 on success or a
// non-zero status. Events reach the registered callbacks on the SDK's receive thread
// ("si91x_async_rx_event"); a callback must only copy what it needs and return.
#include <cstdint>

// --- Status values the stand-in returns -------------------------------------------------------
constexpr int32_t RSI_BLE_STATUS_NOT_READY = 0x4E01;            // the NWP has not booted
// Every status is non-zero, so a result can be tested against 0 before a specific code is matched.
constexpr int32_t RSI_BLE_STATUS_INVALID_PARAMETER = 0x4E02;    // null pointer, bad length, ...
constexpr int32_t RSI_BLE_STATUS_NO_CONNECTION = 0x4E0C;        // no central with that address
constexpr int32_t RSI_BLE_STATUS_INVALID_HANDLE = 0x4E0D;       // no such attribute
constexpr int32_t RSI_BLE_STATUS_COMMAND_DISALLOWED = 0x4E0E;   // not in this state
constexpr int32_t RSI_BLE_STATUS_DATABASE_FULL = 0x4E10;        // no room for the attribute
constexpr int32_t RSI_BLE_STATUS_BUFFER_FULL = 0x4E60;          // no free notification buffer
constexpr int32_t RSI_BLE_STATUS_INDICATION_PENDING = 0x4E62;   // last indication unconfirmed
constexpr int32_t RSI_BLE_STATUS_NOT_SUBSCRIBED = 0x4E63;       // the CCCD does not allow it
// The resolving list holds one entry, so a second add gets this status.
constexpr int32_t RSI_BLE_STATUS_RESOLVING_LIST_FULL = 0x4E64;  // one entry already stored

// Sizes the data array of an added attribute. Its data_len must not exceed this.
constexpr uint16_t RSI_BLE_ATT_VALUE_MAX = 240;    // initial value of an added attribute
// Sizes the value arrays of rsi_ble_resp_local_att_value_t and rsi_ble_event_write_t.
constexpr uint16_t RSI_BLE_WRITE_VALUE_MAX = 512;  // the longest value a central may write
// 31 bytes, the legacy Bluetooth LE advertising payload. It sizes adv_data in reports and bounds
// rsi_ble_set_advertise_data.
constexpr uint16_t RSI_BLE_ADV_DATA_MAX = 31;

// --- UUIDs ------------------------------------------------------------------------------------
typedef struct {
    // Fields of the usual 128-bit GUID layout: a 32-bit value, two 16-bit values and eight bytes.
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} uuid128_t;

// size tells which union member holds the UUID: val16 for 2, val128 for 16.
typedef struct {
    uint8_t size;  // 2 or 16
    // Places the union at a 4-byte offset to match its alignment.
    uint8_t reserved[3];
    union {
        uint16_t val16;
        uint32_t val32;
        uuid128_t val128;
    } val;
} uuid_t;

// --- GATT database ----------------------------------------------------------------------------
typedef struct {
    // Returned by rsi_ble_add_service and passed back in every rsi_ble_req_add_att_t of that
    // service.
    void* serv_handler;
    uint16_t start_handle;
} rsi_ble_resp_add_serv_t;

typedef struct rsi_ble_req_add_att_s {
    void* serv_handler;
    uint16_t handle;
    uint16_t reserved;
    uuid_t att_uuid;
    uint8_t property;
    uint8_t data[RSI_BLE_ATT_VALUE_MAX];
    // Number of valid bytes in data, at most RSI_BLE_ATT_VALUE_MAX.
    uint16_t data_len;
    uint8_t config_bitmap;
} rsi_ble_req_add_att_t;

typedef struct {
    uint16_t handle;
    // Number of valid bytes in data.
    uint16_t data_len;
    uint8_t data[RSI_BLE_WRITE_VALUE_MAX];
} rsi_ble_resp_local_att_value_t;

// --- Advertising ------------------------------------------------------------------------------
typedef struct rsi_ble_req_adv_s {
    uint8_t status;  // 1: start
    uint8_t adv_type;
    uint8_t filter_type;
    uint8_t direct_addr_type;
    uint8_t direct_addr[6];
    // For example, 160 gives 160 * 0.625 = 100 ms between advertising events.
    uint16_t adv_int_min;  // 0.625 ms units
    uint16_t adv_int_max;
    uint8_t own_addr_type;
    // Bit 0 to bit 2 select channels 37 to 39, as in the HCI, so 0x07 uses all three.
    uint8_t adv_channel_map;
} rsi_ble_req_adv_t;

// --- Events -----------------------------------------------------------------------------------
typedef struct {
    uint8_t dev_addr_type;
    uint8_t dev_addr[6];
    uint16_t status;
} rsi_ble_event_conn_status_t;

typedef struct {
    uint8_t dev_addr_type;  // 0 public, 1 random; 2/3 when resolved through the resolving list
    uint8_t dev_addr[6];    // the identity address when resolved, else the address on air
    uint8_t local_resolvlable_addr[6];
    uint8_t peer_resolvlable_addr[6];  // the address on air when it was resolved
    uint8_t role;
    // HCI units: an interval of 24 is 30 ms and a supervision timeout of 400 is 4 s.
    uint16_t conn_interval;
    uint16_t conn_latency;
    uint16_t supervision_timeout;
    uint8_t master_clock_accuracy;
    uint16_t status;
} rsi_ble_event_enhance_conn_status_t;

// The disconnect reason is not in this struct; it arrives as the callback's second argument.
typedef struct {
    uint8_t dev_addr[6];
    uint8_t dev_type;
} rsi_ble_event_disconnect_t;

typedef struct {
    uint8_t report_type;
    uint8_t remote_addr_type;
    uint8_t remote_dev_addr[6];
    // Number of valid bytes in adv_data, at most RSI_BLE_ADV_DATA_MAX.
    uint8_t adv_data_len;
    uint8_t adv_data[RSI_BLE_ADV_DATA_MAX];
    // Signal strength in dBm, signed.
    int8_t rssi;
} rsi_ble_event_adv_report_t;

typedef struct {
    uint8_t dev_addr[6];
    // HCI PHY values: 1 is 1M, 2 is 2M, 3 is Coded.
    uint8_t TxPhy;
    uint8_t RxPhy;
} rsi_ble_event_phy_update_t;

typedef struct {
    uint8_t remote_dev_bd_addr[6];
    // Octets are payload bytes per link-layer packet and times are in microseconds, as in the HCI.
    uint16_t MaxTxOctets;
    uint16_t MaxTxTime;
    uint16_t MaxRxOctets;
    uint16_t MaxRxTime;
} rsi_ble_event_data_length_update_t;

typedef struct {
    uint8_t dev_addr[6];
    // For example, 24 is 30 ms.
    uint16_t conn_interval;  // 1.25 ms units
    uint16_t conn_latency;
    // For example, 400 is 4 s.
    uint16_t timeout;  // 10 ms units
} rsi_ble_event_conn_update_t;

typedef struct {
    uint8_t remote_dev_bd_addr[6];
    uint8_t remote_features[8];
} rsi_ble_event_remote_features_t;

typedef struct {
    uint8_t remote_dev_bd_addr[6];
    uint8_t avilable_buf_cnt;
} rsi_ble_event_le_dev_buf_ind_t;

// pkt_type of a write event
constexpr uint8_t RSI_BLE_WRITE_REQUEST_EVENT = 2;  // a write the central waits an answer for
constexpr uint8_t RSI_BLE_NOTIFICATION_EVENT = 3;
constexpr uint8_t RSI_BLE_INDICATION_EVENT = 4;
// Only RSI_BLE_WRITE_REQUEST_EVENT waits for an answer, through rsi_ble_gatt_write_response or
// rsi_ble_att_error_response. A write command gets none.
constexpr uint8_t RSI_BLE_WRITE_COMMAND_EVENT = 5;  // write without response

typedef struct {
    uint8_t dev_addr[6];
    // Combine as handle[0] | handle[1] << 8, so {0x0B, 0x00} is handle 11.
    uint8_t handle[2];  // little-endian
    // Number of valid bytes in att_value, up to RSI_BLE_WRITE_VALUE_MAX.
    uint16_t length;
    uint8_t pkt_type;
    uint8_t att_value[RSI_BLE_WRITE_VALUE_MAX];
} rsi_ble_event_write_t;

typedef struct {
    uint8_t dev_addr[6];
    // ATT MTU. A notification or indication carries at most mtu_size - 3 value bytes, so an MTU of
    // 247 allows 244.
    uint16_t mtu_size;
} rsi_ble_event_mtu_t;

typedef struct {
    // The central that confirmed the indication. Until this event arrives, another indication gets
    // RSI_BLE_STATUS_INDICATION_PENDING.
    uint8_t dev_addr[6];
} rsi_ble_set_att_resp_t;

typedef struct {
    uint8_t dev_addr_type;
    uint8_t dev_addr[6];
    uint8_t io_cap;
    uint8_t oob;
    uint8_t auth_req;
    uint8_t min_req_key_size;
    uint8_t ini_key_distribution;
    uint8_t resp_key_distribution;
} rsi_bt_event_smp_resp_t;

typedef struct {
    uint8_t dev_addr[6];
    uint8_t auth_req;
} rsi_bt_event_smp_req_t;

typedef struct {
    uint8_t dev_addr[6];
    uint8_t passkey[7];
} rsi_bt_event_smp_passkey_t;

typedef struct {
    uint8_t dev_addr[6];
    uint16_t status;
} rsi_bt_event_smp_failed_t;

typedef struct {
    uint8_t dev_addr[6];
    uint8_t sc_method;
} rsi_bt_event_sc_method_t;

// Packed so the byte layout is exactly 6 + 1 + 1 + 2 + 8 + 16 + 1 + 1 = 36 bytes.
typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
    uint8_t enabled;
    uint8_t sc_enable;
    // localediv and localrand name the key in localltk. A later rsi_bt_event_le_ltk_request_t
    // carries the same pair, which is how the key for rsi_ble_ltk_req_reply is found.
    uint16_t localediv;
    uint8_t localrand[8];
    uint8_t localltk[16];
    uint8_t dev_addr_type;
    uint8_t padding;
} rsi_bt_event_encryption_enabled_t;
// Breaks the build if a field change alters the packed size.
static_assert(sizeof(rsi_bt_event_encryption_enabled_t) == 36);

typedef struct {
    uint8_t dev_addr[6];
    uint16_t localediv;
    uint8_t localrand[8];
    uint8_t dev_addr_type;
} rsi_bt_event_le_ltk_request_t;

// Packed: 6 + 16 + 16 + 2 + 16 + 16 + 1 + 6 + 1 = 80 bytes.
typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
    uint8_t local_irk[16];
    // remote_irk with Identity_addr_type and Identity_addr are what rsi_ble_resolvlist needs to
    // add this peer.
    uint8_t remote_irk[16];
    uint16_t remote_ediv;
    uint8_t remote_rand[16];
    uint8_t remote_ltk[16];
    uint8_t Identity_addr_type;
    uint8_t Identity_addr[6];
    uint8_t dev_addr_type;
} rsi_bt_event_le_security_keys_t;
// Breaks the build if a field change alters the packed size.
static_assert(sizeof(rsi_bt_event_le_security_keys_t) == 80);

// --- Callbacks --------------------------------------------------------------------------------
typedef void (*rsi_ble_on_adv_report_event_t)(rsi_ble_event_adv_report_t* report);
typedef void (*rsi_ble_on_connect_t)(rsi_ble_event_conn_status_t* status);
// reason is the HCI disconnect reason code.
typedef void (*rsi_ble_on_disconnect_t)(rsi_ble_event_disconnect_t* event, uint16_t reason);
typedef void (*rsi_ble_on_le_ping_payload_timeout_t)(void* event);
typedef void (*rsi_ble_on_phy_update_complete_t)(rsi_ble_event_phy_update_t* event);
typedef void (*rsi_ble_on_data_length_update_t)(rsi_ble_event_data_length_update_t* event);
typedef void (*rsi_ble_on_enhance_connect_t)(rsi_ble_event_enhance_conn_status_t* event);
typedef void (*rsi_ble_on_directed_adv_report_event_t)(rsi_ble_event_adv_report_t* report);
typedef void (*rsi_ble_on_conn_update_complete_t)(rsi_ble_event_conn_update_t* event,
                                                  uint16_t resp_status);
typedef void (*rsi_ble_on_remote_conn_params_request_t)(void* event, uint16_t resp_status);

typedef void (*rsi_bt_on_smp_request_t)(rsi_bt_event_smp_req_t* event);
typedef void (*rsi_bt_on_smp_response_t)(rsi_bt_event_smp_resp_t* event);
typedef void (*rsi_bt_on_smp_passkey_t)(rsi_bt_event_smp_passkey_t* event);
typedef void (*rsi_bt_on_smp_failed_t)(uint16_t status, rsi_bt_event_smp_failed_t* event);
typedef void (*rsi_bt_on_encrypt_started_t)(uint16_t status,
                                            rsi_bt_event_encryption_enabled_t* event);
typedef void (*rsi_bt_on_smp_passkey_display_t)(void* event);
typedef void (*rsi_bt_on_sc_passkey_t)(void* event);
typedef void (*rsi_bt_on_le_ltk_req_event_t)(rsi_bt_event_le_ltk_request_t* event);
typedef void (*rsi_bt_on_le_security_keys_t)(rsi_bt_event_le_security_keys_t* event);
typedef void (*rsi_bt_on_cli_smp_response_t)(rsi_bt_event_smp_resp_t* event);
typedef void (*rsi_bt_on_sc_method_t)(rsi_bt_event_sc_method_t* event);

typedef void (*rsi_ble_on_remote_features_t)(rsi_ble_event_remote_features_t* event);
typedef void (*rsi_ble_on_le_more_data_req_t)(rsi_ble_event_le_dev_buf_ind_t* event);

// event_id is passed with every write, and the payload's pkt_type tells a request from a command.
typedef void (*rsi_ble_on_gatt_write_event_t)(uint16_t event_id, rsi_ble_event_write_t* event);
typedef void (*rsi_ble_on_mtu_event_t)(rsi_ble_event_mtu_t* event);
// resp_status is the confirmation's status; event names the central.
typedef void (*rsi_ble_on_event_indication_confirmation_t)(uint16_t resp_status,
                                                           rsi_ble_set_att_resp_t* event);

// --- Calls ------------------------------------------------------------------------------------
void rsi_ble_gap_register_callbacks(rsi_ble_on_adv_report_event_t adv_report,
                                    rsi_ble_on_connect_t connect,
                                    rsi_ble_on_disconnect_t disconnect,
                                    rsi_ble_on_le_ping_payload_timeout_t ping_timeout,
                                    rsi_ble_on_phy_update_complete_t phy_update,
                                    rsi_ble_on_data_length_update_t data_length,
                                    rsi_ble_on_enhance_connect_t enhance_connect,
                                    rsi_ble_on_directed_adv_report_event_t directed_adv_report,
                                    rsi_ble_on_conn_update_complete_t conn_update,
                                    rsi_ble_on_remote_conn_params_request_t remote_conn_params);
void rsi_ble_smp_register_callbacks(
    rsi_bt_on_smp_request_t smp_request, rsi_bt_on_smp_response_t smp_response,
    rsi_bt_on_smp_passkey_t smp_passkey, rsi_bt_on_smp_failed_t smp_failed,
    rsi_bt_on_encrypt_started_t encrypt_started, rsi_bt_on_smp_passkey_display_t passkey_display,
    rsi_bt_on_sc_passkey_t sc_passkey, rsi_bt_on_le_ltk_req_event_t ltk_request,
    rsi_bt_on_le_security_keys_t security_keys, rsi_bt_on_cli_smp_response_t cli_smp_response,
    rsi_bt_on_sc_method_t sc_method);
void rsi_ble_gap_extended_register_callbacks(rsi_ble_on_remote_features_t remote_features,
                                             rsi_ble_on_le_more_data_req_t more_data_request);
// The GATT client-side events (profiles, reads, responses) are never used by this firmware;
// only the server-side events are registered.
void rsi_ble_gatt_register_callbacks(rsi_ble_on_gatt_write_event_t write_event,
                                     rsi_ble_on_mtu_event_t mtu_event,
                                     rsi_ble_on_event_indication_confirmation_t indication_confirm);

// No length is passed, so the name must end with a NUL.
int32_t rsi_bt_set_local_name(const uint8_t* name);
// The six address bytes.
int32_t rsi_ble_set_random_address_with_value(const uint8_t* address);

// On success response holds the serv_handler and start handle that this service's attributes need.
int32_t rsi_ble_add_service(uuid_t uuid, rsi_ble_resp_add_serv_t* response);
// attribute->serv_handler must come from rsi_ble_add_service, and data_len must not exceed
// RSI_BLE_ATT_VALUE_MAX.
int32_t rsi_ble_add_attribute(const rsi_ble_req_add_att_t* attribute);
int32_t rsi_ble_get_local_att_value(uint16_t handle, rsi_ble_resp_local_att_value_t* value);
int32_t rsi_ble_set_local_att_value(uint16_t handle, uint16_t data_len, const uint8_t* data);

// data_len is at most RSI_BLE_ADV_DATA_MAX.
int32_t rsi_ble_set_advertise_data(const uint8_t* data, uint16_t data_len);
int32_t rsi_ble_start_advertising_with_values(const rsi_ble_req_adv_t* parameters);
int32_t rsi_ble_stop_advertising(void);
// dev_addr is the central's six address bytes. An address with no connection gives
// RSI_BLE_STATUS_NO_CONNECTION.
int32_t rsi_ble_disconnect(const uint8_t* dev_addr);

// mtu_size is a uint8_t, so at most 255 can be requested.
int32_t rsi_ble_mtu_exchange_event(const uint8_t* dev_addr, uint8_t mtu_size);
// Intervals in 1.25 ms steps and timeout in 10 ms steps, the same as rsi_ble_event_conn_update_t.
int32_t rsi_ble_conn_params_update(const uint8_t* dev_addr, uint16_t min_int, uint16_t max_int,
                                   uint16_t latency, uint16_t timeout);
int32_t rsi_ble_set_data_len(const uint8_t* dev_addr, uint16_t tx_octets, uint16_t tx_time);
int32_t rsi_ble_setphy(const uint8_t* dev_addr, uint8_t tx_phy, uint8_t rx_phy, uint8_t coded_phy);
int32_t rsi_ble_set_wo_resp_notify_buf_info(const uint8_t* dev_addr, uint8_t buf_mode,
                                            uint8_t buf_count);

// Fails with RSI_BLE_STATUS_NOT_SUBSCRIBED when the central's CCCD does not allow notifications,
// and with RSI_BLE_STATUS_BUFFER_FULL when no buffer is free.
int32_t rsi_ble_notify_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len,
                             const uint8_t* data);
// Only one indication per central can be unconfirmed; the next must wait for the confirmation
// callback.
int32_t rsi_ble_indicate_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len,
                               const uint8_t* data);
int32_t rsi_ble_indicate_confirm(const uint8_t* dev_addr);
// Answers only a RSI_BLE_WRITE_REQUEST_EVENT.
int32_t rsi_ble_gatt_write_response(const uint8_t* dev_addr, uint8_t type);
// Answers the central's pending write with an ATT error code (e.g. 0x0D, invalid length).
int32_t rsi_ble_att_error_response(const uint8_t* dev_addr, uint16_t handle, uint8_t opcode,
                                   uint8_t error_code);

int32_t rsi_ble_smp_pair_response(const uint8_t* dev_addr, uint8_t io_capability, uint8_t mitm_req);
// The ltk is chosen by matching the request's ediv and rand.
int32_t rsi_ble_ltk_req_reply(const uint8_t* dev_addr, uint8_t reply_type, const uint8_t* ltk);

int32_t rsi_ble_get_resolving_list_size(uint8_t* size);
// process_type 1: add, 2: remove, 3: clear.
int32_t rsi_ble_resolvlist(uint8_t process_type, uint8_t remote_dev_addr_type,
                           const uint8_t* remote_dev_address, const uint8_t* peer_irk,
                           const uint8_t* local_irk);
// Turns on resolution of private addresses through the resolving list.
int32_t rsi_ble_set_addr_resolution_enable(uint8_t enable, uint16_t timeout);
int32_t rsi_ble_set_privacy_mode(uint8_t remote_dev_addr_type, const uint8_t* remote_dev_address,
                                 uint8_t privacy_mode);
// The local IRK is 16 bytes, the same size as local_irk in the key events.
int32_t rsi_ble_set_local_irk_value(const uint8_t* irk);

// "AA:BB:CC:DD:EE:FF" (17 characters and a NUL) from an address given least significant first.
uint8_t* rsi_6byte_dev_address_to_ascii(uint8_t* ascii, const uint8_t* address);
