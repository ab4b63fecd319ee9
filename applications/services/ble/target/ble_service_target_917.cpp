// What a service does with the host's frames and the central's writes on this target: Init
// registers it in the NWP's GATT database, Update carries values both ways, Run reports the
// values the central changed.
#include <cstdlib>
#include <cstring>

#include "ble/service/ble_service.h"
#include "ble/worker/ble_worker.h"
#include "kiro/core/log.h"

namespace {

constexpr const char* kTag = "BleService917";
// These are the index byte and the size byte that come before each value in service data.
constexpr size_t kEntryHeaderSize = 2;

// Every answer carries the service's current error text as its data, whatever the result is.
void send_answer(BleServiceObject* service, uint8_t command, bool result) {
    const char* error = ble_service_get_error(service);
    ble_service_prepare_send_intercom_frame(service, BleIntercomFrameTypeResponse, command, result,
                                            strlen(error), reinterpret_cast<const uint8_t*>(error));
}

// Init stores the values only after all of them pass the check. A service already in the GATT
// database keeps its handles, and each value is pushed to the worker with 0 where send_to_central
// passes the CCCD value. Otherwise the worker registers the service. The answer's result is the
// ready flag as read afterwards.
bool ble_service_target_init(BleServiceObject* service, size_t data_size, const uint8_t* data) {
    if (data_size == 0) {
        ble_service_set_error(service, "Empty init data");
    } else if (!ble_service_parse_intercom_service_data(service, data, data_size, nullptr)) {
        ble_service_set_error(service, "Failed to parse service data");
    } else if (ble_service_is_registered(service)) {
        // Handles are assigned once; the new values replace the readable ones.
        for (size_t i = 0; i < ble_service_get_config(service)->char_count; ++i) {
            BleCharacteristicObject* ch = ble_service_get_char(service, i);
            ble_worker_send(ble_characteristic_get_handle(ch), ble_characteristic_get_data_size(ch),
                            ble_characteristic_get_data(ch), 0);
        }
        ble_service_set_ready(service, true);
    } else if (ble_worker_register_service(service)) {
        ble_service_set_ready(service, true);
    } else {
        ble_service_set_error(service, "Failed to register service");
    }
    const bool ready = ble_service_is_ready(service);
    kiro_log_print_format(KiroLogLevelInfo, kTag, "%s - %s", ble_service_get_config(service)->name,
                          ready ? "Ready" : "Not ready");
    send_answer(service, BleServiceCommandInit, ready);
    return ready;
}

// This is the per-value action of Update requests; each value goes out together with the
// characteristic's CCCD value.
void send_to_central(BleServiceObject* service, BleCharacteristicObject* ch) {
    (void)service;
    const uint16_t handle = ble_characteristic_get_handle(ch);
    if (handle == 0)
        return;  // not in the GATT database yet
    const size_t size = ble_characteristic_get_data_size(ch);
    ble_worker_send(handle, size, ble_characteristic_get_data(ch),
                    ble_characteristic_get_cccd_value(ch));
}

// A bad frame stores nothing and sends nothing to the central, but it is still answered, with
// false.
bool ble_service_update_request(BleServiceObject* service, size_t data_size, const uint8_t* data) {
    bool result = false;
    if (data_size == 0) {
        ble_service_set_error(service, "Empty data");
    } else if (!ble_service_parse_intercom_service_data(service, data, data_size,
                                                        send_to_central)) {
        ble_service_set_error(service, "Failed to parse service data");
    } else {
        result = true;
    }
    send_answer(service, BleServiceCommandUpdate, result);
    return result;
}

// This handles the host's answer to this side's report. data[0] is a count and data[1] a
// characteristic index. For example, {3, 1} calls ble_worker_receive_confirm three times for
// characteristic 1. Frames shorter than 2 bytes, or with an index past char_count, return false
// and get no answer.
bool ble_service_update_response(BleServiceObject* service, size_t data_size, const uint8_t* data) {
    if (data_size < 2 || data[1] >= ble_service_get_config(service)->char_count)
        return false;
    BleCharacteristicObject* ch = ble_service_get_char(service, data[1]);
    for (uint8_t i = 0; i < data[0]; ++i) {
        ble_worker_receive_confirm(ble_characteristic_get_handle(ch),
                                   ble_characteristic_get_cccd_value(ch));
    }
    return true;
}

// Run works in two passes. The first pass sizes the buffer: for example, modified values of 4 and
// 1 bytes give 1 + (2+4) + (2+1) = 10. The second pass fills the buffer and counts the entries in
// data[0]. With nothing modified, a single byte 0 is still sent.
bool ble_service_command_handler_run(BleServiceObject* service) {
    const BleServiceDescriptor* config = ble_service_get_config(service);
    size_t total = 1;
    for (size_t i = 0; i < config->char_count; ++i) {
        BleCharacteristicObject* ch = ble_service_get_char(service, i);
        if (ble_characteristic_is_modified(ch))
            total += kEntryHeaderSize + ble_characteristic_get_data_size(ch);
    }
    // calloc zeroes the count byte, which the fill loop then increments.
    auto* data = static_cast<uint8_t*>(calloc(1, total));
    size_t offset = 1;
    for (size_t i = 0; i < config->char_count; ++i) {
        BleCharacteristicObject* ch = ble_service_get_char(service, i);
        if (!ble_characteristic_is_modified(ch))
            continue;
        offset += ble_characteristic_fill_update_struct(ch, data + offset);
        ++data[0];
    }
    ble_service_send_request(service, BleServiceCommandUpdate, total, data);
    free(data);
    return true;
}

}  // namespace

// Init and Run act only on requests. Update requests set values, and Update responses confirm
// them. Anything else returns false without an answer.
bool ble_service_target_execute(BleServiceObject* service, uint8_t frame_type, uint8_t command,
                                size_t data_size, const uint8_t* data) {
    const bool request = frame_type == BleIntercomFrameTypeRequest;
    switch (command) {
        case BleServiceCommandInit:
            return request && ble_service_target_init(service, data_size, data);
        case BleServiceCommandRun:
            return request && ble_service_command_handler_run(service);
        case BleServiceCommandUpdate:
            return request ? ble_service_update_request(service, data_size, data)
                           : ble_service_update_response(service, data_size, data);
        default:
            return false;
    }
}
