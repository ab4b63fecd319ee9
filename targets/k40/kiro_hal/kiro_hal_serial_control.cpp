/*
 * Serializes ownership of the three serial ports through one high-priority thread that runs every
 * request. Public calls package a request with a fresh event flag, put it on the queue and wait
 * until the thread sets the flag, so handlers may write results into the caller's stack. The
 * thread also moves the log output: the configured log port logs while nobody has acquired it, an
 * acquire takes it away from logging and a release gives it back. Before any log port is chosen,
 * boot log lines are kept in a fixed buffer; a crash report sent during that time opens the crash
 * log port itself and sends the kept lines ahead of the report.
 */
#include "kiro_hal/kiro_hal_serial_control.h"

#include "kiro/core/check.h"
#include "kiro/core/event_flag.h"
#include "kiro/core/kernel.h"
#include "kiro/core/log.h"
#include "kiro/core/message_queue.h"
#include "kiro/core/thread.h"

namespace {

// At most 8 requests wait in the queue; further callers block in call until there is room.
constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kStackSize = 512;
constexpr uint32_t kBaudMin = 9600;
constexpr uint32_t kLogBaudMax = 4'000'000;
// The bit a handler sets once it has finished a request; the caller waits on exactly this bit.
constexpr uint32_t kDoneFlag = 1u << 1;

typedef enum : uint8_t {
    KiroHalSerialControlMessageTypeStop = 0,
    KiroHalSerialControlMessageTypeAcquire = 1,
    KiroHalSerialControlMessageTypeRelease = 2,
    KiroHalSerialControlMessageTypeIsBusy = 3,
    KiroHalSerialControlMessageTypeLogging = 4,
    KiroHalSerialControlMessageTypeCount,
} KiroHalSerialControlMessageType;

// 16 bytes on the chip, where pointers are 4 bytes.
typedef struct {
    KiroHalSerialControlMessageType type;
    // Allocated for each request; null means nobody waits, and the thread then skips setting a
    // flag.
    KiroEventFlag* api_lock;
    // Both point at data in the caller's frame, valid because call waits until the handler is
    // done.
    void* input;
    void* output;
} KiroHalSerialControlMessage;

typedef struct {
    KiroHalSerialId id;
    uint32_t baud_rate;
} KiroHalSerialControlMessageInputLogging;

typedef struct {
    KiroHalSerialHandle handles[KiroHalSerialIdMax];
    KiroMessageQueue* queue;
    KiroThread* thread;
    // KiroHalSerialIdMax means no log port is configured.
    KiroHalSerialId log_config_serial_id;
    uint32_t log_config_serial_baud_rate;
    KiroLogHandler log_handler;
    // The handle logging currently writes to, or null while logging is off.
    KiroHalSerialHandle* log_serial;
} KiroHalSerialControl;

// Null until kiro_hal_serial_control_init and again after kiro_hal_serial_control_reset; the crash
// path checks it.
KiroHalSerialControl* serial_control;

// Where the start-up puts the log; a crash before it has done so reports there.
constexpr KiroHalSerialId kCrashLogSerialId = KiroHalSerialIdUlpuart;
constexpr uint32_t kCrashLogBaudRate = 230400;

// The boot's log lines, held until the first log port is chosen.
struct EarlyLog {
    // Lines beyond 4096 bytes are dropped.
    uint8_t bytes[4096];
    size_t size;
    bool kept;
    KiroHalSerialHandle* crash_port;  // set once a crash has opened the log port itself
};
EarlyLog early_log;
// The crash's own handle while serial control does not exist yet.
KiroHalSerialHandle crash_handle = {kCrashLogSerialId, false};

// A crash before any log port was chosen must not leave its report in this buffer, where only
// a debugger finds it: the crash path brings the start-up's log port up itself (interrupts are
// off for good, nobody else touches the port again) and sends the kept lines, then the report
// follows them. A port that an owner holds already is left alone and the bytes stay kept.
bool open_crash_log_port() {
    // Once opened, the port stays in use for the rest of the crash.
    if (early_log.crash_port != nullptr) {
        return true;
    }
    KiroHalSerialHandle* port = &crash_handle;
    if (serial_control != nullptr) {
        port = &serial_control->handles[kCrashLogSerialId];
        if (port->in_use) {
            return false;
        }
    }
    // Initialises the port without marking it in use.
    kiro_hal_serial_init(port, kCrashLogBaudRate);
    early_log.crash_port = port;
    if (early_log.size > 0) {
        kiro_hal_serial_tx(port, early_log.bytes, early_log.size, KiroWaitForever);
    }
    return true;
}

void keep_early_bytes(const uint8_t* data, size_t size, void*) {
    // A crash report goes straight to the port once it can be opened; if an owner holds it, the
    // report is buffered like any boot line.
    if (kiro_log_is_crash_report() && open_crash_log_port()) {
        if (size > 0) {
            kiro_hal_serial_tx(early_log.crash_port, data, size, KiroWaitForever);
        }
        return;
    }
    const size_t room = sizeof early_log.bytes - early_log.size;
    // Bytes that do not fit are dropped: with 4000 kept and 200 arriving, room is 96, so 96 are
    // stored and size becomes 4096.
    const size_t taken = size < room ? size : room;
    for (size_t i = 0; i < taken; ++i)
        early_log.bytes[early_log.size + i] = data[i];
    early_log.size += taken;
}

// The first choice of a log port ends the keeping; the kept bytes go out first.
void release_early_log(KiroHalSerialHandle* port) {
    // Runs only once, because kept is cleared below.
    if (!early_log.kept) {
        return;
    }
    kiro_log_remove_handler({keep_early_bytes, nullptr});
    early_log.kept = false;
    // With a null port the kept lines are discarded.
    if (port != nullptr && early_log.size > 0) {
        kiro_hal_serial_tx(port, early_log.bytes, early_log.size, KiroWaitForever);
    }
    early_log.size = 0;
}

// The context is the log handle registered in kiro_hal_serial_control_log_set_handle.
void kiro_hal_serial_control_log_callback(const uint8_t* data, size_t size, void* context) {
    if (size > 0) {
        kiro_hal_serial_tx(static_cast<KiroHalSerialHandle*>(context), data, size, KiroWaitForever);
    }
}

void kiro_hal_serial_control_log_set_handle(KiroHalSerialHandle* handle) {
    KiroHalSerialControl& control = *serial_control;
    // The handler is removed before the port is closed, so no log write reaches a port that is
    // off.
    if (control.log_serial != nullptr) {
        kiro_log_remove_handler(control.log_handler);
        kiro_hal_serial_deinit(control.log_serial);
        control.log_serial = nullptr;
    }
    if (handle != nullptr) {
        control.log_serial = handle;
        // The port is opened before the kept lines are sent and before the handler is added, so
        // those lines come out ahead of new ones.
        kiro_hal_serial_init(handle, control.log_config_serial_baud_rate);
        release_early_log(handle);
        control.log_handler = {kiro_hal_serial_control_log_callback, handle};
        kiro_log_add_handler(control.log_handler);
    }
}

// Returning false ends the thread's loop once the queue is empty.
bool handle_stop(void*, void*) {
    return false;
}

bool handle_acquire(void* input, void* output) {
    KiroHalSerialHandle* handle = &serial_control->handles[*static_cast<KiroHalSerialId*>(input)];
    KiroHalSerialHandle** result = static_cast<KiroHalSerialHandle**>(output);
    // A port already in use yields null.
    if (handle->in_use) {
        *result = nullptr;
        return true;
    }
    // The log port is closed first; without that, the new owner's kiro_hal_serial_init would fail
    // its ownership check.
    if (handle == serial_control->log_serial) {
        kiro_hal_serial_control_log_set_handle(nullptr);
    }
    handle->in_use = true;
    *result = handle;
    return true;
}

bool handle_release(void* input, void*) {
    KiroHalSerialHandle* handle = static_cast<KiroHalSerialHandle*>(input);
    // Releasing a port that is not held fails here.
    kiro_check(handle->in_use);
    kiro_hal_serial_deinit(handle);
    handle->in_use = false;
    // If this port is the configured log port, logging resumes on it as soon as it is free.
    if (handle->id == serial_control->log_config_serial_id) {
        kiro_hal_serial_control_log_set_handle(handle);
    }
    return true;
}

bool handle_is_busy(void* input, void* output) {
    const KiroHalSerialId id = *static_cast<KiroHalSerialId*>(input);
    *static_cast<bool*>(output) = serial_control->handles[id].in_use;
    return true;
}

bool handle_logging(void* input, void*) {
    const auto* request = static_cast<KiroHalSerialControlMessageInputLogging*>(input);
    KiroHalSerialControl& control = *serial_control;
    // The configuration is stored even when the port is busy, so a later release of that port
    // starts logging there.
    control.log_config_serial_id = request->id;
    control.log_config_serial_baud_rate = request->baud_rate;
    if (request->id < KiroHalSerialIdMax && !control.handles[request->id].in_use) {
        kiro_hal_serial_control_log_set_handle(&control.handles[request->id]);
    } else {
        // KiroHalSerialIdMax or a busy port turns logging off and discards the kept boot lines.
        kiro_hal_serial_control_log_set_handle(nullptr);
        release_early_log(nullptr);
    }
    return true;
}

using Handler = bool (*)(void* input, void* output);
// Indexed by message type, so the order must follow the enum.
constexpr Handler kiro_hal_serial_control_handlers[KiroHalSerialControlMessageTypeCount] = {
    handle_stop, handle_acquire, handle_release, handle_is_busy, handle_logging,
};

int32_t serial_control_thread(void*) {
    bool running = true;
    // After Stop, requests already queued are still served before the thread returns.
    while (running || kiro_message_queue_get_count(serial_control->queue) > 0) {
        KiroHalSerialControlMessage message;
        kiro_check(kiro_message_queue_get(serial_control->queue, &message, KiroWaitForever) ==
                   KiroStatusOk);
        kiro_check(message.type < KiroHalSerialControlMessageTypeCount);
        if (!kiro_hal_serial_control_handlers[message.type](message.input, message.output)) {
            running = false;
        }
        // The flag is set only after the handler returns, so the caller's data is not reused too
        // early.
        if (message.api_lock != nullptr) {
            kiro_event_flag_set(message.api_lock, kDoneFlag);
        }
    }
    return 0;
}

// Hands one request to the control thread and waits until it is done.
void call(KiroHalSerialControlMessageType type, void* input, void* output) {
    kiro_check(serial_control != nullptr);
    // The flag is freed only after the wait, so the thread never sets a freed flag.
    KiroHalSerialControlMessage message = {type, kiro_event_flag_alloc(), input, output};
    kiro_check(kiro_message_queue_put(serial_control->queue, &message, KiroWaitForever) ==
               KiroStatusOk);
    kiro_event_flag_wait(message.api_lock, kDoneFlag, KiroFlagWaitAny, KiroWaitForever);
    kiro_event_flag_free(message.api_lock);
}

}  // namespace

