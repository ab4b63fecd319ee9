/*
 * Tick conversions and the truth and status values of the kernel API; TickType_t and
 * configTICK_RATE_HZ must be defined wherever these macros expand.
 */
#pragma once
// Basic constants and helpers shared by every kernel header.

typedef void (*TaskFunction_t)(void* pvParameters);

// Multiplies in 64 bits before dividing, so large millisecond counts cannot overflow; at 1000 Hz,
// 250 ms gives 250 ticks.
#define pdMS_TO_TICKS(xTimeInMs) \
    ((TickType_t)(((uint64_t)(xTimeInMs) * (uint64_t)configTICK_RATE_HZ) / 1000U))
#define pdTICKS_TO_MS(xTicks) \
    ((TickType_t)(((uint64_t)(xTicks)*1000U) / (uint64_t)configTICK_RATE_HZ))

#define pdFALSE ((BaseType_t)0)
#define pdTRUE ((BaseType_t)1)
#define pdPASS (pdTRUE)
#define pdFAIL (pdFALSE)
#define errQUEUE_EMPTY ((BaseType_t)0)
#define errQUEUE_FULL ((BaseType_t)0)
#define errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY (-1)
