/*
 * Runs the BLE link on a single worker thread. Radio SDK callbacks copy their event into the one
 * global BleWorker record and raise a thread flag. ble_worker_thread_callback waits on those flags
 * and handles each connection, MTU, data length, PHY, pairing and write event in a fixed order.
 * ble_worker_init must run first, because it creates the record every other function reads through
 * ble_worker_instance. Services are then registered, which builds the handle dictionary that
 * routes GATT writes. ble_worker_start then begins advertising and starts the thread, and
 * ble_worker_send splits outgoing values into chunks of at most the negotiated payload size.
 */
#include "ble/worker/ble_worker.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ble/service/ble_service.h"
#include "ble/worker/ble_security.h"
#include "ble/worker/ble_worker_util.h"
#include "kiro/core/check.h"
#include "kiro/core/kernel.h"
#include "kiro/core/log.h"
#include "kiro/core/power_on.h"
#include "kiro/core/semaphore.h"
#include "kiro/core/thread.h"
#include "platform/rsi_ble.h"
#include "platform/sl_wifi.h"

namespace {

constexpr const char* kTag = "BleWorker";
constexpr const char* kDeviceName = "TAVO Hub";
constexpr uint32_t kStackSize = 2048;
// Equals kMtu minus the 3-byte ATT header (240 - 3 = 237). It is the chunk size used before the
// peer's MTU event arrives.
constexpr uint16_t kStartPayloadSize = 237;
constexpr uint16_t kMtu = 240;
constexpr uint16_t kConnInterval = 8;  // 1.25 ms units: 10 ms
constexpr uint16_t kConnLatency = 0;
constexpr uint16_t kSupervisionTimeout = 2000;
constexpr uint16_t kDataLengthOctets = 251;
constexpr uint16_t kDataLengthTime = 17040;
constexpr uint8_t kPhy2M = 2;
// request_phy treats this status as final: it only logs it and does not retry.
constexpr int32_t kPhyStatusFinal = 0x4E0C;
// Wait in milliseconds inside handle_data_length before each PHY request, on the first try and on
// every retry.
constexpr uint32_t kPhyRetryDelay = 500;
// A refused data length or PHY request is asked again through its flag; bounded, so a link that
// is going away does not keep the worker busy.
constexpr uint8_t kRequestRetries = 3;
// Longest wait in milliseconds for an indication confirm or a notification buffer token in
// ble_worker_send_chunk.
constexpr uint32_t kSendWaitMs = 1000;
constexpr uint16_t kAppearanceUuid = 0x2A01;
// Passed to ble_find_characteristic_value_handle_by_uiid as the search bound when locating the
// appearance characteristic.
constexpr uint16_t kAppearanceSearchLast = 30;
constexpr uint16_t kAppearanceValue = 0x00C0;
constexpr uint16_t kDeclarationUuid = 0x2803;
constexpr uint16_t kCccdUuid = 0x2902;
constexpr uint8_t kConfigBitmapAuthRead = 0x10;
// Mask over char_properties; a characteristic with either of these bits gets a CCCD attribute
// after its value attribute.
constexpr uint8_t kNotifyOrIndicate = 0x30;
// Capacity of the handle dictionary. Each characteristic takes one entry, or two when it has a
// CCCD.
constexpr size_t kDictionaryMax = 32;
constexpr uint8_t kAttWriteRequestOpcode = 0x12;
constexpr uint8_t kAttInvalidLength = 0x0D;
constexpr uint8_t kAdvTypeUndirected = 0x80;
constexpr uint8_t kAdvTypeDirected = 0x84;
constexpr uint8_t kOwnAddressPublic = 0;
constexpr uint8_t kOwnAddressRpa = 3;
constexpr uint16_t kAdvIntervalMin = 256;
constexpr uint16_t kAdvIntervalMax = 512;
constexpr uint8_t kAdvChannelMap = 7;
constexpr uint8_t kSmpIoCapability = 3;
constexpr uint8_t kSmpMitm = 1;

// Target of a dictionary lookup: the owning service and the index passed to ble_service_get_char.
typedef struct {
    BleServiceObject* service;
    uint16_t char_index;
} BleServiceEntry;

// Attribute handle to (service, characteristic): one entry per value handle and per CCCD.
typedef struct {
    // Number of filled slots. handles[i] and entries[i] always belong together, and slots are only
    // appended, never removed.
    size_t count;
    uint16_t handles[kDictionaryMax];
    BleServiceEntry entries[kDictionaryMax];
} BleServiceEntryDict;

// State shared by the SDK callbacks, the worker thread and the public API. Each event struct is a
// single slot, so a second event of one kind that arrives before the thread runs overwrites the
// first.
typedef struct {
    KiroThread* thread;
    KiroSemaphore* indication_sem;
    KiroSemaphore* notification_sem;
    // Nonzero while a stored bond is considered valid. It selects directed advertising and a
    // positive LTK reply, is cleared by a pair response and is set again when encryption starts.
    uint8_t pairing_info_available;
    bool connected;
    BleWorkerState state;
    uint16_t max_payload_size;
    // Set by the connection-update event and cleared on disconnect; while set, handle_connected
    // skips its own parameter update request.
    uint8_t conn_params_updated;
    // Counts the re-raises made after a failed data length request; it is reset on every
    // connection.
    uint8_t data_length_retries;
    uint8_t phy_retries;
    uint8_t str_remote_address[BleRemoteAddressSize];
    uint8_t remote_dev_address[6];
    rsi_ble_event_phy_update_t app_phy_update_complete;
    rsi_ble_event_data_length_update_t data_length_update;
    rsi_ble_event_conn_update_t event_conn_update_complete;
    rsi_ble_event_remote_features_t remote_dev_feature;
    rsi_ble_event_write_t app_ble_write_event;
    rsi_ble_event_mtu_t app_ble_mtu_event;
    rsi_bt_event_smp_resp_t rsi_bt_event_smp_resp;
    rsi_bt_event_le_ltk_request_t ble_ltk_req;
    BleSecurityData* security_data;
    BleAdvertiseContext* advertise;
    BleServiceEntryDict service_dict;
    BleConnectionStateChanged on_connection_changed_cb;
    void* on_connection_changed_ctx;
    // Set by ble_worker_stop for the length of the thread join, so ble_worker_is_stopping can
    // report it from other threads.
    volatile bool stopping;
} BleWorker;

BleWorker* ble_worker_instance;
// Registers a reset action with KiroPowerOnReset that nulls the instance pointer.
KiroPowerOnReset ble_worker_power_on([] { ble_worker_instance = nullptr; });

// Reinterprets a signed SDK status for %08lx logging, so -1 prints as 0xffffffff rather than a
// sign-extended value.
unsigned long hex(int32_t status) {
    return static_cast<unsigned long>(static_cast<uint32_t>(status));
}

// Events are dropped when no worker exists or its thread is not running, for example before
// ble_worker_start or after the thread has exited.
void raise_flags(uint32_t flags) {
    BleWorker* worker = ble_worker_instance;
    if (worker == nullptr || kiro_thread_get_state(worker->thread) != KiroThreadStateRunning)
        return;
    kiro_thread_flags_set(kiro_thread_get_id(worker->thread), flags);
}

// Linear search over at most kDictionaryMax entries; returns the first match, or nullptr when no
// characteristic owns the handle.
const BleServiceEntry* dict_find(uint16_t handle) {
    BleServiceEntryDict& dict = ble_worker_instance->service_dict;
    for (size_t i = 0; i < dict.count; ++i) {
        if (dict.handles[i] == handle)
            return &dict.entries[i];
    }
    return nullptr;
}

// kiro_check guards capacity before the append; the same handle may be added twice, and dict_find
// returns the earlier entry.
void dict_set(uint16_t handle, BleServiceObject* service, uint16_t char_index) {
    BleServiceEntryDict& dict = ble_worker_instance->service_dict;
    kiro_check(dict.count < kDictionaryMax);
    dict.handles[dict.count] = handle;
    dict.entries[dict.count] = {service, char_index};
    ++dict.count;
}

// Keeps the peer address both as 6 raw bytes for SDK calls and as ASCII for logs and the
// connection callback.
void store_peer(const uint8_t* address) {
    memcpy(ble_worker_instance->remote_dev_address, address, 6);
    rsi_6byte_dev_address_to_ascii(ble_worker_instance->str_remote_address, address);
}

// --- SDK callbacks: copy, flag, return ----------------------------------------------------

void on_adv_report(rsi_ble_event_adv_report_t*) {
    kiro_log_print_format(KiroLogLevelWarn, kTag, "ble_worker_on_adv_report_event");
}

// Only copies the peer address and flags the thread; all connection set-up happens later in
// handle_connected.
void on_connect(rsi_ble_event_conn_status_t* event) {
    store_peer(event->dev_addr);
    raise_flags(BLEWorkerEvtConnected);
}

void on_enhance_connect(rsi_ble_event_enhance_conn_status_t* event) {
    store_peer(event->dev_addr);
    raise_flags(BLEWorkerEvtConnected);
}

// The disconnect reason argument is ignored; the address is stored so handle_disconnected can log
// which peer left.
void on_disconnect(rsi_ble_event_disconnect_t* event, uint16_t) {
    store_peer(event->dev_addr);
    raise_flags(BLEWorkerEvtDisconnected);
}

void on_phy_update(rsi_ble_event_phy_update_t* event) {
    ble_worker_instance->app_phy_update_complete = *event;
    raise_flags(BLEWorkerEvtPhyUpdateComplete);
}

void on_data_length(rsi_ble_event_data_length_update_t* event) {
    ble_worker_instance->data_length_update = *event;
    raise_flags(BLEWorkerEvtDataLengthChange);
}

void on_directed_adv_report(rsi_ble_event_adv_report_t*) {
    kiro_log_print_format(KiroLogLevelWarn, kTag, "rsi_ble_on_directed_adv_report_event");
}

void on_conn_update(rsi_ble_event_conn_update_t* event, uint16_t) {
    ble_worker_instance->event_conn_update_complete = *event;
    raise_flags(BLEWorkerEvtConnUpdate);
}

void on_smp_request(rsi_bt_event_smp_req_t*) {
    kiro_log_print_format(KiroLogLevelWarn, kTag, "rsi_ble_on_smp_request");
}

void on_smp_response(rsi_bt_event_smp_resp_t* event) {
    ble_worker_instance->rsi_bt_event_smp_resp = *event;
    raise_flags(BLEWorkerSmpResponse);
}

void on_smp_passkey(rsi_bt_event_smp_passkey_t*) {
    kiro_log_print_format(KiroLogLevelWarn, kTag, "rsi_ble_on_smp_passkey");
}

void on_smp_failed(uint16_t status, rsi_bt_event_smp_failed_t*) {
    kiro_log_print_format(KiroLogLevelWarn, kTag, "rsi_ble_on_smp_failed status: %X", status);
}

// Hands the encryption data to the security module at once, so it is already stored when
// handle_encrypt_started decides whether to save a bond.
void on_encrypt_started(uint16_t, rsi_bt_event_encryption_enabled_t* event) {
    ble_security_set_pairing_data(ble_worker_instance->security_data, event);
    raise_flags(BLEWorkerSmpEncryptStarted);
}

void on_ltk_request(rsi_bt_event_le_ltk_request_t* event) {
    ble_worker_instance->ble_ltk_req = *event;
    raise_flags(BLEWorkerSmpLtkRequest);
}

void on_security_keys(rsi_bt_event_le_security_keys_t* event) {
    ble_security_set_rpa_data(ble_worker_instance->security_data, event);
    raise_flags(BLEWorkerSmpSecurityKeys);
}

void on_cli_smp_response(rsi_bt_event_smp_resp_t*) {
    kiro_log_print_format(KiroLogLevelWarn, kTag, "ble_on_cli_smp_response_event");
}

void on_sc_method(rsi_bt_event_sc_method_t*) {
    kiro_log_print_format(KiroLogLevelWarn, kTag, "rsi_ble_on_sc_method");
}

void on_remote_features(rsi_ble_event_remote_features_t* event) {
    ble_worker_instance->remote_dev_feature = *event;
    raise_flags(BLEWorkerEvtReceveRemoteFeatures);
}

// The SDK signals free buffer space; the thread answers by releasing a notification token.
void on_more_data(rsi_ble_event_le_dev_buf_ind_t*) {
    raise_flags(BLEWorkerEvtMoreDataReq);
}

void on_write(uint16_t, rsi_ble_event_write_t* event) {
    ble_worker_instance->app_ble_write_event = *event;
    raise_flags(BLEWorkerEvtWrite);
}

// Refreshes the ASCII peer address from the MTU event as well, because that event carries the
// address too.
void on_mtu(rsi_ble_event_mtu_t* event) {
    ble_worker_instance->app_ble_mtu_event = *event;
    rsi_6byte_dev_address_to_ascii(ble_worker_instance->str_remote_address, event->dev_addr);
    raise_flags(BLEWorkerEvtMtu);
}

// A nonzero status is only logged; the confirm semaphore is released either way, so a waiting
// indication send is not held up.
void on_indication_confirm(uint16_t status, rsi_ble_set_att_resp_t*) {
    if (status != 0)
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Indicate_CB: %d", status);
    raise_flags(BLEWorkerEvtIndicateConfirm);
}

// --- Set-up -------------------------------------------------------------------------------

void ble_hw_config(BleWorker* worker) {
    uint8_t address[6] = {};
    int32_t status = rsi_bt_get_local_device_address(address);
    if (status != 0) {
        kiro_log_print_format(KiroLogLevelError, kTag, "Get local device address failed = 0x%08lx",
                              hex(status));
        kiro_crash("Get local device address failed");
    }
    uint8_t text[BleRemoteAddressSize];
    rsi_6byte_dev_address_to_ascii(text, address);
    kiro_log_print_format(KiroLogLevelInfo, kTag, "Local device address %s",
                          reinterpret_cast<const char*>(text));
    rsi_ble_gap_register_callbacks(on_adv_report, on_connect, on_disconnect, nullptr, on_phy_update,
                                   on_data_length, on_enhance_connect, on_directed_adv_report,
                                   on_conn_update, nullptr);
    rsi_ble_smp_register_callbacks(on_smp_request, on_smp_response, on_smp_passkey, on_smp_failed,
                                   on_encrypt_started, nullptr, nullptr, on_ltk_request,
                                   on_security_keys, on_cli_smp_response, on_sc_method);
    rsi_ble_gap_extended_register_callbacks(on_remote_features, on_more_data);
    rsi_ble_gatt_register_callbacks(on_write, on_mtu, on_indication_confirm);
    status = rsi_bt_set_local_name(reinterpret_cast<const uint8_t*>(kDeviceName));
    if (status != 0) {
        kiro_log_print_format(KiroLogLevelError, kTag,
                              "Failed to set local name, error code : 0x%08lx", hex(status));
        kiro_crash("Failed to set local name");
    }
    ble_advertise_print_data(worker->advertise);
    // ble_security_init's result decides whether the first advertising is directed at a bonded
    // peer.
    worker->pairing_info_available = ble_security_init(worker->security_data);
    status = rsi_ble_set_random_address_with_value(address);
    if (status != 0)
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Failed to set address: %08lX", hex(status));
}

// Writes the appearance value into the local GATT table. If no appearance characteristic is found
// within the search bound, the value is left untouched.
void set_appearance() {
    const uint8_t appearance_uuid[2] = {static_cast<uint8_t>(kAppearanceUuid),
                                        static_cast<uint8_t>(kAppearanceUuid >> 8)};
    uint16_t handle = 0;
    if (!ble_find_characteristic_value_handle_by_uiid(ble_prepare_uuid(appearance_uuid, 2),
                                                      kAppearanceSearchLast, &handle)) {
        return;
    }
    // Low byte first: kAppearanceValue 0x00C0 is stored as {0xC0, 0x00}.
    const uint8_t value[2] = {static_cast<uint8_t>(kAppearanceValue),
                              static_cast<uint8_t>(kAppearanceValue >> 8)};
    rsi_ble_set_local_att_value(handle, sizeof value, value);
}

// --- Worker thread ------------------------------------------------------------------------

void request_phy(BleWorker* worker) {
    const int32_t status = rsi_ble_setphy(worker->remote_dev_address, kPhy2M, kPhy2M, 0);
    if (status == 0)
        return;
    if (status == kPhyStatusFinal) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Failed to set phy, error code : 0x%08lx",
                              hex(status));
    } else if (worker->connected && worker->phy_retries++ < kRequestRetries) {
        raise_flags(BLEWorkerEvtDataLengthChange);
    }
}

