#include "scenario.h"

#include <memory>
#include <utility>
#include <vector>

#include "sim/world.h"

namespace k40test {
namespace {

// Task bodies stay owned here: a task still blocked when the scenario ends never returns, and
// its fiber is dropped without unwinding. The list's room is made on the host before a run, so
// firmware code never grows it on a heap that a later run resets.
constexpr size_t kTaskBodiesRoom = 64;
std::vector<std::unique_ptr<std::function<void()>>> task_bodies;

void task_body(void* argument) {
    (*static_cast<std::function<void()>*>(argument))();
    vTaskDelete(nullptr);
}

void boot(void* argument) {
    (*static_cast<const std::function<void()>*>(argument))();
    vTaskStartScheduler();
}

}  // namespace

SimRunResult run_scenario(const std::function<void()>& setup) {
    return run_on_core(boot, const_cast<std::function<void()>*>(&setup));
}

SimRunResult run_on_core(void (*boot)(void*), void* arg) {
    // The clock is in virtual time unless the caller chose real time for this run (every run
    // ends with it back in virtual time).
    task_bodies.reserve(kTaskBodiesRoom);
    const SimRunResult result = sim_cpu_run(boot, arg);
    // After a run that ended under the kernel's feet (or before the scheduler started) this
    // drops what is left; after a regular end it finds nothing to do.
    vTaskResetState();
    task_bodies.clear();
    return result;
}

TaskHandle_t spawn(const char* name, UBaseType_t priority, std::function<void()> body,
                   uint32_t stack_words) {
    task_bodies.push_back(std::make_unique<std::function<void()>>(std::move(body)));
    TaskHandle_t task = nullptr;
    if (xTaskCreate(task_body, name, stack_words, task_bodies.back().get(), priority, &task) !=
        pdPASS) {
        return nullptr;
    }
    return task;
}

void end_scenario() {
    vTaskEndScheduler();
    __builtin_unreachable();
}

void install_irq(uint32_t irq, uint8_t priority, SimHandler handler) {
    sim_nvic_set_handler(SimExceptionIrq0 + irq, handler);
    sim_nvic_set_exception_priority(SimExceptionIrq0 + irq, priority);
    sim_nvic_enable_irq(irq);
}

}  // namespace k40test
