/*
 * Records both sides of an intercom system test and hands the records back to the test once the
 * run is over. run() clears the file-level counters, points the shared options at the caller's and
 * starts the firmware thread "Test". That thread opens the "intercom" record, subscribes
 * record_event to its pubsub and may register record_frame on the test channel, all before the
 * test's body runs. firmware_frames() and firmware_events() copy the fixed arrays into static
 * vectors, while record_host_frames() makes the host link append its test-channel frames to
 * host_frames_. log() reads the port output after run_whole_firmware() and the captured log after
 * run(), and log_lines() splits that text at CRLF.
 */
#include "intercom_system.h"

#include <array>
#include <cstring>

#include "kiro/kiro.h"
#include "kiro/core/pubsub.h"
#include "kiro/core/record.h"
#include "sim/world.h"

namespace intercom_test {
namespace {

// Firmware-side records live in fixed arrays: they are written from firmware threads, which
// must not allocate from the host's heap, and read by the test after the run.
constexpr size_t kMaxFrames = 32;
constexpr size_t kMaxEvents = 64;

// One received test-channel frame, copied byte for byte; only the first `size` bytes of payload
// are meaningful.
struct FrameRecord {
    uint32_t tick;
    size_t size;
    uint8_t payload[IntercomFrameDataSize];
};

// message keeps the event's pointer, not a copy of the text, and is set only for error events;
// firmware_events() turns the null of every other event into an empty string.
struct EventRecord {
    uint32_t tick;
    IntercomEventType type;
    bool is_in_sync;
    bool read_during_publish;
    const char* message;
};

// Each count is the number of valid leading entries of its array; run() sets both counts to 0
// before the firmware starts.
std::array<FrameRecord, kMaxFrames> frame_records;
size_t frame_count;
std::array<EventRecord, kMaxEvents> event_records;
size_t event_count;
// 0 means no sync has been seen yet; record_event sets it once, at the first event that reports
// the link in sync.
uint32_t sync_tick;

// Points at the SystemOptions passed to the current run(), so that test_thread can read them from
// the firmware thread.
const SystemOptions* options;
// Chooses the source of log(): false after run(), true after run_whole_firmware().
bool log_from_port;

void record_frame(const uint8_t* data, size_t size, void*) {
    // Once 32 frames are recorded, later frames are dropped without trace, so a test never sees
    // more than kMaxFrames.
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
    // This check comes before the capacity check, so the first sync tick is still noted after the
    // event array is full; because sync_tick stays nonzero afterwards, later syncs leave it alone.
    if (event->type == IntercomEventTypeSyncStateChanged && event->is_in_sync && sync_tick == 0) {
        sync_tick = kiro_get_tick();
    }
    if (event_count == kMaxEvents) {
        return;
    }
    EventRecord& record = event_records[event_count++];
    record.tick = kiro_get_tick();
    record.type = event->type;
    // False for every event that is not a sync state change, so the field only carries meaning for
    // those events.
    record.is_in_sync = event->type == IntercomEventTypeSyncStateChanged && event->is_in_sync;
    // Asks the service, through the Intercom handed over as subscription context, what it reports
    // while the event is still being published.
    record.read_during_publish = intercom_is_in_sync(static_cast<Intercom*>(context));
    record.message = event->type == IntercomEventTypeError ? event->message : nullptr;
}

void test_thread() {
    // The subscription and the channel callback are set up before the body runs, so that nothing
    // the body causes is published before a recorder is listening.
    Intercom* intercom = static_cast<Intercom*>(kiro_record_open("intercom"));
    kiro_pubsub_subscribe(intercom_get_pubsub(intercom), record_event, intercom);
    if (options->register_test_channel) {
        intercom_set_rx_callback(intercom, kTestChannel, record_frame, nullptr);
    }
    if (options->firmware_body != nullptr) {
        options->firmware_body(intercom);
    }
}

// The number a line starts with.
uint32_t line_tick(const std::string& line) {
    // strtoul reads decimal digits up to the first non-digit; a line that does not start with a
    // digit gives 0.
    return static_cast<uint32_t>(std::strtoul(line.c_str(), nullptr, 10));
}

}  // namespace

System::System() : device_({"IntercomSrv"}) {
    device_.log_on_port();
}

void System::at(uint64_t at_ms, std::function<void()> action) {
    device_.at(at_ms, std::move(action));
}

void System::record_host_frames() {
    // The lambda captures this, so the System must outlive the run; each frame is stamped with the
    // simulated clock in nanoseconds when the handler sees it.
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
    // A normal-priority thread named "Test" with a 4096 stack, registered before device_.run()
    // starts the firmware.
    device_.in_firmware(test_thread, KiroThreadPriorityNormal, "Test", 4096);
    return device_.run(run_options.run_ms, run_options.attach_host);
}

SimRunResult System::run_whole_firmware(uint64_t run_ms) {
    // Neither the counters nor the test thread are touched here; only the log source changes.
    log_from_port = true;
    return device_.run_whole_firmware(run_ms);
}

const std::vector<FirmwareFrame>& System::firmware_frames() {
    // A single static vector is reused, so the returned reference stays valid, but each call
    // replaces the contents that an earlier caller saw.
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
    return log_from_port ? k40test::log_port_output() : k40test::captured_log();
}

std::vector<LogLine> System::log_lines(const std::string& needle) {
    std::vector<LogLine> lines;
    const std::string text = log();
    size_t start = 0;
    while (start < text.size()) {
        // A last piece without a trailing CRLF still counts as a line. For "12 ok\r\n" the loop
        // yields the single line "12 ok", sets start to 7, which equals the size, and stops.
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        if (line.find(needle) != std::string::npos) {
            lines.push_back({line_tick(line), line});
        }
        // Skips the two-byte separator; after the final piece start passes the size and the loop
        // ends.
        start = end + 2;
    }
    return lines;
}

uint32_t first_sync_tick() {
    return sync_tick;
}

void finish() {
    // Stops the simulated core with code 0, which is how a run ends as Stopped.
    sim_cpu_stop(0);
}

void fill_pattern(uint8_t* bytes, size_t size, uint8_t seed) {
    for (size_t i = 0; i < size; ++i) {
        // The sum is truncated to 8 bits, and i >> 8 shifts each 256-byte block by one more. For
        // seed 3 and i = 300 the sum is 3 + 2100 + 1 = 2104, which stores 56.
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    }
}

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    fill_pattern(bytes.data(), size, seed);
    return bytes;
}

}  // namespace intercom_test
