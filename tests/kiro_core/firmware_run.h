#pragma once
// Runs firmware code on the simulated core in virtual time, with the runtime initialised and
// every log byte captured.
#include <sim/cpu.h>

#include <cstdint>
#include <string>

// kiro_init, a capturing log handler, then body() in the boot context; the scheduler never starts.
SimRunResult run_before_scheduler(void (*body)());
// kiro_init, a capturing log handler, then body() in a task "Test" (priority 16) under the running
// scheduler; the run stops when body returns.
SimRunResult run_in_task(void (*body)());

// Everything the capturing handler received during the last run.
std::string captured_log();
size_t captured_log_size();  // usable from firmware code during the run

// Starts another task of the given priority (1024-word stack); at most four per run.
void start_task(const char* name, uint32_t priority, void (*body)());

// Makes chip interrupt `irq` pending with `handler` at NVIC priority `priority` and lets the core
// take it (when nothing masks it).
void raise_interrupt(uint32_t irq, SimHandler handler, uint8_t priority = 0x40);
