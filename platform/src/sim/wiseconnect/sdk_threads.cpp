// The SDK's own threads: "sli_wifi_command_engine" carries commands to the NWP and back,
// "si91x_async_rx_event" delivers what the NWP reports on its own (received frames, scan and
// module-state events) to the firmware's hook and callbacks. The NWP's interrupt wakes them.
#include <algorithm>
#include <cstring>

#include "kiro/core/mutex.h"
#include "kiro/core/semaphore.h"
#include "kiro/core/thread.h"
#include "platform/sl_wifi.h"
#include "register_access.h"
#include "sdk.h"
#include "sim/cpu.h"

// One buffer shape serves both frames and events. For a frame, the data starts with a system
// packet descriptor followed by the frame bytes, and length counts both. For an event, the record
// sits at the front and length is its size.
struct sl_wifi_buffer {
    uint32_t length;
    alignas(8) uint8_t data[sizeof(sl_wifi_system_packet_t) + simnwp::kFrameMax];
};

namespace wiseconnect {
namespace {

constexpr uint32_t kEngineStack = 1636;
constexpr KiroThreadPriority kEnginePriority = static_cast<KiroThreadPriority>(26);
constexpr uint32_t kRxStack = 1536;
constexpr KiroThreadPriority kRxPriority = static_cast<KiroThreadPriority>(27);
// Places priority 7 in the top implemented bits of the 8-bit priority field. With 3 implemented
// bits this gives 7 << 5 = 224.
constexpr uint8_t kIrqPriority = 7 << (8 - kSimNvicPriorityBits);
constexpr size_t kFrameMinimum = 60;  // receivers may read a short frame's padding

struct Callback {
    sl_wifi_callback_function_t function;
    void* arg;
};

// Holds the state shared by callers, the engine thread and the receive thread. A caller holds api,
// fills command and releases engine_go. The engine submits the command and waits on
// engine_response, which the interrupt releases, until a response is taken. Then it releases
// command_done. The caller then copies response out.
struct Sdk {
    bool started = false;
    KiroMutex* api = nullptr;  // one command at a time
    KiroSemaphore* engine_go = nullptr;
    KiroSemaphore* engine_response = nullptr;
    KiroSemaphore* command_done = nullptr;
    KiroSemaphore* rx_go = nullptr;
    KiroThread* engine_thread = nullptr;  // the SDK's threads run for good
    KiroThread* rx_thread = nullptr;
    simnwp::Command command;
    simnwp::Response response;
    sl_wifi_event_handler_t event_handler = nullptr;
    Callback callbacks[SL_WIFI_EVENT_GROUP_COUNT] = {};
};

// nwp_async_take writes frame bytes into rx_packet just past the descriptor, and deliver_frame
// hands on that same buffer. So each frame must be handled before the next take.
Sdk sdk;
sl_wifi_buffer rx_packet;
sl_wifi_buffer event_buffer;

// This is the NWP's interrupt handler. One status read can carry both reasons, and then it wakes
// both threads.
void nwp_interrupt() {
    const uint32_t reasons = simnwp::nwp_irq_take_status();
    if ((reasons & simnwp::kIrqResponse) != 0)
        kiro_semaphore_release(sdk.engine_response);
    if ((reasons & simnwp::kIrqAsync) != 0)
        kiro_semaphore_release(sdk.rx_go);
}

int32_t command_engine(void*) {
    for (;;) {
        kiro_semaphore_acquire(sdk.engine_go, KiroWaitForever);
        platform::register_write();
        simnwp::nwp_command_submit(sdk.command);
        // A wakeup does not promise a response is ready, so the engine keeps waiting until a take
        // succeeds. The read gives the model simulated time on each pass.
        do {
            kiro_semaphore_acquire(sdk.engine_response, KiroWaitForever);
            platform::register_read();
        } while (!simnwp::nwp_response_take(&sdk.response));
        kiro_semaphore_release(sdk.command_done);
    }
}

// The frame bytes are already in place after the descriptor, so only the descriptor and any
// padding are written here. For example, a 42-byte frame gets 18 zero bytes, and its length
// becomes the descriptor size plus 60.
void deliver_frame(uint16_t length) {
    sl_wifi_system_packet_t descriptor{};
    descriptor.length = length;
    std::memcpy(rx_packet.data, &descriptor, sizeof descriptor);
    uint8_t* const frame = rx_packet.data + sizeof descriptor;
    if (length < kFrameMinimum)
        std::memset(frame + length, 0, kFrameMinimum - length);
    rx_packet.length =
        static_cast<uint32_t>(sizeof descriptor) + std::max<uint32_t>(length, kFrameMinimum);
    sl_si91x_host_process_data_frame(SL_WIFI_CLIENT_INTERFACE, &rx_packet);
}

// Copies the record to the front of the shared event buffer. The static_assert keeps every record
// type inside that buffer at compile time. With no handler registered,
// sl_wifi_default_event_handler routes the event to the group callbacks.
template <typename Data>
void deliver_event(sl_wifi_event_t event, const Data& data) {
    static_assert(sizeof(Data) <= sizeof event_buffer.data);
    std::memcpy(event_buffer.data, &data, sizeof data);
    event_buffer.length = sizeof data;
    const sl_wifi_event_handler_t handler =
        sdk.event_handler != nullptr ? sdk.event_handler : sl_wifi_default_event_handler;
    handler(event, &event_buffer);
}

void dispatch(const simnwp::AsyncHeader& header) {
    switch (header.kind) {
        case simnwp::AsyncKind::Frame:
            return deliver_frame(header.frame_length);
        case simnwp::AsyncKind::ScanFinished:
            if (header.status != SL_STATUS_OK) {
                // A failed scan sends its status in place of a result, with the fail-indication
                // bit added to the event.
                return deliver_event(SL_WIFI_SCAN_RESULT_EVENT | SL_WIFI_EVENT_FAIL_INDICATION,
                                     header.status);
            }
            return deliver_event(SL_WIFI_SCAN_RESULT_EVENT,
                                 sl_wifi_scan_result_t{header.scan_count});
        case simnwp::AsyncKind::ModuleState:
            return deliver_event(SL_WIFI_STATS_MODULE_STATE_EVENT, header.state);
    }
}

// One release of rx_go may stand for several reports, so each wakeup drains every async item first
// and then the BLE events.
int32_t async_rx(void*) {
    simnwp::AsyncHeader header;
    for (;;) {
        kiro_semaphore_acquire(sdk.rx_go, KiroWaitForever);
        platform::register_read();
        while (simnwp::nwp_async_take(&header, rx_packet.data + sizeof(sl_wifi_system_packet_t))) {
            dispatch(header);
        }
        ble_dispatch_events();
    }
}

KiroThread* start_thread(const char* name, uint32_t stack, KiroThreadPriority priority,
                         KiroThreadCallback body) {
    KiroThread* thread = kiro_thread_alloc_ex(name, stack, body, nullptr);
    kiro_thread_set_priority(thread, priority);
    kiro_thread_start(thread);
    return thread;
}

// The objects of an earlier run (whose kernel is gone) are forgotten; the interrupt controller
// is cleared between runs, so an unset line means a new run.
void ensure_objects() {
    const uint32_t exception = SimExceptionIrq0 + simnwp::kNwpIrq;
    // An enabled NWP line means the objects of this run already exist, so a repeated sl_wifi_init
    // reuses them.
    if (sim_nvic_is_irq_enabled(simnwp::kNwpIrq))
        return;
    // Resetting also clears the started flag, the handler and the group callbacks left from the
    // earlier run.
    sdk = Sdk{};
    sdk.api = kiro_mutex_alloc(KiroMutexTypeNormal);
    sdk.engine_go = kiro_semaphore_alloc(1, 0);
    sdk.engine_response = kiro_semaphore_alloc(1, 0);
    sdk.command_done = kiro_semaphore_alloc(1, 0);
    sdk.rx_go = kiro_semaphore_alloc(1, 0);
    sdk.engine_thread =
        start_thread("sli_wifi_command_engine", kEngineStack, kEnginePriority, command_engine);
    sdk.rx_thread = start_thread("si91x_async_rx_event", kRxStack, kRxPriority, async_rx);
    // The handler and priority are set before the line is enabled, so no interrupt can arrive
    // without a handler.
    sim_nvic_set_handler(exception, nwp_interrupt);
    sim_nvic_set_exception_priority(exception, kIrqPriority);
    sim_nvic_enable_irq(simnwp::kNwpIrq);
}

}  // namespace

// The interrupt line must also be enabled, so a started flag left true by an earlier run does not
// count until this run has set things up.
bool sdk_started() {
    return sdk.started && sim_nvic_is_irq_enabled(simnwp::kNwpIrq);
}

// The boot command is let through before started is set, because sl_wifi_init uses it to start.
// The api mutex is needed because only one command and one response slot are shared.
sl_status_t sdk_command(const simnwp::Command& command, simnwp::Response* response) {
    if (command.kind != simnwp::CommandKind::Boot && !sdk_started()) {
        return SL_STATUS_NOT_INITIALIZED;
    }
    kiro_mutex_acquire(sdk.api, KiroWaitForever);
    sdk.command = command;
    kiro_semaphore_release(sdk.engine_go);
    kiro_semaphore_acquire(sdk.command_done, KiroWaitForever);
    *response = sdk.response;
    kiro_mutex_release(sdk.api);
    return response->status;
}

}  // namespace wiseconnect

