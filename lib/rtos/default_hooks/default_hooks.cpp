// Kernel hooks for programs without the runtime (kernel tests, benchmarks, the first demo):
// the host heap, static memory for the idle and timer tasks, and an assertion that aborts.
#include <cstdio>
#include <cstdlib>

#include "FreeRTOS.h"

namespace {

constexpr uint32_t kKernelTaskStackWords = 512;

StaticTask_t idle_task_tcb;
StackType_t idle_task_stack[kKernelTaskStackWords];
StaticTask_t timer_task_tcb;
StackType_t timer_task_stack[kKernelTaskStackWords];

}  // namespace

void* pvPortMalloc(size_t xSize) {
    return std::malloc(xSize);
}

void vPortFree(void* pv) {
    std::free(pv);
}

void vApplicationGetIdleTaskMemory(StaticTask_t** ppxIdleTaskTCBBuffer,
                                   StackType_t** ppxIdleTaskStackBuffer,
                                   uint32_t* pulIdleTaskStackSize) {
    *ppxIdleTaskTCBBuffer = &idle_task_tcb;
    *ppxIdleTaskStackBuffer = idle_task_stack;
    *pulIdleTaskStackSize = kKernelTaskStackWords;
}

void vApplicationGetTimerTaskMemory(StaticTask_t** ppxTimerTaskTCBBuffer,
                                    StackType_t** ppxTimerTaskStackBuffer,
                                    uint32_t* pulTimerTaskStackSize) {
    *ppxTimerTaskTCBBuffer = &timer_task_tcb;
    *ppxTimerTaskStackBuffer = timer_task_stack;
    *pulTimerTaskStackSize = kKernelTaskStackWords;
}

void vApplicationKernelAssert(const char* message) {
    std::fprintf(stderr, "FreeRTOS Assert: %s\n", message);
    std::abort();
}