// Tests bit 0 of the second byte of the peer's feature set, as reported by the remote features
// event.
bool peer_supports_2m(const BleWorker* worker) {
    return (worker->remote_dev_feature.remote_features[1] & 0x01) != 0;
}

void drop_connection(BleWorker* worker) {
    const int32_t status = rsi_ble_disconnect(worker->remote_dev_address);
    if (status != 0)
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Failed to disconnect, error code : 0x%08lx",
                              hex(status));
}

// Resets the per-connection state, then requests a larger MTU and, unless already done, new
// connection parameters. The connection callback is reported as connected even when a request
// failed; the link is then dropped right after, and the later disconnect event restarts
// advertising.
void handle_connected(BleWorker* worker) {
    kiro_log_print_format(KiroLogLevelInfo, kTag, "Connected, str_remote_address : %s",
                          reinterpret_cast<const char*>(worker->str_remote_address));
    worker->state = BleWorkerStateConnected;
    // Nothing from an earlier connection may count for this one.
    while (kiro_semaphore_acquire(worker->indication_sem, 0) == KiroStatusOk) {
    }
    // Leaves exactly one notification token available, so the first notification of the connection
    // does not wait for a buffer event.
    if (kiro_semaphore_get_count(worker->notification_sem) == 0)
        kiro_semaphore_release(worker->notification_sem);
    // Goes back to 237 until this peer's MTU event reports its own size.
    worker->max_payload_size = kStartPayloadSize;
    worker->data_length_retries = 0;
    worker->phy_retries = 0;
    bool set_up = true;
    int32_t status = rsi_ble_mtu_exchange_event(worker->remote_dev_address, kMtu);
    if (status != 0) {
        kiro_log_print_format(KiroLogLevelWarn, kTag,
                              "MTU request cmd failed with error code = 0x%08lx", hex(status));
        set_up = false;
    }
    kiro_log_print_format(KiroLogLevelInfo, kTag, "MTU sent");
    if (!worker->conn_params_updated) {
        status = rsi_ble_conn_params_update(worker->remote_dev_address, kConnInterval,
                                            kConnInterval, kConnLatency, kSupervisionTimeout);
        if (status != 0) {
            kiro_log_print_format(KiroLogLevelWarn, kTag,
                                  "Failed to update connection parameters, error code : 0x%08lx",
                                  hex(status));
            set_up = false;
        }
    }
    worker->connected = true;
    worker->on_connection_changed_cb(worker->on_connection_changed_ctx, true,
                                     worker->str_remote_address);
    // A connection that cannot be set up for large values is not kept; advertising resumes.
    if (!set_up)
        drop_connection(worker);
}