using wiseconnect::sdk;

// Accepts only the 2.4 GHz band and refuses any device context. The event handler is stored only
// after a successful boot. A null handler sends events to the default handler.
sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration,
                         const sl_wifi_device_context_t* context,
                         sl_wifi_event_handler_t event_handler) {
    if (configuration == nullptr)
        return SL_STATUS_NULL_POINTER;
    if (context != nullptr || configuration->band != SL_WIFI_BAND_MODE_2_4GHZ) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    wiseconnect::ensure_objects();
    if (sdk.started)
        return SL_STATUS_ALREADY_INITIALIZED;
    simnwp::Command command;
    command.kind = simnwp::CommandKind::Boot;
    simnwp::Response response;
    const sl_status_t status = wiseconnect::sdk_command(command, &response);
    if (status == SL_STATUS_OK) {
        sdk.event_handler = event_handler;
        sdk.started = true;
    }
    return status;
}

// When the SDK is not started, sdk_command returns SL_STATUS_NOT_INITIALIZED and nothing is sent.
sl_status_t sl_wifi_deinit(void) {
    simnwp::Command command;
    command.kind = simnwp::CommandKind::Shutdown;
    simnwp::Response response;
    const sl_status_t status = wiseconnect::sdk_command(command, &response);
    if (status == SL_STATUS_OK)
        sdk.started = false;
    return status;
}

sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t event, sl_wifi_buffer_t* buffer) {
    // The group is the value from bit 16 up. The fail bit is cleared first, so a failed event maps
    // to the same group as a successful one.
    const uint64_t group = (event & ~uint64_t{SL_WIFI_EVENT_FAIL_INDICATION}) >> 16;
    if (buffer == nullptr || group >= SL_WIFI_EVENT_GROUP_COUNT)
        return SL_STATUS_INVALID_PARAMETER;
    const wiseconnect::Callback callback = sdk.callbacks[group];
    if (callback.function == nullptr)
        return SL_STATUS_OK;
    // The callback gets the payload from the front of the buffer and the buffer's length.
    return callback.function(event, buffer->data, buffer->length, callback.arg);
}

sl_status_t sl_wifi_set_callback(sl_wifi_event_group_t group, sl_wifi_callback_function_t function,
                                 void* arg) {
    if (group >= SL_WIFI_EVENT_GROUP_COUNT)
        return SL_STATUS_INVALID_PARAMETER;
    sdk.callbacks[group] = {function, arg};
    return SL_STATUS_OK;
}

// Returns the part of the data from offset onward and its length. For example, length 100 with
// offset 40 gives 60 bytes. An offset equal to length gives an empty part, and one past it gives
// null.
void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset,
                                    uint16_t* data_length) {
    if (buffer == nullptr || offset > buffer->length)
        return nullptr;
    if (data_length != nullptr)
        *data_length = static_cast<uint16_t>(buffer->length - offset);
    return buffer->data + offset;
}
