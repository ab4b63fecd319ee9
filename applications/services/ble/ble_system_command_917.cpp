// The system commands on this target: the handlers of the command table.
#include <cstring>

#include "ble/ble_i.h"
#include "ble/worker/ble_worker.h"
#include "kiro/core/log.h"

namespace {

constexpr const char* kTag = "BleSrv";
constexpr size_t kHeaderSize = sizeof(BleIntercomFrameHeader);
constexpr uint32_t kNoticeLockPollMs = 100;

// Stamps the frame as a system frame of the given type and sends the header plus data_size bytes,
// waiting as long as the intercom needs. It always reports success.
bool ble_command_common_process(BleIntercomFrameGeneric* frame, void* context,
                                BleIntercomFrameType frame_type) {
    Ble* ble = static_cast<Ble*>(context);
    frame->header.source = BleIntercomFrameSourceSystem;
    frame->header.frame_type = frame_type;
    intercom_tx(ble->intercom, IntercomChannelBle, frame, kHeaderSize + frame->header.data_size,
                KiroWaitForever);
    return true;
}

// Maps whether the worker knows a bond to Paired or NotPaired; it never yields Unknown.
BlePairingState pairing_state() {
    return ble_worker_pairing_exists() ? BlePairingStatePaired : BlePairingStateNotPaired;
}

// Commands other than Init need the worker Init creates; before it they are not acted on.
bool worker_ready(const char* command) {
    if (ble_worker_is_initialized())
        return true;
    // No response goes back, so the host gets no answer for the dropped command.
    kiro_log_print_format(KiroLogLevelWarn, kTag, "%s before Init dropped", command);
    return false;
}

bool ble_command_init_request(BleIntercomFrameGeneric* frame, void* context) {
    // A second Init sends result false. On success, the host's own result byte and data go back
    // unchanged.
    if (!ble_worker_init(ble_connection_changed_callback, context)) {
        // The worker of the first Init keeps running.
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Already initialised");
        frame->header.result = false;
    }
    return ble_command_response_process(frame, context);
}

bool ble_command_enable_request(BleIntercomFrameGeneric* frame, void* context) {
    if (!worker_ready("Enable"))
        return false;
    ble_worker_start();
    // Advertising is recorded without waiting for the worker; a later connection notice moves the
    // state to Connected.
    static_cast<Ble*>(context)->state = BleServiceStateAdvertising;
    // The answer carries no data, whatever the request held.
    frame->header.data_size = 0;
    frame->header.result = true;
    return ble_command_response_process(frame, context);
}

bool ble_command_disable_request(BleIntercomFrameGeneric* frame, void* context) {
    if (!worker_ready("Disable"))
        return false;
    ble_worker_stop();
    static_cast<Ble*>(context)->state = BleServiceStateReady;
    frame->header.data_size = 0;
    frame->header.result = true;
    return ble_command_response_process(frame, context);
}

bool ble_command_get_status_request(BleIntercomFrameGeneric* frame, void* context) {
    Ble* ble = static_cast<Ble*>(context);
    BleStatus status{};
    status.state = ble->state;
    // Before any Enable the state is Reset, and pairing is reported as Unknown without asking the
    // worker, which may not exist yet.
    status.pairing = ble->state == BleServiceStateReset ? BlePairingStateUnkown : pairing_state();
    // All 18 address bytes are copied; until the first connection notice they are the zeros left
    // by calloc.
    memcpy(status.remote_device_address, ble->remote_device_address,
           sizeof status.remote_device_address);
    memcpy(frame->data, &status, sizeof status);
    frame->header.data_size = sizeof status;
    frame->header.result = true;
    return ble_command_response_process(frame, context);
}

bool ble_command_forget_pairing_request(BleIntercomFrameGeneric* frame, void* context) {
    if (!worker_ready("ForgetPairing"))
        return false;
    // data_size is left as the host sent it, so the request's data are echoed back with the
    // result.
    frame->header.result = ble_worker_forget_pairing();
    return ble_command_response_process(frame, context);
}

bool ble_command_set_device_name_request(BleIntercomFrameGeneric* frame, void* context) {
    if (!worker_ready("SetDeviceName"))
        return false;
    // One byte past the largest data size keeps the name NUL-terminated whatever the host sends: a
    // 5-byte name fills bytes 0 to 4 and byte 5 stays 0.
    char name[BleIntercomFrameDataMax + 1] = {};
    memcpy(name, frame->data, frame->header.data_size);
    ble_worker_set_name(name);
    frame->header.result = true;
    return ble_command_response_process(frame, context);
}

// Host answers to this side's frames need no action; having a handler lets the engine accept them.
bool ble_command_response_ignored(BleIntercomFrameGeneric*, void*) {
    return true;
}

}  // namespace

// Indexed by command code. Slot 0 (Unknown) and slot 5 (SetStatus, which only this side sends)
// stay empty, so the engine refuses them.
const BleCommandItem ble_commands[BleCommandCount] = {
    {nullptr, nullptr},
    {ble_command_init_request, ble_command_response_ignored},
    {ble_command_enable_request, ble_command_response_ignored},
    {ble_command_disable_request, ble_command_response_ignored},
    {ble_command_get_status_request, ble_command_response_ignored},
    {nullptr, nullptr},
    {ble_command_forget_pairing_request, ble_command_response_ignored},
    {ble_command_set_device_name_request, ble_command_response_ignored},
};

bool ble_command_request_process(BleIntercomFrameGeneric* frame, void* context) {
    return ble_command_common_process(frame, context, BleIntercomFrameTypeRequest);
}

bool ble_command_response_process(BleIntercomFrameGeneric* frame, void* context) {
    return ble_command_common_process(frame, context, BleIntercomFrameTypeResponse);
}

void ble_connection_changed_callback(void* ctx, bool connected, const uint8_t* remote_dev_address) {
    Ble* ble = static_cast<Ble*>(ctx);
    // "BleSrv" may hold the lock while it waits for this thread to end (Disable): then the notice
    // is dropped instead of waiting for ever.
    while (kiro_mutex_acquire(ble->ble_lock, kNoticeLockPollMs) != KiroStatusOk) {
        if (ble_worker_is_stopping()) {
            kiro_log_print_format(KiroLogLevelWarn, kTag, "Connection notice dropped: stopping");
            return;
        }
    }
    // Waits until any system frame in flight has been handled, because the notice is built in the
    // shared mailbox.
    kiro_semaphore_acquire(ble->mailbox_lock, KiroWaitForever);
    ble->state = connected ? BleServiceStateConnected : BleServiceStateAdvertising;
    BleStatus status{};
    status.state = ble->state;
    status.pairing = pairing_state();
    // remote_dev_address must point at 18 readable bytes.
    memcpy(status.remote_device_address, remote_dev_address, sizeof status.remote_device_address);
    memcpy(ble->remote_device_address, remote_dev_address, sizeof ble->remote_device_address);
    BleIntercomFrameGeneric& frame = ble->mailbox;
    // The zeroed header gives service_index 0; ble_command_request_process then sets the source
    // and type.
    memset(&frame.header, 0, sizeof frame.header);
    frame.header.command = BleCommandSetStatus;
    frame.header.result = true;
    frame.header.data_size = sizeof status;
    memcpy(frame.data, &status, sizeof status);
    ble_command_request_process(&frame, ble);
    kiro_semaphore_release(ble->mailbox_lock);
    kiro_mutex_release(ble->ble_lock);
}
