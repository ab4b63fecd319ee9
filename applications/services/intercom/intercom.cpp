#include "intercom/intercom.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "kiro/core/check.h"
#include "kiro/core/event_loop.h"
#include "intercom/intercom_sync.h"
#include "kiro/core/kernel.h"
#include "kiro_hal/kiro_hal_resources.h"
#include "kiro_hal/kiro_hal_serial_control.h"
#include "kiro/core/log.h"
#include "kiro/core/mutex.h"
#include "kiro/core/record.h"
#include "kiro/core/semaphore.h"
#include "kiro/core/string.h"
#include "kiro/core/thread.h"

namespace {

constexpr const char* kTag = "IntercomSrv";
constexpr const char* kRecordName = "intercom";
constexpr uint32_t kBaudRate = 11'250'000;
constexpr uint32_t kRxThreadStackSize = 2048;
constexpr uint32_t kInitialSyncRetryMs = 500;
constexpr uint32_t kTxTimeoutMs = 1000;
constexpr uint32_t kSyncSettleMs = 100;
constexpr uint32_t kUnrecoverableRepeatMs = 5000;
constexpr size_t kFrameHeaderSize = 3;  // channel and data_size, covered by the check
constexpr size_t kDumpBytesPerLine = 32;

// Custom events of the service thread's loop, handled in this order.
typedef enum : uint32_t {
    IntercomCustomEventSyncRequested = 1,
    IntercomCustomEventFrameSent = 2,
    IntercomCustomEventDataAvailable = 4,
} IntercomCustomEvent;

// Flags of the receive thread.
typedef enum : uint32_t {
    IntercomThreadFlagFrameReceived = 1,
} IntercomThreadFlag;

}  // namespace

struct Intercom {
    KiroThread* rx_thread;
    // Who may arm receive DMA: the receive thread once it is done with a frame, the sync once it
    // has finished, each only while the other is not using the receiver. A sync never waits for
    // the receive thread, so a receive callback that waits for its service cannot hold it up.
    KiroMutex* rx_lock;
    std::atomic<bool> rx_frame_full;  // a frame is in rx_frame until its callback has returned
    bool rx_paused_for_sync;          // under rx_lock
    KiroEventLoop* event_loop;
    KiroSemaphore* tx_semaphore;
    KiroEventLoopTimer* tx_timer;
    KiroHalSerialHandle* serial;
    KiroPubSub* pubsub;
    bool is_initial_sync_done;
    std::atomic<bool> error_handling_disabled;
    std::atomic<bool> is_in_sync;
    // The host asked for a sync while a frame of ours was being filled or sent: the sync runs
    // when that frame has left, taking over its transmit permit.
    bool is_sync_deferred;
    IntercomChannelData channels[IntercomChannelMax];
    IntercomFrame tx_frame;
    IntercomFrame rx_frame;
};

namespace {

// True when taken, false on a time-out; any other result is an internal fault.
bool semaphore_take(KiroSemaphore* semaphore, uint32_t timeout) {
    const KiroStatus status = kiro_semaphore_acquire(semaphore, timeout);
    if (status == KiroStatusOk) {
        return true;
    }
    kiro_check(status == KiroStatusErrorTimeout || status == KiroStatusErrorResource);
    return false;
}

void semaphore_give(KiroSemaphore* semaphore) {
    kiro_check(kiro_semaphore_release(semaphore) == KiroStatusOk);
}

void rx_thread_signal(Intercom* intercom, IntercomThreadFlag flag) {
    const uint32_t result = kiro_thread_flags_set(kiro_thread_get_id(intercom->rx_thread), flag);
    kiro_check((result & KiroFlagError) == 0);
}

void rx_dma_start(Intercom* intercom) {
    kiro_hal_serial_dma_rx_start(intercom->serial, reinterpret_cast<uint8_t*>(&intercom->rx_frame),
                                 IntercomFrameSize);
}

class RxLock {
public:
    explicit RxLock(Intercom* intercom) : intercom_(intercom) {
        kiro_check(kiro_mutex_acquire(intercom_->rx_lock, KiroWaitForever) == KiroStatusOk);
    }
    ~RxLock() { kiro_check(kiro_mutex_release(intercom_->rx_lock) == KiroStatusOk); }
    RxLock(const RxLock&) = delete;
    RxLock& operator=(const RxLock&) = delete;

private:
    Intercom* intercom_;
};

// The sync polls the port: receive DMA must not run meanwhile. A frame already received stays
// in rx_frame for the receive thread, which leaves the DMA alone until the sync has finished.
void rx_pause_for_sync(Intercom* intercom) {
    RxLock lock(intercom);
    intercom->rx_paused_for_sync = true;
    if (!intercom->rx_frame_full.load()) {
        kiro_hal_serial_dma_rx_stop(intercom->serial);
    }
}

// Re-arms reception unless the receive thread still has a frame: it re-arms once its callback
// has returned.
void rx_resume_after_sync(Intercom* intercom) {
    RxLock lock(intercom);
    intercom->rx_paused_for_sync = false;
    if (!intercom->rx_frame_full.load()) {
        rx_dma_start(intercom);
    }
}

void rx_resume_after_frame(Intercom* intercom) {
    RxLock lock(intercom);
    intercom->rx_frame_full.store(false);
    if (!intercom->rx_paused_for_sync) {
        rx_dma_start(intercom);
    }
}

// --- Errors ------------------------------------------------------------------------------------

void intercom_publish_sync_state_change(Intercom* intercom, bool is_in_sync) {
    if (!is_in_sync && !intercom->is_in_sync.load()) {
        return;
    }
    IntercomEvent event = {};
    event.type = IntercomEventTypeSyncStateChanged;
    event.is_in_sync = is_in_sync;
    kiro_pubsub_publish(intercom->pubsub, &event);
    intercom->is_in_sync.store(is_in_sync);
}

void dump_cat_hex_byte(KiroString* text, uint8_t byte) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    kiro_string_push_back(text, kHexDigits[byte >> 4]);
    kiro_string_push_back(text, kHexDigits[byte & 0x0F]);
    kiro_string_push_back(text, ' ');
}

