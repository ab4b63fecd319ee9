#pragma once
// Runs a scenario of kernel tasks on the simulated core in virtual time:
//
//   SimRunResult result = k40test::run_scenario([&] {
//       k40test::spawn("producer", 2, [&] { ... });
//       k40test::spawn("consumer", 1, [&] { ...; k40test::end_scenario(); });
//   });
//   EXPECT_EQ(result, SimRunResult::Returned);
//
// The setup function runs in the boot context; the scheduler starts after it returns. The
// scenario ends when a task calls end_scenario(); the kernel is then reset, so one test may run
// several scenarios. A scenario that ends any other way (quiescence, halt, stop) is cleaned up
// as well and reports that result. The kernel hooks are the caller's (link
// k40_rtos_default_hooks or the runtime).
#include <cstdint>
#include <functional>

#include "FreeRTOS.h"
#include "sim/cpu.h"
#include "task.h"

namespace k40test {

SimRunResult run_scenario(const std::function<void()>& setup);

// What every run on the core goes through, scenarios and the rungs above alike: `boot(arg)` in
// the boot context on the simulated core, in virtual time unless the caller set real time; then the
// kernel and the tasks of spawn() are reset, so the next run starts as from power-on.
SimRunResult run_on_core(void (*boot)(void*), void* arg);

// Creates a task running `body`; the task deletes itself when the body returns.
TaskHandle_t spawn(const char* name, UBaseType_t priority, std::function<void()> body,
                   uint32_t stack_words = 1024);

// Ends the scenario from a task: the scheduler stops and run_scenario returns.
[[noreturn]] void end_scenario();

// Installs `handler` for external interrupt `irq` at NVIC `priority` and enables it; pend it
// with sim_nvic_set_pending(SimExceptionIrq0 + irq).
void install_irq(uint32_t irq, uint8_t priority, SimHandler handler);

}  // namespace k40test
