#pragma once
// Entry of the core runtime: bring it up, start the scheduler, become the reaper.
#include "kiro/core/check.h"
#include "kiro/core/critical.h"
#include "kiro/core/kernel.h"
#include "kiro/core/log.h"

// Before the scheduler, outside interrupts: the thread reaper queue, logging, the record registry.
void kiro_init();
// Starts the scheduler; returns only when it could not start or was stopped.
void kiro_run();
// Reaps finished threads in the calling thread for ever.
[[noreturn]] void kiro_background();
