#include "cli_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "FreeRTOS.h"
#include "kiro/kiro.h"
#include "kiro_hal/kiro_hal.h"
#include "kiro_hal/kiro_hal_serial_control.h"
#include "kiro/core/semaphore.h"
#include "sim/cpu.h"
#include "sim/devices/devices.h"
#include "sim/connections/log_port.h"
#include "sim/world.h"
#include "firmware_applications_si917/svc_startup.h"
#include "task.h"
#include "kiro/core/thread.h"

namespace cli_system {
namespace {

constexpr uint64_t kMs = 1'000'000;
// A chip interrupt line nothing else uses; its priority allows kernel calls.
constexpr uint32_t kAgentIrq = 95;
constexpr uint8_t kAgentIrqPriority = 0x28;
constexpr int kStopScriptDone = 0;
constexpr int kStopLimit = 1;

// Firmware-side state lives in fixed storage: firmware threads must not allocate host memory.
std::array<char, 1024 * 1024> g_log;
size_t g_log_size;
KiroSemaphore* g_agent_request;
void (*volatile g_agent_action)();
volatile bool g_agent_done;
volatile bool g_device_started;  // the services and start-up hooks have run

void capture_log(const uint8_t* data, size_t size, void*) {
    const size_t taken = std::min(size, g_log.size() - g_log_size);
    std::memcpy(g_log.data() + g_log_size, data, taken);
    g_log_size += taken;
}

int32_t agent_thread(void*) {
    g_device_started = true;
    for (;;) {
        kiro_semaphore_acquire(g_agent_request, KiroWaitForever);
        g_agent_action();
        g_agent_done = true;
    }
}

void agent_irq() {
    kiro_semaphore_release(g_agent_request);
}

// The Init thread of the device, with the test agent started after the services and hooks.
int32_t init_task(void*) {
    kiro_hal_init();
    kiro_hal_serial_control_set_logging_config(KiroHalSerialIdUlpuart, 230400);
    zarvo_init_services();
    kiro_thread_start(kiro_thread_alloc_ex("TestAgent", 4096, agent_thread, nullptr));
    kiro_background();
}

void boot(void*) {
    kiro_init();
    kiro_log_add_handler({capture_log, nullptr});
    kiro_log_set_level(KiroLogLevelDebug);
    kiro_hal_init_early();
    // Before the link can sync: a request may come before the agent runs.
    g_agent_request = kiro_semaphore_alloc(1, 0);
    g_device_started = false;
    kiro_thread_start(kiro_thread_alloc_ex("Init", 2048, init_task, nullptr));
    kiro_run();
}

void stop_at_limit(void*) {
    sim_cpu_stop(kStopLimit);
}

std::string as_text(std::span<const uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

CliSystem::CliSystem() : client_(peer_.link()) {
    sim_devices_reset();
    sim_clock_set_mode(SimClockMode::Virtual);
    g_log_size = 0;
    peer_.link().set_frame_observer([this](const k40host::ReceivedFrame& frame) {
        if (frame.view.valid && frame.view.channel == k40host::kCliChannel) {
            messages_.push_back(
                {sim_clock_now_ns(), {frame.view.payload.begin(), frame.view.payload.end()}});
        }
    });
    client_.set_output_handler([this](std::span<const uint8_t> output) {
        output_ += as_text(output);
        advance();
    });
    client_.set_disconnect_handler([this] {
        disconnects_++;
        advance();
    });
    peer_.link().set_sync_handler([this](bool in_sync) {
        if (in_sync && !started_) {
            started_ = true;
            advance();
        }
    });
    // Scripts run against a device that has finished starting: until the start-up hooks have
    // run (the store's first open takes simulated flash time), the Init thread does not yet
    // do the background work that ending a thread waits for.
    wait_until([] { return g_device_started; });
}

CliSystem::~CliSystem() {
    peer_.detach();
}

void CliSystem::spawn() {
    steps_.push_back([this] {
        client_.spawn();
        return true;
    });
}

void CliSystem::disconnect() {
    steps_.push_back([this] {
        client_.disconnect();
        return true;
    });
}

void CliSystem::send(const std::string& keys) {
    steps_.push_back([this, keys] {
        client_.send_input(keys);
        return true;
    });
}

void CliSystem::send_frame(const std::vector<uint8_t>& bytes) {
    steps_.push_back([this, bytes] {
        peer_.link().send(k40host::kCliChannel, bytes);
        return true;
    });
}

void CliSystem::expect_output(const std::string& text) {
    steps_.push_back([this, text] {
        const size_t found = output_.find(text, output_mark_);
        if (found == std::string::npos)
            return false;
        output_mark_ = found + text.size();
        return true;
    });
}

void CliSystem::expect_disconnect() {
    auto expected = std::make_shared<size_t>(0);
    steps_.push_back([this, expected] {
        if (*expected == 0)
            *expected = disconnects_ + 1;
        return disconnects_ >= *expected;
    });
}

void CliSystem::wait_ms(uint64_t ms) {
    auto due = std::make_shared<uint64_t>(0);
    steps_.push_back([this, ms, due] {
        if (*due == 0) {
            *due = sim_clock_now_ns() + ms * kMs;
            poll_in(ms);
        }
        return sim_clock_now_ns() >= *due;
    });
}

void CliSystem::in_firmware(void (*action)()) {
    auto requested = std::make_shared<bool>(false);
    steps_.push_back([this, action, requested] {
        if (!*requested) {
            *requested = true;
            g_agent_done = false;
            g_agent_action = action;
            sim_nvic_set_handler(SimExceptionIrq0 + kAgentIrq, agent_irq);
            sim_nvic_set_exception_priority(SimExceptionIrq0 + kAgentIrq, kAgentIrqPriority);
            sim_nvic_enable_irq(kAgentIrq);
            sim_nvic_set_pending(SimExceptionIrq0 + kAgentIrq);
        }
        if (!g_agent_done)
            poll_in(1);
        return g_agent_done;
    });
}

void CliSystem::on_host(std::function<void(k40host::Link& link)> action) {
    steps_.push_back([this, action] {
        action(peer_.link());
        return true;
    });
}

void CliSystem::wait_until(std::function<bool()> condition) {
    steps_.push_back([this, condition] {
        if (condition())
            return true;
        poll_in(1);
        return false;
    });
}

void CliSystem::poll_in(uint64_t ms) {
    peer_.scheduler().schedule_in(ms * kMs, [this] { advance(); });
}

void CliSystem::advance() {
    if (!started_)
        return;
    while (step_ < steps_.size() && steps_[step_]())
        step_++;
    if (step_ == steps_.size())
        sim_cpu_stop(kStopScriptDone);
}

bool CliSystem::run(uint64_t limit_ms) {
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    simdev::log_port_attach(null_fd);
    peer_.attach();
    sim_world_schedule_at(limit_ms * kMs, stop_at_limit, nullptr);
    const SimRunResult result = sim_cpu_run(boot, nullptr);
    peer_.detach();
    close(null_fd);
    const bool done = result == SimRunResult::Stopped && sim_cpu_stop_code() == kStopScriptDone;
    run_result_ = done                              ? "script done"
                  : result == SimRunResult::Halted  ? "the firmware crashed"
                  : result == SimRunResult::Stopped ? "time limit reached"
                                                    : "the firmware went quiet";
    return done;
}

std::string CliSystem::report() const {
    return run_result_ + " after step " + std::to_string(step_) + " of " +
           std::to_string(steps_.size()) + "\n--- output ---\n" + output_ + "\n--- log ---\n" +
           log();
}

std::string CliSystem::log() {
    return std::string(g_log.data(), g_log_size);
}

void advance_ticks(uint32_t ticks) {
    vTaskSuspendAll();
    for (uint32_t i = 0; i < ticks; i++)
        xTaskIncrementTick();
    xTaskResumeAll();
}

}  // namespace cli_system
