#pragma once
// The NWP's Bluetooth LE side: a peripheral controller with its GATT server database, and one
// scriptable central on the bench (the lab's phone). docs/ble_model.md has the timing and the
// rules.
//
// The firmware's side (the WiseConnect stand-in, platform/src/sim/wiseconnect/rsi_ble.cpp) calls
// the ble_* functions from firmware context; they act at once and never allocate. Events for the
// firmware wait in a queue and raise the NWP's interrupt; the SDK's receive thread takes them.
// The central's side (ble_central_*) runs in the world: tests and the bench socket call it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/rsi_ble.h"

namespace simnwp {

constexpr size_t kBleAttributesMax = 96;
constexpr uint16_t kBleFirstAppHandle = 10;  // after the GAP and GATT services
constexpr uint16_t kBleDefaultMtu = 23;
constexpr uint16_t kBleCentralMtu = 247;           // what the central offers
constexpr uint16_t kBleCentralIntervalUnits = 24;  // 30 ms until the peripheral asks otherwise
using BleAddress = std::array<uint8_t, 6>;         // least significant byte first, as on air
using BleKey = std::array<uint8_t, 16>;

// --- Firmware side -----------------------------------------------------------------------------

enum class BleEventKind : uint8_t {
    EnhanceConnect,
    Disconnect,
    RemoteFeatures,
    DataLength,
    PhyUpdate,
    ConnUpdate,
    MoreData,
    Write,
    Mtu,
    IndicationConfirm,
    SmpResponse,
    EncryptStarted,
    LtkRequest,
    SecurityKeys,
    SmpFailed,
};

struct BleEvent {
    BleEventKind kind = BleEventKind::EnhanceConnect;
    uint16_t status = 0;
    union {
        rsi_ble_event_enhance_conn_status_t connect;
        rsi_ble_event_disconnect_t disconnect;
        rsi_ble_event_remote_features_t features;
        rsi_ble_event_data_length_update_t data_length;
        rsi_ble_event_phy_update_t phy;
        rsi_ble_event_conn_update_t conn_update;
        rsi_ble_event_le_dev_buf_ind_t more_data;
        rsi_ble_event_write_t write;
        rsi_ble_event_mtu_t mtu;
        rsi_ble_set_att_resp_t confirm;
        rsi_bt_event_smp_resp_t smp_response;
        rsi_bt_event_encryption_enabled_t encryption;
        rsi_bt_event_le_ltk_request_t ltk_request;
        rsi_bt_event_le_security_keys_t keys;
        rsi_bt_event_smp_failed_t smp_failed;
    };
    BleEvent() : connect{} {}
};

bool ble_event_take(BleEvent* event);

int32_t ble_set_local_name(const uint8_t* name);
int32_t ble_set_random_address(const uint8_t* address);
int32_t ble_add_service(const uuid_t& uuid, rsi_ble_resp_add_serv_t* response);
int32_t ble_add_attribute(const rsi_ble_req_add_att_t& attribute);
int32_t ble_get_local_att_value(uint16_t handle, rsi_ble_resp_local_att_value_t* value);
int32_t ble_set_local_att_value(uint16_t handle, uint16_t length, const uint8_t* data);
int32_t ble_set_advertise_data(const uint8_t* data, uint16_t length);
int32_t ble_start_advertising(const rsi_ble_req_adv_t& parameters);
int32_t ble_stop_advertising();
int32_t ble_disconnect(const uint8_t* peer);
int32_t ble_mtu_exchange(const uint8_t* peer, uint16_t mtu);
int32_t ble_conn_params_update(const uint8_t* peer, uint16_t min_interval, uint16_t max_interval,
                               uint16_t latency, uint16_t timeout);
int32_t ble_set_data_length(const uint8_t* peer, uint16_t octets, uint16_t time);
int32_t ble_set_phy(const uint8_t* peer, uint8_t tx_phy, uint8_t rx_phy);
int32_t ble_set_notify_buffers(const uint8_t* peer, uint8_t mode, uint8_t count);
int32_t ble_notify(const uint8_t* peer, uint16_t handle, uint16_t length, const uint8_t* data);
int32_t ble_indicate(const uint8_t* peer, uint16_t handle, uint16_t length, const uint8_t* data);
int32_t ble_indicate_confirm(const uint8_t* peer);
int32_t ble_write_response(const uint8_t* peer, uint8_t error_code);  // 0: success
int32_t ble_smp_pair_response(const uint8_t* peer, uint8_t io_capability, uint8_t mitm);
int32_t ble_ltk_reply(const uint8_t* peer, uint8_t reply_type, const uint8_t* ltk);
int32_t ble_resolving_list_size(uint8_t* size);
int32_t ble_resolving_list(uint8_t process, uint8_t type, const uint8_t* address,
                           const uint8_t* peer_irk, const uint8_t* local_irk);
int32_t ble_set_address_resolution(uint8_t enable, uint16_t timeout);
int32_t ble_set_privacy_mode(uint8_t type, const uint8_t* address, uint8_t mode);
int32_t ble_set_local_irk(const uint8_t* irk);

// Power-on and power-off of the NWP: the database, advertising and the connection are gone.
void ble_power_off();

// --- The bench's central --------------------------------------------------------------------

struct BleAdvertisement {
    uint8_t adv_type = 0;
    uint8_t own_addr_type = 0;
    BleAddress address{};  // as seen on air (an RPA when the peripheral uses privacy)
    uint8_t direct_addr_type = 0;
    BleAddress direct_addr{};
    uint16_t interval_min = 0;
    uint16_t interval_max = 0;
    uint8_t channel_map = 0;
    std::vector<uint8_t> data;  // empty for directed advertising
};

struct BleCharacteristicInfo {
    std::string uuid;  // "2a19" or "6e400003-b5a3-f393-e0a9-e50e24dcca9e"
    uint8_t properties = 0;
    uint16_t declaration_handle = 0;
    uint16_t value_handle = 0;
    uint16_t cccd_handle = 0;  // 0 if none
};

struct BleServiceInfo {
    std::string uuid;
    uint16_t start_handle = 0;
    uint16_t end_handle = 0;
    std::vector<BleCharacteristicInfo> characteristics;
};

struct BleValueReceived {
    uint64_t at_ns = 0;
    uint16_t handle = 0;
    bool indication = false;
    std::vector<uint8_t> data;
};

struct BleWriteResult {
    uint64_t at_ns = 0;
    uint16_t handle = 0;
    uint8_t error = 0;  // ATT error code, 0 on success
};

struct BleCentralKeys {
    bool bonded = false;
    BleKey ltk{};
    uint16_t ediv = 0;
    std::array<uint8_t, 8> rand{};
    BleKey peripheral_irk{};
    BleAddress peripheral_identity{};
    BleKey own_irk{};
    BleAddress own_identity{};  // a static random address
};

struct BleCentralOptions {
    bool confirm_indications = true;
    bool accept_requests = true;  // false: MTU and parameter requests of the peripheral fail
    bool data_length_extension = true;
    bool le_2m_phy = true;
};

struct BleCentralState {
    bool connected = false;
    bool connecting = false;
    bool encrypted = false;
    BleAddress own_address{};  // the address used for the current or last connection
    uint16_t mtu = kBleDefaultMtu;
    uint16_t interval_units = 0;
    uint8_t phy = 1;
    uint16_t data_length = 27;
    uint8_t last_disconnect_reason = 0;
};

std::optional<BleAdvertisement> ble_central_scan();
// Starts a connection to the advertising peripheral; false with a reason when it cannot start.
// A bonded central connects from a resolvable private address made from its own IRK.
bool ble_central_connect(std::string* error);
bool ble_central_disconnect(std::string* error);
bool ble_central_exchange_mtu(uint16_t mtu, std::string* error);
std::vector<BleServiceInfo> ble_central_discover();
// The value as the central reads it (at most MTU minus 1 bytes, as one ATT read answers).
bool ble_central_read(uint16_t handle, std::vector<uint8_t>* value, uint8_t* error);
bool ble_central_write(uint16_t handle, const std::vector<uint8_t>& value, bool with_response,
                       std::string* error);
// Starts pairing (Just Works, bonding); the keys are kept when it completes.
bool ble_central_pair(std::string* error);
void ble_central_forget();
void ble_central_set_options(const BleCentralOptions& options);
BleCentralOptions ble_central_options();
BleCentralState ble_central_state();
BleCentralKeys ble_central_keys();
void ble_central_set_keys(const BleCentralKeys& keys);
// Takes what arrived so far.
std::vector<BleValueReceived> ble_central_take_values();
std::vector<BleWriteResult> ble_central_take_write_results();
// The peripheral's database as a central would find it, handle by handle (for the bench).
std::string ble_uuid_text(const uuid_t& uuid);
// A resolvable private address from `irk` and a 22-bit random part.
BleAddress ble_make_rpa(const BleKey& irk, uint32_t prand);
bool ble_rpa_matches(const BleKey& irk, const BleAddress& address);

// The central and its keys are reset to a fresh phone (between tests).
void ble_central_reset();

}  // namespace simnwp
