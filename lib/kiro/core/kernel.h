/*
 * Failures are reported as negative KiroStatus values. Each KiroFlagError value has the top bit
 * KiroFlagError set, so a call returning a uint32_t flag word can also carry an error.
 */
#pragma once
// Status codes, wait values, flag words and kernel queries shared by the whole runtime.
#include <cstdint>

typedef enum : int32_t {
    KiroStatusOk = 0,
    KiroStatusError = -1,
    KiroStatusErrorTimeout = -2,
    KiroStatusErrorResource = -3,
    KiroStatusErrorParameter = -4,
    KiroStatusErrorNoMemory = -5,
    KiroStatusErrorISR = -6,
    KiroStatusReserved = 0x7FFFFFFF,
} KiroStatus;

// kiro_event_loop_timer_get_wait_time returns this value when no timer is active.
constexpr uint32_t KiroWaitForever = 0xFFFFFFFFU;

constexpr uint32_t KiroFlagWaitAny = 0x00000000U;
constexpr uint32_t KiroFlagWaitAll = 0x00000001U;
constexpr uint32_t KiroFlagNoClear = 0x00000002U;
constexpr uint32_t KiroFlagError = 0x80000000U;
constexpr uint32_t KiroFlagErrorUnknown = 0xFFFFFFFFU;
constexpr uint32_t KiroFlagErrorTimeout = 0xFFFFFFFEU;
constexpr uint32_t KiroFlagErrorResource = 0xFFFFFFFDU;
constexpr uint32_t KiroFlagErrorParameter = 0xFFFFFFFCU;
constexpr uint32_t KiroFlagErrorISR = 0xFFFFFFFAU;

bool kiro_kernel_is_irq_or_masked();
bool kiro_kernel_is_running();
uint32_t kiro_kernel_get_tick_frequency();
uint32_t kiro_get_tick();
uint32_t kiro_ms_to_ticks(uint32_t ms);
void kiro_delay_tick(uint32_t ticks);
void kiro_delay_ms(uint32_t ms);
void kiro_delay_us(uint32_t us);

// Returns 1 when the scheduler was already suspended, 0 when it was running and is now suspended,
// and KiroStatusError otherwise; the result is meant for kiro_kernel_restore_lock.
int32_t kiro_kernel_lock();
int32_t kiro_kernel_restore_lock(int32_t lock);