// The whole frame, filler included, in one piece of raw log output.
void intercom_dump_frame(const IntercomFrame* frame) {
    KiroString* text = kiro_string_alloc();
    const uint8_t channel = frame->channel;
    const uint16_t data_size = frame->data_size;
    kiro_string_printf(text, "chan : %hhu\r\nsize : %hu\r\ndata : \r\n", channel, data_size);
    for (size_t i = 0; i < IntercomFrameDataSize; ++i) {
        if (i != 0 && i % kDumpBytesPerLine == 0) {
            kiro_string_cat_str(text, "\r\n");
        }
        dump_cat_hex_byte(text, frame->data[i]);
    }
    const uint16_t check = frame->check;
    kiro_string_cat_printf(text, "\r\ncheck: 0x%04X\r\n", check);
    kiro_log_tx(reinterpret_cast<const uint8_t*>(kiro_string_get_cstr(text)),
                kiro_string_size(text));
    kiro_string_free(text);
}

// Runs in the thread that met the error, for good: nothing short of a reset brings the link back.
[[noreturn]] void intercom_unrecoverable_error(Intercom* intercom, const char* message) {
    IntercomEvent event = {};
    event.type = IntercomEventTypeError;
    event.message = message;
    for (;;) {
        kiro_pubsub_publish(intercom->pubsub, &event);
        kiro_log_print_format(KiroLogLevelError, kTag, "%s", message);
        kiro_delay_ms(kUnrecoverableRepeatMs);
    }
}

void intercom_error_handler(IntercomError error, void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    if (intercom->error_handling_disabled.load()) {
        kiro_log_print_format(KiroLogLevelError, kTag, "Intercom error in disabled state: %d",
                              static_cast<int>(error));
        return;
    }
    const char* message;
    switch (error) {
        case IntercomErrorSync:
            message = "Externally requested sync failed";
            break;
        case IntercomErrorFraming:
            intercom_dump_frame(&intercom->rx_frame);
            message = "Corrupted frame received";
            break;
        case IntercomErrorTransmit:
            message = "Other side has died";
            break;
        default:
            message = "Unknown error";
            break;
    }
    intercom_publish_sync_state_change(intercom, false);
    intercom_unrecoverable_error(intercom, message);
}

// --- Sync --------------------------------------------------------------------------------------

void intercom_gpio_irq_callback(void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    // One-shot: the next successful sync arms it again.
    kiro_hal_gpio_remove_int_callback(&gpio_u5_irq);
    kiro_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventSyncRequested);
}

// The caller holds the transmit permit: no frame can start while the sync bytes are exchanged.
// Bounded whatever the other threads do: the handshake has its own time-outs and nothing here
// waits for the receive thread or for a receive callback.
bool intercom_sync_holding_permit(Intercom* intercom) {
    rx_pause_for_sync(intercom);

    const bool synced = intercom_sync_serial(intercom->serial);
    if (synced) {
        kiro_hal_gpio_add_int_callback(&gpio_u5_irq, GpioConditionFall, intercom_gpio_irq_callback,
                                       intercom);
        kiro_hal_serial_clear(intercom->serial, KiroHalSerialDirectionTxRx);
        intercom_publish_sync_state_change(intercom, true);
        intercom->is_initial_sync_done = true;
        kiro_delay_ms(kSyncSettleMs);
        semaphore_give(intercom->tx_semaphore);
    } else if (intercom->is_initial_sync_done) {
        intercom_error_handler(IntercomErrorSync, intercom);
    }

    rx_resume_after_sync(intercom);
    return synced;
}