// Drops the pointer to the control without stopping its thread, and restores the crash handle and
// the driver's port tables.
void kiro_hal_serial_control_reset() {
    serial_control = nullptr;
    crash_handle = {kCrashLogSerialId, false};
    kiro_hal_serial_reset();
}

void kiro_hal_serial_control_keep_early_log() {
    early_log.size = 0;
    early_log.crash_port = nullptr;
    // Lines are kept only if the handler was added; otherwise kept stays false and
    // release_early_log does nothing.
    early_log.kept = kiro_log_add_handler({keep_early_bytes, nullptr});
}

void kiro_hal_serial_control_init() {
    kiro_check(serial_control == nullptr);
    serial_control = new KiroHalSerialControl{};
    for (uint8_t id = 0; id < KiroHalSerialIdMax; ++id) {
        serial_control->handles[id].id = static_cast<KiroHalSerialId>(id);
    }
    // Logging starts off until kiro_hal_serial_control_set_logging_config names a port.
    serial_control->log_config_serial_id = KiroHalSerialIdMax;
    serial_control->queue =
        kiro_message_queue_alloc(kQueueLength, sizeof(KiroHalSerialControlMessage));
    serial_control->thread =
        kiro_thread_alloc_ex("SerialControlDriver", kStackSize, serial_control_thread, nullptr);
    // Highest priority, so a caller waiting in call gets its answer before lower threads run.
    kiro_thread_set_priority(serial_control->thread, KiroThreadPriorityHighest);
    kiro_thread_start(serial_control->thread);
}

