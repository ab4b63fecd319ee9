#include "intercom_system.h"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "FreeRTOS.h"
#include "firmware_applications_si917/applications.h"
#include "kiro/kiro.h"
#include "kiro_hal/kiro_hal.h"
#include "kiro_hal/kiro_hal_serial_control.h"
#include "kiro/core/pubsub.h"
#include "kiro/core/record.h"
#include "sim/devices/devices.h"
#include "sim/connections/log_port.h"
#include "sim/nwp/nwp.h"
#include "sim/world.h"
#include "firmware_applications_si917/svc_startup.h"
#include "task.h"
#include "kiro/core/thread.h"

int k40_firmware_main();

namespace intercom_test {
namespace {

// Firmware-side records live in fixed arrays: they are written from firmware threads, which
// must not allocate from the host's heap, and read by the test after the run.
constexpr size_t kMaxFrames = 32;
constexpr size_t kMaxEvents = 64;

struct FrameRecord {
    uint32_t tick;
    size_t size;
    uint8_t payload[IntercomFrameDataSize];
};

struct EventRecord {
    uint32_t tick;
    IntercomEventType type;
    bool is_in_sync;
    bool read_during_publish;
    const char* message;
};

std::array<FrameRecord, kMaxFrames> frame_records;
size_t frame_count;
std::array<EventRecord, kMaxEvents> event_records;
size_t event_count;
uint32_t sync_tick;

std::array<char, 512 * 1024> captured;
size_t captured_size;

const SystemOptions* options;

void capture(const uint8_t* data, size_t size, void*) {
    const size_t taken = std::min(size, captured.size() - captured_size);
    std::memcpy(captured.data() + captured_size, data, taken);
    captured_size += taken;
}

void record_frame(const uint8_t* data, size_t size, void*) {
    if (frame_count == kMaxFrames) {
        return;
    }
    FrameRecord& record = frame_records[frame_count++];
    record.tick = kiro_get_tick();
    record.size = size;
    std::memcpy(record.payload, data, size);
}

void record_event(const void* message, void* context) {
    const IntercomEvent* event = static_cast<const IntercomEvent*>(message);
    if (event->type == IntercomEventTypeSyncStateChanged && event->is_in_sync && sync_tick == 0) {
        sync_tick = kiro_get_tick();
    }
    if (event_count == kMaxEvents) {
        return;
    }
    EventRecord& record = event_records[event_count++];
    record.tick = kiro_get_tick();
    record.type = event->type;
    record.is_in_sync = event->type == IntercomEventTypeSyncStateChanged && event->is_in_sync;
    record.read_during_publish = intercom_is_in_sync(static_cast<Intercom*>(context));
    record.message = event->type == IntercomEventTypeError ? event->message : nullptr;
}

int32_t test_thread(void*) {
    Intercom* intercom = static_cast<Intercom*>(kiro_record_open("intercom"));
    kiro_pubsub_subscribe(intercom_get_pubsub(intercom), record_event, intercom);
    if (options->register_test_channel) {
        intercom_set_rx_callback(intercom, kTestChannel, record_frame, nullptr);
    }
    if (options->firmware_body != nullptr) {
        options->firmware_body(intercom);
    }
    return 0;
}

const ZarvoInternalApplication& intercom_row() {
    for (size_t i = 0; i < ZARVO_SERVICES_COUNT; ++i) {
        if (std::strcmp(ZARVO_SERVICES[i].name, "IntercomSrv") == 0) {
            return ZARVO_SERVICES[i];
        }
    }
    kiro_crash("No IntercomSrv in the service table");
}

// The Init thread as the firmware's start-up runs it, with only the service under test.
int32_t init_task(void*) {
    kiro_hal_init();
    kiro_hal_serial_control_set_logging_config(KiroHalSerialIdUlpuart, 230400);
    zarvo_start_services(&intercom_row(), 1, nullptr, 0);
    kiro_thread_start(kiro_thread_alloc_ex("Test", 4096, test_thread, nullptr));
    kiro_background();
}

void boot(void*) {
    kiro_init();
    kiro_log_add_handler({capture, nullptr});
    kiro_log_set_level(KiroLogLevelDebug);
    kiro_hal_init_early();
    kiro_thread_start(kiro_thread_alloc_ex("Init", 2048, init_task, nullptr));
    kiro_run();
}

void stop_run(void*) {
    sim_cpu_stop(0);
}

void boot_whole_firmware(void*) {
    k40_firmware_main();
}

// What leaves the log port of a whole-firmware run.
int log_port_fd = -1;
bool log_from_port;

std::string log_port_output() {
    std::string text;
    char buffer[4096];
    ssize_t got;
    lseek(log_port_fd, 0, SEEK_SET);
    while ((got = read(log_port_fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

// The number a line starts with.
uint32_t line_tick(const std::string& line) {
    return static_cast<uint32_t>(std::strtoul(line.c_str(), nullptr, 10));
}

}  // namespace

System::System() {
    sim_devices_reset();
    simnwp::nwp_reset();
    sim_clock_set_mode(SimClockMode::Virtual);
}

System::~System() {
    peer_.detach();
}

void System::at(uint64_t at_ms, std::function<void()> action) {
    peer_.scheduler().schedule_in(at_ms * kMs - sim_clock_now_ns(), std::move(action));
}

void System::record_host_frames() {
    host().set_channel_handler(kTestChannel, [this](std::span<const uint8_t> payload) {
        host_frames_.push_back({sim_clock_now_ns(), {payload.begin(), payload.end()}});
    });
}

SimRunResult System::run(const SystemOptions& run_options) {
    options = &run_options;
    log_from_port = false;
    frame_count = 0;
    event_count = 0;
    sync_tick = 0;
    captured_size = 0;
    if (run_options.attach_host) {
        peer_.attach();
    }
    sim_world_schedule_at(run_options.run_ms * kMs, stop_run, nullptr);
    const SimRunResult result = sim_cpu_run(boot, nullptr);
    vTaskResetState();
    return result;
}

SimRunResult System::run_whole_firmware(uint64_t run_ms) {
    if (log_port_fd < 0) {
        log_port_fd = memfd_create("log_port", MFD_CLOEXEC);
    }
    (void)!ftruncate(log_port_fd, 0);
    simdev::log_port_attach(log_port_fd);
    log_from_port = true;
    peer_.attach();
    sim_world_schedule_at(run_ms * kMs, stop_run, nullptr);
    const SimRunResult result = sim_cpu_run(boot_whole_firmware, nullptr);
    vTaskResetState();
    return result;
}

const std::vector<FirmwareFrame>& System::firmware_frames() {
    static std::vector<FirmwareFrame> frames;
    frames.clear();
    for (size_t i = 0; i < frame_count; ++i) {
        const FrameRecord& record = frame_records[i];
        frames.push_back({record.tick, {record.payload, record.payload + record.size}});
    }
    return frames;
}

const std::vector<FirmwareEvent>& System::firmware_events() {
    static std::vector<FirmwareEvent> events;
    events.clear();
    for (size_t i = 0; i < event_count; ++i) {
        const EventRecord& record = event_records[i];
        events.push_back({record.tick, record.type, record.is_in_sync, record.read_during_publish,
                          record.message != nullptr ? record.message : ""});
    }
    return events;
}

std::string System::log() {
    return log_from_port ? log_port_output() : std::string(captured.data(), captured_size);
}

std::vector<LogLine> System::log_lines(const std::string& needle) {
    std::vector<LogLine> lines;
    const std::string text = log();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        if (line.find(needle) != std::string::npos) {
            lines.push_back({line_tick(line), line});
        }
        start = end + 2;
    }
    return lines;
}

uint32_t first_sync_tick() {
    return sync_tick;
}

void finish() {
    sim_cpu_stop(0);
}

void fill_pattern(uint8_t* bytes, size_t size, uint8_t seed) {
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    }
}

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    fill_pattern(bytes.data(), size, seed);
    return bytes;
}

}  // namespace intercom_test

// Each run makes the runtime's objects afresh; the previous run's are not leaks.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:boot\nleak:init_task\nleak:intercom_alloc\nleak:test_thread\n";
}