// Clears the CCCD value of every dictionary entry, so nothing is sent to the next peer until it
// subscribes again. A characteristic with a CCCD is visited twice, and services whose lock fails
// keep their old value. Advertising then restarts, directed if a bond exists, and the state
// becomes Error if the restart fails. The callback receives the cleared, all-zero address.
void handle_disconnected(BleWorker* worker) {
    kiro_log_print_format(KiroLogLevelInfo, kTag, "Disconnected, str_remote_address : %s",
                          reinterpret_cast<const char*>(worker->str_remote_address));
    worker->conn_params_updated = 0;
    worker->connected = false;
    const BleServiceEntryDict& dict = worker->service_dict;
    for (size_t i = 0; i < dict.count; ++i) {
        BleServiceObject* service = dict.entries[i].service;
        if (!ble_service_lock(service))
            continue;
        ble_characteristic_set_cccd_value(ble_service_get_char(service, dict.entries[i].char_index),
                                          0);
        ble_service_unlock(service);
    }
    const bool restarted = ble_worker_start_advertising(
        worker->pairing_info_available,
        reinterpret_cast<const uint8_t*>(ble_security_get_rpa_data(worker->security_data)),
        worker->advertise);
    worker->state = restarted ? BleWorkerStateAdvertising : BleWorkerStateError;
    memset(worker->str_remote_address, 0, sizeof worker->str_remote_address);
    worker->on_connection_changed_cb(worker->on_connection_changed_ctx, false,
                                     worker->str_remote_address);
}

