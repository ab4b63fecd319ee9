// The SDK's Bluetooth LE calls over the NWP's BLE model. Calls act at once in the caller's thread
// (the model answers without simulated command time); events are handed to the registered
// callbacks on the SDK's receive thread, each with its own copy of the event record.
#include <cstdio>
#include <cstring>

#include "platform/rsi_ble.h"
#include "register_access.h"
#include "sdk.h"
#include "sim/nwp/ble.h"

namespace {

// Holds the hooks given to the four registration calls below. Deliver skips any member that is
// null.
struct Callbacks {
    rsi_ble_on_adv_report_event_t adv_report;
    rsi_ble_on_connect_t connect;
    rsi_ble_on_disconnect_t disconnect;
    rsi_ble_on_phy_update_complete_t phy_update;
    rsi_ble_on_data_length_update_t data_length;
    rsi_ble_on_enhance_connect_t enhance_connect;
    rsi_ble_on_directed_adv_report_event_t directed_adv_report;
    rsi_ble_on_conn_update_complete_t conn_update;
    rsi_bt_on_smp_request_t smp_request;
    rsi_bt_on_smp_response_t smp_response;
    rsi_bt_on_smp_passkey_t smp_passkey;
    rsi_bt_on_smp_failed_t smp_failed;
    rsi_bt_on_encrypt_started_t encrypt_started;
    rsi_bt_on_le_ltk_req_event_t ltk_request;
    rsi_bt_on_le_security_keys_t security_keys;
    rsi_bt_on_cli_smp_response_t cli_smp_response;
    rsi_bt_on_sc_method_t sc_method;
    rsi_ble_on_remote_features_t remote_features;
    rsi_ble_on_le_more_data_req_t more_data;
    rsi_ble_on_gatt_write_event_t write;
    rsi_ble_on_mtu_event_t mtu;
    rsi_ble_on_event_indication_confirmation_t indication_confirm;
};

// Static storage starts every member null, so an event that arrives before its hook is registered
// is dropped.
Callbacks callbacks;
// One record is reused for every event. Each hook gets a pointer into it, so the data stays valid
// only until the hook returns and the next take overwrites it.
simnwp::BleEvent event;  // only the receive thread touches it

// Every Write event reaches the write hook with this fixed id as its first argument.
constexpr uint16_t kWriteEventId = 0x1509;

// This is the access point each API call passes through. It always returns 0, so adding it to the
// model's status gives that status unchanged, while the simulated world still gets a yield on
// every call.
int32_t call() {
    platform::register_write();
    return 0;
}

// Calls the hook only when one is registered. The arguments are pointers and status values, so
// taking them by value copies no event data.
template <typename Callback, typename... Args>
void deliver(Callback callback, Args... args) {
    if (callback != nullptr)
        callback(args...);
}

// Picks the hook for each event kind and builds that hook's argument list. A kind with no case
// here reaches no hook.
void dispatch(simnwp::BleEvent& e) {
    using simnwp::BleEventKind;
    switch (e.kind) {
        case BleEventKind::EnhanceConnect:
            return deliver(callbacks.enhance_connect, &e.connect);
        case BleEventKind::Disconnect:
            // Disconnect and connection-update hooks get the record first and the status second.
            return deliver(callbacks.disconnect, &e.disconnect, e.status);
        case BleEventKind::RemoteFeatures:
            return deliver(callbacks.remote_features, &e.features);
        case BleEventKind::DataLength:
            return deliver(callbacks.data_length, &e.data_length);
        case BleEventKind::PhyUpdate:
            return deliver(callbacks.phy_update, &e.phy);
        case BleEventKind::ConnUpdate:
            return deliver(callbacks.conn_update, &e.conn_update, e.status);
        case BleEventKind::MoreData:
            return deliver(callbacks.more_data, &e.more_data);
        case BleEventKind::Write:
            return deliver(callbacks.write, kWriteEventId, &e.write);
        case BleEventKind::Mtu:
            return deliver(callbacks.mtu, &e.mtu);
        case BleEventKind::IndicationConfirm:
            // Indication confirmation, encryption start and SMP failure get the status first and
            // the record second.
            return deliver(callbacks.indication_confirm, e.status, &e.confirm);
        case BleEventKind::SmpResponse:
            return deliver(callbacks.smp_response, &e.smp_response);
        case BleEventKind::EncryptStarted:
            return deliver(callbacks.encrypt_started, e.status, &e.encryption);
        case BleEventKind::LtkRequest:
            return deliver(callbacks.ltk_request, &e.ltk_request);
        case BleEventKind::SecurityKeys:
            return deliver(callbacks.security_keys, &e.keys);
        case BleEventKind::SmpFailed:
            return deliver(callbacks.smp_failed, e.status, &e.smp_failed);
    }
}

}  // namespace

namespace wiseconnect {

// Takes and hands out events until the model's queue is empty. It runs on the receive thread, so
// hooks are called there one after another.
void ble_dispatch_events() {
    while (simnwp::ble_event_take(&event))
        dispatch(event);
}

}  // namespace wiseconnect

