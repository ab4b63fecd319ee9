// Memory of the kernel's own idle and timer tasks, handed over when the scheduler starts.
#include "FreeRTOS.h"
#include "task.h"
#include "kiro/core/memmgr.h"

// Both tasks live as long as the system, so they come from the never-freed pool.
constexpr size_t kKiroKernelTaskStackBytes = 2048;

static void kiro_kernel_task_memory(StaticTask_t** task, StackType_t** stack, uint32_t* depth) {
    *task = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack = static_cast<StackType_t*>(memmgr_alloc_from_pool(kKiroKernelTaskStackBytes));
    *depth = kKiroKernelTaskStackBytes / sizeof(StackType_t);
}

extern "C" void vApplicationGetIdleTaskMemory(StaticTask_t** task, StackType_t** stack,
                                              uint32_t* depth) {
    kiro_kernel_task_memory(task, stack, depth);
}

extern "C" void vApplicationGetTimerTaskMemory(StaticTask_t** task, StackType_t** stack,
                                               uint32_t* depth) {
    kiro_kernel_task_memory(task, stack, depth);
}
