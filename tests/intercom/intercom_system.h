#pragma once
// System tests of the intercom link: the firmware's runtime, hardware layer and the intercom
// service as the start-up runs them, on the simulated chip in virtual time, with the host peer
// in-process on the virtual wire.
//
// The firmware side of a test is a thread "Test" that opens "intercom", records every frame of
// the test channel and every published IntercomEvent, then runs the test's body. The host side
// is the peer's link, set up before the run and driven by its own callbacks and timers. Both
// sides only record; the test checks the records after the run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "intercom/intercom.h"
#include "device_run.h"
#include "k40host/sim_peer.h"
#include "sim/cpu.h"

namespace intercom_test {

// No service uses it; the firmware side of the tests registers its callback there.
constexpr IntercomChannel kTestChannel = IntercomChannelDebug;
using k40test::kMs;

struct FirmwareFrame {
    uint32_t tick;
    std::vector<uint8_t> payload;
};

struct FirmwareEvent {
    uint32_t tick;
    IntercomEventType type;
    bool is_in_sync;           // for sync state events
    bool read_during_publish;  // intercom_is_in_sync() inside the subscriber
    std::string message;       // for errors
};

struct HostFrame {
    uint64_t at_ns;  // when its last byte arrived
    std::vector<uint8_t> payload;
};

struct LogLine {
    uint32_t tick;
    std::string text;
};

struct SystemOptions {
    uint64_t run_ms = 5000;
    // Runs in the thread "Test" once the record is open and the recorders are in place.
    void (*firmware_body)(Intercom* intercom) = nullptr;
    bool attach_host = true;
    bool register_test_channel = true;
};

class System {
public:
    System();

    k40host::SimPeer& peer() { return device_.peer(); }
    k40host::Link& host() { return device_.host(); }
    // Schedules `action` on the host side at `at_ms` of simulated time.
    void at(uint64_t at_ms, std::function<void()> action);
    // Records the host's frames of the test channel (call before run).
    void record_host_frames();

    SimRunResult run(const SystemOptions& options);
    // Boots the firmware exactly as the device does (its main, every service of the table), for
    // `run_ms`; log() then holds what left on the log port.
    SimRunResult run_whole_firmware(uint64_t run_ms);

    const std::vector<HostFrame>& host_frames() const { return host_frames_; }
    static const std::vector<FirmwareFrame>& firmware_frames();
    static const std::vector<FirmwareEvent>& firmware_events();
    static std::string log();
    // Log lines whose text contains `needle`.
    static std::vector<LogLine> log_lines(const std::string& needle);

private:
    k40test::Device device_;
    std::vector<HostFrame> host_frames_;
};

// For firmware bodies: the tick when the sync state first became true (0 before).
uint32_t first_sync_tick();
// Ends the run from either side.
void finish();

// A payload whose bytes tell their position and the call they belong to; fill_pattern is the
// same for firmware threads, which keep to static buffers.
std::vector<uint8_t> pattern(size_t size, uint8_t seed);
void fill_pattern(uint8_t* bytes, size_t size, uint8_t seed);

}  // namespace intercom_test