bool intercom_try_sync(Intercom* intercom) {
    // The permit exists only once the link has been in sync; it must be free then.
    const bool taken = semaphore_take(intercom->tx_semaphore, 0);
    kiro_check(taken == intercom->is_initial_sync_done);
    return intercom_sync_holding_permit(intercom);
}

void intercom_on_sync_requested(Intercom* intercom) {
    if (!semaphore_take(intercom->tx_semaphore, 0)) {
        intercom->is_sync_deferred = true;  // a frame is being filled or sent
        return;
    }
    intercom_sync_holding_permit(intercom);
}

// --- Service thread ----------------------------------------------------------------------------

void intercom_on_frame_sent(Intercom* intercom) {
    kiro_event_loop_timer_stop(intercom->tx_timer);
    if (intercom->is_sync_deferred) {
        intercom->is_sync_deferred = false;
        intercom_sync_holding_permit(intercom);
        return;
    }
    semaphore_give(intercom->tx_semaphore);
}

void intercom_on_data_available(Intercom* intercom) {
    kiro_event_loop_timer_start(intercom->tx_timer, kTxTimeoutMs);
    kiro_hal_serial_dma_tx(intercom->serial, reinterpret_cast<const uint8_t*>(&intercom->tx_frame),
                           IntercomFrameSize);
}

void intercom_custom_event_callback(uint32_t events, void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    if ((events & IntercomCustomEventSyncRequested) != 0) {
        intercom_on_sync_requested(intercom);
    }
    if ((events & IntercomCustomEventFrameSent) != 0) {
        intercom_on_frame_sent(intercom);
    }
    if ((events & IntercomCustomEventDataAvailable) != 0) {
        intercom_on_data_available(intercom);
    }
}

void intercom_tx_timer_callback(void* context) {
    intercom_error_handler(IntercomErrorTransmit, context);
}

void intercom_serial_tx_callback(KiroHalSerialHandle* handle, KiroHalSerialTxEvent event,
                                 void* context) {
    (void)handle;
    if (event == KiroHalSerialTxEventComplete) {
        Intercom* intercom = static_cast<Intercom*>(context);
        kiro_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventFrameSent);
    }
}

// --- Receive thread ----------------------------------------------------------------------------

void intercom_serial_rx_callback(KiroHalSerialHandle* handle, KiroHalSerialRxEvent event,
                                 void* context) {
    (void)handle;
    if ((event & KiroHalSerialRxEventData) != 0) {
        Intercom* intercom = static_cast<Intercom*>(context);
        intercom->rx_frame_full.store(true);
        rx_thread_signal(intercom, IntercomThreadFlagFrameReceived);
    }
}

// A channel byte of 16 or more passes the check only if the host broke its side of the protocol
// or garbage matched the CRC by chance; either way the frame cannot be trusted, so it counts as
// a framing error rather than being dropped.
void intercom_rx_frame(Intercom* intercom) {
    const IntercomFrame* frame = &intercom->rx_frame;
    const uint8_t channel = frame->channel;
    if (intercom_frame_is_valid(frame) && channel < IntercomChannelMax) {
        const IntercomChannelData slot = intercom->channels[channel];
        if (slot.rx_callback != nullptr) {
            slot.rx_callback(frame->data, frame->data_size, slot.callback_context);
        }
    } else {
        intercom_error_handler(IntercomErrorFraming, intercom);
    }
    rx_resume_after_frame(intercom);
}

int32_t intercom_rx_thread(void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    for (;;) {
        const uint32_t flags = kiro_thread_flags_wait(IntercomThreadFlagFrameReceived,
                                                      KiroFlagWaitAny, KiroWaitForever);
        kiro_check((flags & KiroFlagError) == 0);
        if (intercom->rx_frame_full.load()) {
            intercom_rx_frame(intercom);
        }
    }
}

}  // namespace

// --- Public interface --------------------------------------------------------------------------

int32_t intercom_srv(void* arg) {
    (void)arg;
    Intercom* intercom = intercom_alloc();
    kiro_event_loop_run(intercom->event_loop);
    kiro_crash("Intercom event loop returned");
}