// Sends a data length request when bit 0x20 of the first feature byte is set; a failed request
// re-raises this same flag up to 3 times. Without that bit, 2M PHY is requested directly if the
// peer supports it. Otherwise the PHY request waits for the data length event.
void handle_remote_features(BleWorker* worker) {
    const uint8_t* features = worker->remote_dev_feature.remote_features;
    kiro_log_print_format(KiroLogLevelInfo, kTag, "Feature received is 0x%04X",
                          features[0] | (features[1] << 8));
    if ((features[0] & 0x20) != 0) {
        const int32_t status =
            rsi_ble_set_data_len(worker->remote_dev_address, kDataLengthOctets, kDataLengthTime);
        if (status != 0) {
            kiro_log_print_format(KiroLogLevelWarn, kTag,
                                  "Failed to set data length, error code : 0x%08lx", hex(status));
            if (worker->connected && worker->data_length_retries++ < kRequestRetries)
                raise_flags(BLEWorkerEvtReceveRemoteFeatures);
        }
    } else if (peer_supports_2m(worker)) {
        request_phy(worker);
    }
}

// Reached both from a real data length event and from request_phy's retry flag; in both cases the
// event fields logged are the last ones the SDK stored.
void handle_data_length(BleWorker* worker) {
    const rsi_ble_event_data_length_update_t& e = worker->data_length_update;
    kiro_log_print_format(KiroLogLevelInfo, kTag,
                          "Max_tx_octets: %d\r\nMax_tx_time: %d\r\nMax_rx_octets: %d\r\n"
                          "Max_rx_time: %d",
                          e.MaxTxOctets, e.MaxTxTime, e.MaxRxOctets, e.MaxRxTime);
    if (peer_supports_2m(worker)) {
        kiro_delay_ms(kPhyRetryDelay);
        request_phy(worker);
    }
}

// The payload is the MTU minus the 3-byte ATT header: 240 gives 237 and 23 gives 20. Any MTU of 3
// or less gives 0.
void handle_mtu(BleWorker* worker) {
    const rsi_ble_event_mtu_t& e = worker->app_ble_mtu_event;
    kiro_log_print_format(KiroLogLevelInfo, kTag, "MTU size received from remote device(%s) is %u",
                          reinterpret_cast<const char*>(worker->str_remote_address),
                          static_cast<unsigned>(e.mtu_size));
    worker->max_payload_size = static_cast<uint16_t>(e.mtu_size > 3 ? e.mtu_size - 3 : 0);
    kiro_log_print_format(KiroLogLevelInfo, kTag, "Max payload size: %u",
                          static_cast<unsigned>(worker->max_payload_size));
    // Sets buffer mode 1 with a maximum of 1 buffer for notifications; the log below reports these
    // same two values.
    const int32_t status = rsi_ble_set_wo_resp_notify_buf_info(worker->remote_dev_address, 1, 1);
    if (status == 0) {
        kiro_log_print_format(KiroLogLevelInfo, kTag,
                              "Buffer configuration done for notify and set_att cmds buf mode = %d "
                              ", max buff count =%d",
                              1, 1);
    } else {
        kiro_log_print_format(KiroLogLevelWarn, kTag,
                              "Failed to set the buffer configuration mode, error: 0x%08lx",
                              hex(status));
    }
}

