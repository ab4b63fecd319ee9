/*
 * Drives a simulated device and its host link through a test script in virtual time. Each script
 * call appends a step, a closure that returns true once its condition is met; advance() runs steps
 * in order until one returns false, and is called again from the output, disconnect and first-sync
 * callbacks and from timers that poll_in schedules on the peer's scheduler. When the last step
 * passes it stops the simulated CPU with kStopReturned, which run() takes as success. Code that
 * must run inside the firmware goes through the TestAgent thread: in_firmware pends a spare
 * interrupt whose handler releases a semaphore the agent waits on.
 */
#include "cli_system.h"

#include "FreeRTOS.h"
#include "kiro/core/semaphore.h"
#include "sim/cpu.h"
#include "sim/world.h"
#include "task.h"

namespace cli_system {
namespace {

using k40test::kMs;

// A chip interrupt line nothing else uses; its priority allows kernel calls.
constexpr uint32_t kAgentIrq = 95;
constexpr uint8_t kAgentIrqPriority = 0x28;

// Firmware-side state lives in fixed storage: firmware threads must not allocate host memory.
KiroSemaphore* g_agent_request;
// Set by the host-side step before the interrupt is pended, and read by the agent thread after it
// wakes.
void (*volatile g_agent_action)();
volatile bool g_agent_done;
volatile bool g_device_started;  // the services and start-up hooks have run

// Waits on the semaphore, runs the current action and sets g_agent_done, which the in_firmware
// step polls once a millisecond.
void agent_thread() {
    g_device_started = true;
    for (;;) {
        kiro_semaphore_acquire(g_agent_request, KiroWaitForever);
        g_agent_action();
        g_agent_done = true;
    }
}

// Only releases the semaphore, so the action runs in the agent's thread rather than in interrupt
// context.
void agent_irq() {
    kiro_semaphore_release(g_agent_request);
}

// Before the link can sync: a request may come before the agent runs.
void make_agent_request() {
    // A semaphore of count at most 1 starting at 0: a release that comes before the agent waits is
    // kept, not lost. The started flag is cleared for each new CliSystem.
    g_agent_request = kiro_semaphore_alloc(1, 0);
    g_device_started = false;
}

std::string as_text(std::span<const uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

CliSystem::CliSystem() : client_(device_.host()) {
    device_.log_on_port();
    device_.in_main(make_agent_request);
    device_.in_firmware(agent_thread, KiroThreadPriorityNormal, "TestAgent", 4096);
    // Records the payload of each valid frame on the command-line channel together with its
    // simulated time.
    device_.host().set_frame_observer([this](const k40host::ReceivedFrame& frame) {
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
    device_.host().set_sync_handler([this](bool in_sync) {
        // Steps are not run before the first sync; later resyncs do not call advance from here.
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
        device_.host().send(k40host::kCliChannel, bytes);
        return true;
    });
}

// Searches from the end of the previous match, so expectations must appear in order and one piece
// of output satisfies one expectation: two expect_output("a") calls need two a's.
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
        // The target is fixed when the step is first reached, one above the count then, so earlier
        // disconnects don't satisfy it; the state lives in a shared_ptr because the stored
        // closure's captures are const.
        if (*expected == 0)
            *expected = disconnects_ + 1;
        return disconnects_ >= *expected;
    });
}

void CliSystem::wait_ms(uint64_t ms) {
    auto due = std::make_shared<uint64_t>(0);
    steps_.push_back([this, ms, due] {
        // The deadline is set on first evaluation and one advance is scheduled for it: at 1.5 s,
        // wait_ms(300) passes at 1.8 s.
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
            // Cleared before the action is set and the interrupt pended, so the done flag of an
            // earlier action is not taken for this one.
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
        action(device_.host());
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
    device_.peer().scheduler().schedule_in(ms * kMs, [this] { advance(); });
}

void CliSystem::advance() {
    if (!started_)
        return;
    // Advances past every step that passes now; a false one leaves step_ on it until the next
    // call.
    while (step_ < steps_.size() && steps_[step_]())
        step_++;
    if (step_ == steps_.size())
        sim_cpu_stop(k40test::kStopReturned);
}

bool CliSystem::run(uint64_t limit_ms) {
    const SimRunResult result = device_.run(limit_ms);
    device_.peer().detach();
    // Success needs a stop with kStopReturned; a stop at the time limit is reported as the limit
    // reached.
    const bool done =
        result == SimRunResult::Stopped && sim_cpu_stop_code() == k40test::kStopReturned;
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
    return k40test::Device::log();
}

void advance_ticks(uint32_t ticks) {
    // With the scheduler suspended, FreeRTOS counts each xTaskIncrementTick as a pended tick and
    // applies them all in xTaskResumeAll, so no task switch happens inside the loop.
    vTaskSuspendAll();
    for (uint32_t i = 0; i < ticks; i++)
        xTaskIncrementTick();
    xTaskResumeAll();
}

}  // namespace cli_system