Intercom* intercom_alloc() {
    Intercom* intercom = new Intercom();
    intercom->rx_thread = kiro_thread_alloc_service("IntercomRxSrv", kRxThreadStackSize,
                                                    intercom_rx_thread, intercom);
    intercom->rx_lock = kiro_mutex_alloc(KiroMutexTypeNormal);
    // Reception is armed by the end of the first sync attempt.
    intercom->rx_paused_for_sync = true;
    intercom->event_loop = kiro_event_loop_alloc();
    intercom->tx_semaphore = kiro_semaphore_alloc(1, 0);
    intercom->tx_timer = kiro_event_loop_timer_alloc(
        intercom->event_loop, intercom_tx_timer_callback, KiroEventLoopTimerTypeOnce, intercom);

    intercom->serial = kiro_hal_serial_control_acquire(KiroHalSerialIdUsart0);
    kiro_check(intercom->serial != nullptr);
    intercom->pubsub = kiro_pubsub_alloc();
    intercom_error_handling_enable(intercom);
    kiro_event_loop_set_custom_event_callback(intercom->event_loop, intercom_custom_event_callback,
                                              intercom);

    kiro_hal_serial_init(intercom->serial, kBaudRate);
    kiro_hal_serial_set_hw_flow_control(intercom->serial, KiroHalSerialHwFlowControlRtsCts);
    kiro_hal_serial_set_callback(intercom->serial, intercom_serial_tx_callback,
                                 intercom_serial_rx_callback, intercom);

    kiro_thread_start(intercom->rx_thread);
    kiro_record_create(kRecordName, intercom);

    for (;;) {
        intercom_sync_request(&gpio_u5_irq);
        if (intercom_try_sync(intercom)) {
            return intercom;
        }
        kiro_log_print_format(KiroLogLevelError, kTag, "Initial sync failed, retrying in %ld ms",
                              static_cast<long>(kInitialSyncRetryMs));
        kiro_delay_ms(kInitialSyncRetryMs);
    }
}

size_t intercom_tx(Intercom* instance, IntercomChannel channel, const void* data, size_t data_size,
                   uint32_t timeout) {
    kiro_check(instance != nullptr);
    kiro_check(data != nullptr);
    kiro_check(data_size > 0);
    kiro_check(channel < IntercomChannelMax);
    kiro_check(!kiro_kernel_is_irq_or_masked());
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const uint32_t start = kiro_get_tick();
    const uint32_t timeout_ticks =
        timeout == KiroWaitForever ? KiroWaitForever : kiro_ms_to_ticks(timeout);
    uint32_t wait = timeout_ticks;
    size_t sent = 0;
    for (;;) {
        if (!semaphore_take(instance->tx_semaphore, wait)) {
            return sent;
        }
        IntercomFrame* frame = &instance->tx_frame;
        const size_t chunk = std::min(data_size - sent, IntercomFrameDataSize);
        std::memcpy(frame->data, bytes + sent, chunk);
        frame->data_size = static_cast<uint16_t>(chunk);
        frame->channel = channel;
        frame->check = intercom_frame_get_checksum(frame);
        kiro_event_loop_set_custom_event(instance->event_loop, IntercomCustomEventDataAvailable);
        sent += chunk;
        if (sent == data_size) {
            return sent;
        }
        if (timeout_ticks != KiroWaitForever) {
            const uint32_t elapsed = kiro_get_tick() - start;
            if (elapsed >= timeout_ticks) {
                return sent;
            }
            wait = timeout_ticks - elapsed;
        }
    }
}

void intercom_set_rx_callback(Intercom* instance, IntercomChannel channel,
                              IntercomRxCallback callback, void* context) {
    kiro_check(instance != nullptr);
    kiro_check(channel < IntercomChannelMax);
    instance->channels[channel].rx_callback = callback;
    instance->channels[channel].callback_context = context;
}

KiroPubSub* intercom_get_pubsub(Intercom* instance) {
    kiro_check(instance != nullptr);
    return instance->pubsub;
}

bool intercom_is_in_sync(Intercom* instance) {
    kiro_check(instance != nullptr);
    return instance->is_in_sync.load();
}

void intercom_error_handling_enable(Intercom* instance) {
    kiro_check(instance != nullptr);
    instance->error_handling_disabled.store(false);
}

void intercom_error_handling_disable(Intercom* instance) {
    kiro_check(instance != nullptr);
    instance->error_handling_disabled.store(true);
}

uint16_t intercom_frame_get_checksum(const IntercomFrame* frame) {
    kiro_check(frame != nullptr);
    const uint16_t data_size = frame->data_size;
    kiro_check(data_size <= IntercomFrameDataSize);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(frame);
    const size_t size = kFrameHeaderSize + data_size;
    // Byte-wise, without a table: for the polynomial x^16 + x^2 + x + 1 the byte shifted out
    // folds back in as a ^ (a << 1) ^ (a << 2).
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint32_t a = bytes[i] ^ (crc >> 8);
        crc = ((crc << 8) ^ a ^ (a << 1) ^ (a << 2)) & 0xFFFF;
    }
    return static_cast<uint16_t>(crc);
}

bool intercom_frame_is_valid(const IntercomFrame* frame) {
    kiro_check(frame != nullptr);
    const uint16_t data_size = frame->data_size;
    const uint16_t check = frame->check;
    return data_size <= IntercomFrameDataSize && check == intercom_frame_get_checksum(frame);
}