// Only write requests and write commands are routed to a service; notification and indication
// packets are logged and ignored.
void handle_write(BleWorker* worker) {
    const rsi_ble_event_write_t& e = worker->app_ble_write_event;
    if (e.pkt_type == RSI_BLE_NOTIFICATION_EVENT) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Notification event");
        return;
    }
    if (e.pkt_type == RSI_BLE_INDICATION_EVENT) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Indication event");
        return;
    }
    if (e.pkt_type != RSI_BLE_WRITE_REQUEST_EVENT && e.pkt_type != RSI_BLE_WRITE_COMMAND_EVENT)
        return;
    // The SDK delivers the handle as two bytes, low byte first: {0x05, 0x00} is handle 0x0005.
    const uint16_t handle = static_cast<uint16_t>(e.handle[0] | (e.handle[1] << 8));
    const BleServiceEntry* entry = dict_find(handle);
    // An unknown handle still gets a write response with status 0, so the peer is not left
    // waiting.
    if (entry == nullptr) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Not found: %04X", handle);
        rsi_ble_gatt_write_response(worker->remote_dev_address, 0);
        return;
    }
    BleServiceObject* service = entry->service;
    if (!ble_service_lock(service)) {
        rsi_ble_att_error_response(worker->remote_dev_address, handle, kAttWriteRequestOpcode,
                                   kAttInvalidLength);
        return;
    }
    BleCharacteristicObject* ch = ble_service_get_char(service, entry->char_index);
    // Clamps the copy length to the SDK buffer first; anything still longer than
    // BleCharacteristicValueMax, or refused by ble_characteristic_set_data, is answered with an
    // ATT error.
    const size_t length = std::min<size_t>(e.length, RSI_BLE_WRITE_VALUE_MAX);
    // On a CCCD write only the first byte is kept as the subscription value, and an empty write
    // clears it.
    if (ble_characteristic_is_cccd_handle(ch, handle)) {
        ble_characteristic_set_cccd_value(ch, length > 0 ? e.att_value[0] : 0);
    } else if (length > BleCharacteristicValueMax ||
               !ble_characteristic_set_data(ch, e.att_value, length)) {
        // Longer than the characteristic holds: refused, nothing stored.
        rsi_ble_att_error_response(worker->remote_dev_address, handle, kAttWriteRequestOpcode,
                                   kAttInvalidLength);
    } else {
        // A stored value queues the service to run; it then processes the data outside this
        // thread.
        ble_service_enqueue_run(service);
    }
    ble_service_unlock(service);
}

// Replies to the peer's pairing request and clears pairing_info_available, so the encryption that
// follows is treated as a new bond to save.
void handle_smp_response(BleWorker* worker) {
    kiro_log_print_format(KiroLogLevelInfo, kTag, "BLEWorkerSmpResponse");
    const int32_t status =
        rsi_ble_smp_pair_response(worker->remote_dev_address, kSmpIoCapability, kSmpMitm);
    if (status != 0)
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Passkey Status: %lX", hex(status));
    worker->pairing_info_available = 0;
}

void save_bond(BleWorker* worker) {
    if (ble_security_save_data(worker->security_data)) {
        kiro_log_print_format(KiroLogLevelInfo, kTag, "Security data saved");
    } else {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Failed to save Security");
    }
}

// Saves only when no bond was considered valid: a fresh pairing is written once, while a reconnect
// that uses the stored bond saves nothing.
void handle_encrypt_started(BleWorker* worker) {
    kiro_log_print_format(KiroLogLevelInfo, kTag, "BLEWorkerSmpEncryptStarted");
    if (!worker->pairing_info_available) {
        worker->pairing_info_available = 1;
        save_bond(worker);
    }
}

// With a bond, replies with the stored local LTK; without one, sends a negative reply with type 0
// and no key.
void handle_ltk_request(BleWorker* worker) {
    kiro_log_print_format(KiroLogLevelInfo, kTag, "BLEWorkerSmpLtkRequest");
    if (worker->pairing_info_available) {
        const rsi_bt_event_encryption_enabled_t* pairing =
            ble_security_get_pairing_data(worker->security_data);
        // Bit 0 is always set, enabled is ORed in, and sc_enable goes to bit 7: enabled 1 with
        // sc_enable 1 gives 0x81, and 0 with 0 gives 0x01.
        const uint8_t type = static_cast<uint8_t>(1 | pairing->enabled | (pairing->sc_enable << 7));
        const int32_t status =
            rsi_ble_ltk_req_reply(worker->remote_dev_address, type, pairing->localltk);
        if (status != 0)
            kiro_log_print_format(KiroLogLevelWarn, kTag,
                                  "ltk req reply cmd failed with reason = %lx", hex(status));
        kiro_log_print_format(KiroLogLevelInfo, kTag, "Paired device");
        return;
    }
    kiro_log_print_format(KiroLogLevelInfo, kTag, "Not paired device");
    const int32_t status = rsi_ble_ltk_req_reply(worker->remote_dev_address, 0, nullptr);
    if (status != 0)
        kiro_log_print_format(KiroLogLevelWarn, kTag,
                              "ltk negative req reply cmd failed with reason = %lx \n",
                              hex(status));
}

// Saves the bond again only when the security module reports RPA as enabled after taking the new
// keys.
void handle_security_keys(BleWorker* worker) {
    kiro_log_print_format(KiroLogLevelInfo, kTag, "BLEWorkerSmpSecurityKeys");
    if (ble_security_rpa_enable(worker->security_data))
        save_bond(worker);
}