// Only the listed hooks are kept. The ping timeout and remote connection-parameter hooks are
// accepted and thrown away. Each call overwrites all eight members, so passing null unregisters a
// hook.
void rsi_ble_gap_register_callbacks(rsi_ble_on_adv_report_event_t adv_report,
                                    rsi_ble_on_connect_t connect,
                                    rsi_ble_on_disconnect_t disconnect,
                                    rsi_ble_on_le_ping_payload_timeout_t ping_timeout,
                                    rsi_ble_on_phy_update_complete_t phy_update,
                                    rsi_ble_on_data_length_update_t data_length,
                                    rsi_ble_on_enhance_connect_t enhance_connect,
                                    rsi_ble_on_directed_adv_report_event_t directed_adv_report,
                                    rsi_ble_on_conn_update_complete_t conn_update,
                                    rsi_ble_on_remote_conn_params_request_t remote_conn_params) {
    (void)ping_timeout;
    (void)remote_conn_params;
    callbacks.adv_report = adv_report;
    callbacks.connect = connect;
    callbacks.disconnect = disconnect;
    callbacks.phy_update = phy_update;
    callbacks.data_length = data_length;
    callbacks.enhance_connect = enhance_connect;
    callbacks.directed_adv_report = directed_adv_report;
    callbacks.conn_update = conn_update;
}

// The passkey display and SC passkey hooks are ignored. The other nine replace whatever was
// registered before, null included.
void rsi_ble_smp_register_callbacks(
    rsi_bt_on_smp_request_t smp_request, rsi_bt_on_smp_response_t smp_response,
    rsi_bt_on_smp_passkey_t smp_passkey, rsi_bt_on_smp_failed_t smp_failed,
    rsi_bt_on_encrypt_started_t encrypt_started, rsi_bt_on_smp_passkey_display_t passkey_display,
    rsi_bt_on_sc_passkey_t sc_passkey, rsi_bt_on_le_ltk_req_event_t ltk_request,
    rsi_bt_on_le_security_keys_t security_keys, rsi_bt_on_cli_smp_response_t cli_smp_response,
    rsi_bt_on_sc_method_t sc_method) {
    (void)passkey_display;
    (void)sc_passkey;
    callbacks.smp_request = smp_request;
    callbacks.smp_response = smp_response;
    callbacks.smp_passkey = smp_passkey;
    callbacks.smp_failed = smp_failed;
    callbacks.encrypt_started = encrypt_started;
    callbacks.ltk_request = ltk_request;
    callbacks.security_keys = security_keys;
    callbacks.cli_smp_response = cli_smp_response;
    callbacks.sc_method = sc_method;
}

void rsi_ble_gap_extended_register_callbacks(rsi_ble_on_remote_features_t remote_features,
                                             rsi_ble_on_le_more_data_req_t more_data_request) {
    callbacks.remote_features = remote_features;
    callbacks.more_data = more_data_request;
}

// Registering again replaces all three GATT hooks at once, as the extended call above does for its
// two.
void rsi_ble_gatt_register_callbacks(
    rsi_ble_on_gatt_write_event_t write_event, rsi_ble_on_mtu_event_t mtu_event,
    rsi_ble_on_event_indication_confirmation_t indication_confirm) {
    callbacks.write = write_event;
    callbacks.mtu = mtu_event;
    callbacks.indication_confirm = indication_confirm;
}

// Like every wrapper below, this returns the model's status plus call()'s zero, which is just the
// model's status. Pointers reach the model with no null check in this file unless one is shown.
int32_t rsi_bt_set_local_name(const uint8_t* name) {
    return call() + simnwp::ble_set_local_name(name);
}

int32_t rsi_ble_set_random_address_with_value(const uint8_t* address) {
    return call() + simnwp::ble_set_random_address(address);
}

int32_t rsi_ble_add_service(uuid_t uuid, rsi_ble_resp_add_serv_t* response) {
    return call() + simnwp::ble_add_service(uuid, response);
}

// The attribute is dereferenced to hand the model a reference, so null is refused before that.
int32_t rsi_ble_add_attribute(const rsi_ble_req_add_att_t* attribute) {
    if (attribute == nullptr)
        return RSI_BLE_STATUS_INVALID_PARAMETER;
    return call() + simnwp::ble_add_attribute(*attribute);
}

int32_t rsi_ble_get_local_att_value(uint16_t handle, rsi_ble_resp_local_att_value_t* value) {
    return call() + simnwp::ble_get_local_att_value(handle, value);
}

int32_t rsi_ble_set_local_att_value(uint16_t handle, uint16_t data_len, const uint8_t* data) {
    return call() + simnwp::ble_set_local_att_value(handle, data_len, data);
}

int32_t rsi_ble_set_advertise_data(const uint8_t* data, uint16_t data_len) {
    return call() + simnwp::ble_set_advertise_data(data, data_len);
}

// The parameters are dereferenced for the model, so null is refused first with the BLE
// invalid-parameter status.
int32_t rsi_ble_start_advertising_with_values(const rsi_ble_req_adv_t* parameters) {
    if (parameters == nullptr)
        return RSI_BLE_STATUS_INVALID_PARAMETER;
    return call() + simnwp::ble_start_advertising(*parameters);
}

