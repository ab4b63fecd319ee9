#pragma once
// Interrupt-safe critical section, usable from threads, interrupts and before the scheduler.
#include <cstdint>

typedef struct {
    uint32_t isrm;
    bool from_isr;
    bool kernel_running;
} __KiroCriticalInfo;

__KiroCriticalInfo __kiro_critical_enter();
void __kiro_critical_exit(__KiroCriticalInfo info);
