#pragma once
// Interrupts of the application core: a registry of routines for the timer and encoder lines
// with time accounting, the core's exception set-up and the names of exceptions.
#include <cstdint>

typedef enum : uint8_t {
    KiroHalInterruptIdTimer0 = 0,  // chip interrupts 2 to 5
    KiroHalInterruptIdTimer1 = 1,
    KiroHalInterruptIdTimer2 = 2,
    KiroHalInterruptIdTimer3 = 3,
    KiroHalInterruptIdQEI = 4,  // chip interrupt 49
    KiroHalInterruptIdMax = 5,
} KiroHalInterruptId;

// The hardware preemption priority is 10 minus this value.
typedef enum : int8_t {
    KiroHalInterruptPriorityLowest = -3,
    KiroHalInterruptPriorityLower = -2,
    KiroHalInterruptPriorityLow = -1,
    KiroHalInterruptPriorityNormal = 0,
    KiroHalInterruptPriorityHigh = 1,
    KiroHalInterruptPriorityHigher = 2,
    KiroHalInterruptPriorityHighest = 3,
    KiroHalInterruptPriorityKamiSama = 6,
} KiroHalInterruptPriority;

typedef void (*KiroHalInterruptISR)(void* context);

typedef struct {
    KiroHalInterruptISR isr;
    void* context;
} KiroHalInterruptISRPair;

// No routine registered and no time counted, as after the chip's reset. Early start.
void kiro_hal_interrupt_reset();
// SVCall and PendSV priorities, fault exceptions on. Logs "Init OK".
void kiro_hal_interrupt_init();
// At priority Normal.
void kiro_hal_interrupt_set_isr(KiroHalInterruptId id, KiroHalInterruptISR isr, void* context);
// With a routine the slot must be empty (fatal check); a null routine disables the line and
// empties the slot.
void kiro_hal_interrupt_set_isr_ex(KiroHalInterruptId id, KiroHalInterruptPriority priority,
                                   KiroHalInterruptISR isr, void* context);
// Processor cycles spent in registered routines and the tick so far.
uint32_t kiro_hal_interrupt_get_time_in_isr_total();
// Adds the cycles since `start` to the total; interrupt context only.
void kiro_hal_interrupt_account_since(uint32_t start);

// Name of an exception (core exceptions 2 to 15, chip interrupt n at 16 + n), or null when the
// number has none.
const char* kiro_hal_interrupt_get_name(uint8_t exception_number);