// Returns false when the thread is to end.
bool handle_flags(BleWorker* worker, uint32_t flags) {
    if (flags & BLEWorkerEvtConnected)
        handle_connected(worker);
    if (flags & BLEWorkerEvtDisconnected)
        handle_disconnected(worker);
    if (flags & BLEWorkerEvtReceveRemoteFeatures)
        handle_remote_features(worker);
    if (flags & BLEWorkerEvtDataLengthChange)
        handle_data_length(worker);
    if (flags & BLEWorkerEvtPhyUpdateComplete) {
        kiro_log_print_format(KiroLogLevelInfo, kTag, "Tx Phy rate = 0x%x  and Rx Phy rate = 0x%x",
                              worker->app_phy_update_complete.TxPhy,
                              worker->app_phy_update_complete.RxPhy);
    }
    if (flags & BLEWorkerEvtConnUpdate) {
        const rsi_ble_event_conn_update_t& e = worker->event_conn_update_complete;
        worker->conn_params_updated = 1;
        kiro_log_print_format(KiroLogLevelInfo, kTag,
                              "Connection parameters update completed \r\n Connection interval = "
                              "%d, Latency = %d, Supervision Timeout = %d",
                              e.conn_interval, e.conn_latency, e.timeout);
    }
    if (flags & BLEWorkerEvtMtu)
        handle_mtu(worker);
    if (flags & BLEWorkerEvtWrite)
        handle_write(worker);
    // Gives back the token a notification send is waiting on.
    if (flags & BLEWorkerEvtMoreDataReq)
        kiro_semaphore_release(worker->notification_sem);
    if (flags & BLEWorkerEvtExit) {
        // Disconnects any current peer and stops advertising before the thread returns.
        ble_worker_stop_advertising();
        worker->state = BleWorkerStateIdle;
        return false;
    }
    if (flags & BLEWorkerEvtIndicateConfirm)
        kiro_semaphore_release(worker->indication_sem);
    if (flags & BLEWorkerSmpResponse)
        handle_smp_response(worker);
    if (flags & BLEWorkerSmpEncryptStarted)
        handle_encrypt_started(worker);
    if (flags & BLEWorkerSmpLtkRequest)
        handle_ltk_request(worker);
    if (flags & BLEWorkerSmpSecurityKeys)
        handle_security_keys(worker);
    return true;
}

// Waits forever for any worker flag and skips a wait result that carries KiroFlagError. It returns
// 0 only after handle_flags has handled the exit flag.
int32_t ble_worker_thread_callback(void*) {
    BleWorker* worker = ble_worker_instance;
    kiro_log_print_format(KiroLogLevelDebug, kTag, "Worker Thread Start");
    for (;;) {
        const uint32_t flags =
            kiro_thread_flags_wait(BLEWorkerEvtAll, KiroFlagWaitAny, KiroWaitForever);
        if ((flags & KiroFlagError) != 0)
            continue;
        if (!handle_flags(worker, flags))
            return 0;
    }
}

// Copies at most RSI_BLE_ATT_VALUE_MAX bytes of the initial value and marks every attribute with
// kConfigBitmapAuthRead. The service argument is not used.
void add_attribute(BleServiceObject* service, void* handler, uint16_t handle, uuid_t uuid,
                   uint8_t property, const uint8_t* data, size_t data_len) {
    rsi_ble_req_add_att_t attribute{};
    attribute.serv_handler = handler;
    attribute.handle = handle;
    attribute.att_uuid = uuid;
    attribute.property = property;
    attribute.data_len = static_cast<uint16_t>(std::min<size_t>(data_len, RSI_BLE_ATT_VALUE_MAX));
    if (attribute.data_len > 0)
        memcpy(attribute.data, data, attribute.data_len);
    attribute.config_bitmap = kConfigBitmapAuthRead;
    const int32_t status = rsi_ble_add_attribute(&attribute);
    if (status != 0)
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Status: %04lX", hex(status));
    (void)service;
}

// Builds a 16-bit UUID from its low byte first: 0x2902 becomes {0x02, 0x29}.
uuid_t uuid16(uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return ble_prepare_uuid(bytes, 2);
}

// A 2-byte size selects the bytes of Char_UUID_16 as they lie in memory; any other size selects
// the 128-bit array.
const uint8_t* uuid_bytes(const Char_UUID_t& uuid, uint8_t size) {
    return size == 2 ? reinterpret_cast<const uint8_t*>(&uuid.Char_UUID_16) : uuid.Char_UUID_128;
}

}  // namespace

// Both arguments must be non-null. It returns false if a worker already exists. The instance is
// published before ble_hw_config so that callbacks, dict_set and set_appearance can reach it
// through the global pointer. calloc leaves the dictionary empty, the link disconnected and
// stopping false.
bool ble_worker_init(BleConnectionStateChanged connect_callback, void* ctx) {
    kiro_check(connect_callback != nullptr && ctx != nullptr);
    if (ble_worker_instance != nullptr)
        return false;
    auto* worker = static_cast<BleWorker*>(calloc(1, sizeof(BleWorker)));
    worker->state = BleWorkerStateIdle;
    worker->thread =
        kiro_thread_alloc_ex("BleWorker", kStackSize, ble_worker_thread_callback, nullptr);
    worker->on_connection_changed_cb = connect_callback;
    worker->on_connection_changed_ctx = ctx;
    worker->indication_sem = kiro_semaphore_alloc(1, 0);
    worker->notification_sem = kiro_semaphore_alloc(1, 1);
    worker->max_payload_size = kStartPayloadSize;
    worker->security_data = ble_security_alloc();
    worker->advertise = ble_advertise_alloc();
    ble_advertise_set_name(worker->advertise, kDeviceName);
    ble_worker_instance = worker;
    ble_hw_config(worker);
    set_appearance();
    return true;
}

bool ble_worker_is_initialized() {
    return ble_worker_instance != nullptr;
}