// Returns null if the port is already held; the handle's port is not initialised, so the owner
// calls kiro_hal_serial_init.
KiroHalSerialHandle* kiro_hal_serial_control_acquire(KiroHalSerialId id) {
    kiro_check(serial_control != nullptr);
    kiro_check(id < KiroHalSerialIdMax);
    KiroHalSerialHandle* handle = nullptr;
    call(KiroHalSerialControlMessageTypeAcquire, &id, &handle);
    return handle;
}

// The thread closes the port, so the owner does not call kiro_hal_serial_deinit itself.
void kiro_hal_serial_control_release(KiroHalSerialHandle* handle) {
    kiro_check(handle != nullptr);
    call(KiroHalSerialControlMessageTypeRelease, handle, nullptr);
}

bool kiro_hal_serial_control_is_busy(KiroHalSerialId id) {
    kiro_check(id < KiroHalSerialIdMax);
    bool busy = false;
    call(KiroHalSerialControlMessageTypeIsBusy, &id, &busy);
    return busy;
}

void kiro_hal_serial_control_set_logging_config(KiroHalSerialId id, uint32_t baud_rate) {
    // Called before init, the configuration is dropped silently.
    if (serial_control == nullptr) {
        return;
    }
    // Unlike acquire, KiroHalSerialIdMax is accepted here and means logging off.
    kiro_check(id <= KiroHalSerialIdMax);
    kiro_check(baud_rate >= kBaudMin && baud_rate <= kLogBaudMax);
    // The driver's baud check needs a valid handle; for KiroHalSerialIdMax port 0 stands in, since
    // every port shares the range.
    KiroHalSerialHandle* any_port = &serial_control->handles[id < KiroHalSerialIdMax ? id : 0];
    kiro_check(kiro_hal_serial_is_baud_rate_supported(any_port, baud_rate));
    KiroHalSerialControlMessageInputLogging request = {id, baud_rate};
    call(KiroHalSerialControlMessageTypeLogging, &request, nullptr);
}