int32_t rsi_ble_stop_advertising(void) {
    return call() + simnwp::ble_stop_advertising();
}

int32_t rsi_ble_disconnect(const uint8_t* dev_addr) {
    return call() + simnwp::ble_disconnect(dev_addr);
}

int32_t rsi_ble_mtu_exchange_event(const uint8_t* dev_addr, uint8_t mtu_size) {
    return call() + simnwp::ble_mtu_exchange(dev_addr, mtu_size);
}

int32_t rsi_ble_conn_params_update(const uint8_t* dev_addr, uint16_t min_int, uint16_t max_int,
                                   uint16_t latency, uint16_t timeout) {
    return call() + simnwp::ble_conn_params_update(dev_addr, min_int, max_int, latency, timeout);
}

int32_t rsi_ble_set_data_len(const uint8_t* dev_addr, uint16_t tx_octets, uint16_t tx_time) {
    return call() + simnwp::ble_set_data_length(dev_addr, tx_octets, tx_time);
}

// The coded-PHY option is dropped, and only the tx and rx PHY choices reach the model.
int32_t rsi_ble_setphy(const uint8_t* dev_addr, uint8_t tx_phy, uint8_t rx_phy, uint8_t coded_phy) {
    (void)coded_phy;
    return call() + simnwp::ble_set_phy(dev_addr, tx_phy, rx_phy);
}

int32_t rsi_ble_set_wo_resp_notify_buf_info(const uint8_t* dev_addr, uint8_t buf_mode,
                                            uint8_t buf_count) {
    return call() + simnwp::ble_set_notify_buffers(dev_addr, buf_mode, buf_count);
}

int32_t rsi_ble_notify_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len,
                             const uint8_t* data) {
    return call() + simnwp::ble_notify(dev_addr, handle, data_len, data);
}

int32_t rsi_ble_indicate_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len,
                               const uint8_t* data) {
    return call() + simnwp::ble_indicate(dev_addr, handle, data_len, data);
}

int32_t rsi_ble_indicate_confirm(const uint8_t* dev_addr) {
    return call() + simnwp::ble_indicate_confirm(dev_addr);
}

// A successful write response is sent as a write reply with error code 0, and the response type is
// ignored.
int32_t rsi_ble_gatt_write_response(const uint8_t* dev_addr, uint8_t type) {
    (void)type;
    return call() + simnwp::ble_write_response(dev_addr, 0);
}

int32_t rsi_ble_att_error_response(const uint8_t* dev_addr, uint16_t handle, uint8_t opcode,
                                   uint8_t error_code) {
    (void)handle;
    (void)opcode;
    // Code 0 is what the success response above sends, so an error response with code 0 is
    // refused.
    if (error_code == 0)
        return RSI_BLE_STATUS_INVALID_PARAMETER;
    return call() + simnwp::ble_write_response(dev_addr, error_code);
}

int32_t rsi_ble_smp_pair_response(const uint8_t* dev_addr, uint8_t io_capability,
                                  uint8_t mitm_req) {
    return call() + simnwp::ble_smp_pair_response(dev_addr, io_capability, mitm_req);
}

int32_t rsi_ble_ltk_req_reply(const uint8_t* dev_addr, uint8_t reply_type, const uint8_t* ltk) {
    return call() + simnwp::ble_ltk_reply(dev_addr, reply_type, ltk);
}

int32_t rsi_ble_get_resolving_list_size(uint8_t* size) {
    return call() + simnwp::ble_resolving_list_size(size);
}

int32_t rsi_ble_resolvlist(uint8_t process_type, uint8_t remote_dev_addr_type,
                           const uint8_t* remote_dev_address, const uint8_t* peer_irk,
                           const uint8_t* local_irk) {
    return call() + simnwp::ble_resolving_list(process_type, remote_dev_addr_type,
                                               remote_dev_address, peer_irk, local_irk);
}

int32_t rsi_ble_set_addr_resolution_enable(uint8_t enable, uint16_t timeout) {
    return call() + simnwp::ble_set_address_resolution(enable, timeout);
}

int32_t rsi_ble_set_privacy_mode(uint8_t remote_dev_addr_type, const uint8_t* remote_dev_address,
                                 uint8_t privacy_mode) {
    return call() +
           simnwp::ble_set_privacy_mode(remote_dev_addr_type, remote_dev_address, privacy_mode);
}

int32_t rsi_ble_set_local_irk_value(const uint8_t* irk) {
    return call() + simnwp::ble_set_local_irk(irk);
}

// Prints the address most significant byte first, starting from address[5]. For example, bytes 01
// 02 03 04 05 06 in memory order give "06:05:04:03:02:01". The ascii buffer must hold 18 bytes: 17
// characters and the terminator.
uint8_t* rsi_6byte_dev_address_to_ascii(uint8_t* ascii, const uint8_t* address) {
    std::snprintf(reinterpret_cast<char*>(ascii), 18, "%02X:%02X:%02X:%02X:%02X:%02X", address[5],
                  address[4], address[3], address[2], address[1], address[0]);
    return ascii;
}