// Adds the service and then, per characteristic, a declaration, the value and an optional CCCD at
// consecutive handles. With start handle S, the first characteristic uses S+1, S+2 and S+3; the
// next declaration then follows at S+4. Value and CCCD handles go into the dictionary under the
// descriptor's intercom_index. It returns false only if the service itself cannot be added;
// attribute failures are logged.
bool ble_worker_register_service(BleServiceObject* service) {
    const BleServiceDescriptor* config = ble_service_get_config(service);
    rsi_ble_resp_add_serv_t added{};
    const uuid_t service_uuid =
        ble_prepare_uuid(uuid_bytes(config->uuid, config->uuid_size), config->uuid_size);
    if (rsi_ble_add_service(service_uuid, &added) != 0)
        return false;
    ble_service_set_gatt_handles(service, added.serv_handler, added.start_handle);
    uint16_t handle = added.start_handle;
    for (uint16_t i = 0; i < config->char_count; ++i) {
        BleCharacteristicObject* ch = ble_service_get_char(service, i);
        const BleCharacteristicDescriptor* descriptor = ble_characteristic_get_config(ch);
        const uint8_t* uuid = uuid_bytes(descriptor->uuid, descriptor->uuid_size);
        const uint16_t value_handle = static_cast<uint16_t>(handle + 2);
        // Declaration layout: properties, a zero byte, the value handle low byte then high byte,
        // then the UUID. This gives 6 bytes for a 16-bit UUID or 20 for a 128-bit one, which is
        // the array size.
        uint8_t declaration[20] = {descriptor->char_properties, 0,
                                   static_cast<uint8_t>(value_handle),
                                   static_cast<uint8_t>(value_handle >> 8)};
        // The declaration carries the UUID as it goes on air (least significant byte first).
        for (size_t b = 0; b < descriptor->uuid_size; ++b) {
            // 16-bit UUID bytes are copied in their stored order, while a 128-bit UUID is
            // reversed, so its last stored byte goes first.
            declaration[4 + b] =
                descriptor->uuid_size == 2 ? uuid[b] : uuid[descriptor->uuid_size - 1 - b];
        }
        add_attribute(service, added.serv_handler, static_cast<uint16_t>(handle + 1),
                      uuid16(kDeclarationUuid), BleCharPropertyRead, declaration,
                      4u + descriptor->uuid_size);
        add_attribute(service, added.serv_handler, value_handle,
                      ble_prepare_uuid(uuid, descriptor->uuid_size), descriptor->char_properties,
                      ble_characteristic_get_data(ch), ble_characteristic_get_data_size(ch));
        ble_characteristic_set_handle(ch, value_handle);
        dict_set(value_handle, service, descriptor->intercom_index);
        // The next characteristic's declaration follows this value handle, or follows the CCCD
        // when one is added below.
        handle = value_handle;
        if ((descriptor->char_properties & kNotifyOrIndicate) != 0) {
            const uint8_t zero[2] = {};
            const uint16_t cccd_handle = static_cast<uint16_t>(value_handle + 1);
            add_attribute(service, added.serv_handler, cccd_handle, uuid16(kCccdUuid),
                          BleCharPropertyRead | BleCharPropertyWrite, zero, sizeof zero);
            ble_characteristic_set_cccd_handle(ch, cccd_handle);
            dict_set(cccd_handle, service, descriptor->intercom_index);
            handle = cccd_handle;
        }
    }
    return true;
}

// Only acts from Idle. It starts advertising, directed if a bond exists, sets the state to
// Advertising and only then starts the worker thread.
void ble_worker_start() {
    BleWorker* worker = ble_worker_instance;
    if (worker->state != BleWorkerStateIdle) {
        kiro_log_print_format(KiroLogLevelWarn, kTag,
                              "BLE not in Idle state, skip advertise start");
        return;
    }
    ble_worker_start_advertising(
        worker->pairing_info_available,
        reinterpret_cast<const uint8_t*>(ble_security_get_rpa_data(worker->security_data)),
        worker->advertise);
    worker->state = BleWorkerStateAdvertising;
    kiro_thread_start(worker->thread);
}

// Does nothing if the thread was never started. Otherwise the exit flag makes the thread stop
// advertising and go Idle, and the join blocks until the thread returns.
void ble_worker_stop() {
    BleWorker* worker = ble_worker_instance;
    if (kiro_thread_get_state(worker->thread) == KiroThreadStateStopped)
        return;  // never started
    worker->stopping = true;
    raise_flags(BLEWorkerEvtExit);
    kiro_thread_join(worker->thread);
    worker->stopping = false;
    kiro_log_print_format(KiroLogLevelInfo, kTag, "BLE Stopped");
}

// Directed advertising to the stored identity address is used only when rpa_enabled is true; it
// also uses the RPA own address type. Otherwise the zeroed bond leaves the direct address empty
// and advertising is undirected from the public address. A failure to refresh the advertise data
// is only logged.
bool ble_worker_start_advertising(bool rpa_enabled, const uint8_t* key,
                                  BleAdvertiseContext* advertise) {
    rsi_bt_event_le_security_keys_t bond{};
    if (rpa_enabled && key != nullptr)
        memcpy(&bond, key, sizeof bond);
    rsi_ble_req_adv_t parameters{};
    parameters.status = 1;
    parameters.adv_type = rpa_enabled ? kAdvTypeDirected : kAdvTypeUndirected;
    parameters.filter_type = 0;
    parameters.direct_addr_type = bond.Identity_addr_type;
    memcpy(parameters.direct_addr, bond.Identity_addr, sizeof parameters.direct_addr);
    parameters.adv_int_min = kAdvIntervalMin;
    parameters.adv_int_max = kAdvIntervalMax;
    parameters.own_addr_type = rpa_enabled ? kOwnAddressRpa : kOwnAddressPublic;
    parameters.adv_channel_map = kAdvChannelMap;
    if (!ble_advertise_refresh_data(advertise))
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Failed to set advertise data");
    const int32_t status = rsi_ble_start_advertising_with_values(&parameters);
    if (status != 0) {
        kiro_log_print_format(KiroLogLevelWarn, kTag,
                              "Failed to start advertising, error code : 0x%08lx", hex(status));
        return false;
    }
    kiro_log_print_format(KiroLogLevelInfo, kTag, "Start advertising...");
    return true;
}

// Disconnects a connected peer first, and a failed disconnect is only logged. It returns false
// only when stopping the advertising fails.
bool ble_worker_stop_advertising() {
    BleWorker* worker = ble_worker_instance;
    if (worker->connected) {
        const int32_t status = rsi_ble_disconnect(worker->remote_dev_address);
        if (status == 0) {
            kiro_log_print_format(KiroLogLevelInfo, kTag, "Disconnected");
        } else {
            kiro_log_print_format(KiroLogLevelWarn, kTag,
                                  "Failed to disconnect, error code : 0x%08lx", hex(status));
        }
    }
    const int32_t status = rsi_ble_stop_advertising();
    if (status != 0) {
        kiro_log_print_format(KiroLogLevelWarn, kTag,
                              "Failed to stop advertising, error code : 0x%08lx", hex(status));
        return false;
    }
    kiro_log_print_format(KiroLogLevelInfo, kTag, "Stop advertising...");
    return true;
}

// Indications block up to 1000 ms for the peer's confirm; if none arrives, the link is dropped and
// false stops the caller's loop. Notifications wait up to 1000 ms for a buffer token but are sent
// even after a timeout. With no connection or no subscription bit, only the local attribute value
// is updated. SDK errors are logged and still return true.
bool ble_worker_send_chunk(uint16_t handle, size_t data_size, const uint8_t* data,
                           uint8_t cccd_value) {
    BleWorker* worker = ble_worker_instance;
    const uint16_t size = static_cast<uint16_t>(data_size);
    int32_t status = 0;
    if (worker->connected && (cccd_value & BleCccdIndicate) != 0) {
        status = rsi_ble_indicate_value(worker->remote_dev_address, handle, size, data);
        if (status == 0 &&
            kiro_semaphore_acquire(worker->indication_sem, kSendWaitMs) != KiroStatusOk) {
            // Never confirmed: the central is gone or stuck; drop it, advertising resumes.
            kiro_log_print_format(KiroLogLevelWarn, kTag, "Indication not confirmed for %04X",
                                  handle);
            drop_connection(worker);
            return false;
        }
    } else if (worker->connected && (cccd_value & BleCccdNotify) != 0) {
        if (kiro_semaphore_acquire(worker->notification_sem, kSendWaitMs) != KiroStatusOk)
            kiro_log_print_format(KiroLogLevelWarn, kTag, "Notification failed for %04X", handle);
        status = rsi_ble_notify_value(worker->remote_dev_address, handle, size, data);
    } else {
        status = rsi_ble_set_local_att_value(handle, size, data);
    }
    if (status != 0)
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Send fail %08lX", hex(status));
    return true;
}

// Splits the value into chunks of at most max_payload_size: 500 bytes at 237 go out as 237, 237
// and 26. The do-while makes an empty value send one zero-length chunk.
void ble_worker_send(uint16_t handle, size_t data_size, const uint8_t* data, uint8_t cccd_value) {
    BleWorker* worker = ble_worker_instance;
    if (worker == nullptr)
        return;
    size_t offset = 0;
    do {
        const size_t chunk = std::min<size_t>(data_size - offset, worker->max_payload_size);
        if (!ble_worker_send_chunk(handle, chunk, data + offset, cccd_value))
            return;
        offset += chunk;
    } while (offset < data_size);
}

// Confirms an indication when connected with the indicate bit set; in every other case it sends a
// write response with status 0. The handle is not used.
void ble_worker_receive_confirm(uint16_t handle, uint8_t cccd_value) {
    (void)handle;
    BleWorker* worker = ble_worker_instance;
    if (worker == nullptr)
        return;
    int32_t status = 0;
    if (worker->connected && (cccd_value & BleCccdIndicate) != 0) {
        status = rsi_ble_indicate_confirm(worker->remote_dev_address);
    } else {
        status = rsi_ble_gatt_write_response(worker->remote_dev_address, 0);
    }
    if (status != 0)
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Recv fail %08lX", hex(status));
}

// Is false when no worker exists, otherwise it reports whether the security module holds RPA data.
bool ble_worker_pairing_exists() {
    return ble_worker_instance != nullptr &&
           ble_security_rpa_present(ble_worker_instance->security_data);
}

// Advertising is paused around the delete and restarted undirected, because the bond it would
// direct to is gone. pairing_info_available is cleared even if the delete fails, and the delete
// result is returned.
bool ble_worker_forget_pairing() {
    BleWorker* worker = ble_worker_instance;
    const bool advertising = worker->state == BleWorkerStateAdvertising;
    if (advertising)
        ble_worker_stop_advertising();
    ble_security_rpa_disable();
    const bool deleted = ble_security_delete_data(worker->security_data);
    worker->pairing_info_available = 0;
    if (advertising)
        ble_worker_start_advertising(false, nullptr, worker->advertise);
    if (deleted)
        kiro_log_print_format(KiroLogLevelInfo, kTag, "Security data removed");
    return deleted;
}

// The new name is applied by ble_advertise_refresh_data in the next ble_worker_start_advertising.
// When advertising was active, that restart is always undirected.
void ble_worker_set_name(const char* new_name) {
    BleWorker* worker = ble_worker_instance;
    const bool advertising = worker->state == BleWorkerStateAdvertising;
    if (advertising)
        ble_worker_stop_advertising();
    ble_advertise_set_name(worker->advertise, new_name);
    kiro_log_print_format(KiroLogLevelInfo, kTag, "New device name: %s, size: %d", new_name,
                          static_cast<int>(strlen(new_name)));
    if (advertising)
        ble_worker_start_advertising(false, nullptr, worker->advertise);
}

bool ble_worker_is_stopping() {
    return ble_worker_instance != nullptr && ble_worker_instance->stopping;
}

// Reports Idle when no worker exists, so callers need no separate init check.
BleWorkerState ble_worker_get_state() {
    return ble_worker_instance == nullptr ? BleWorkerStateIdle : ble_worker_instance->state;
}
