#pragma once
// Event flag groups of 24 usable bits (bits 24 to 31 belong to the kernel).
#include <cstdint>

#include "kiro/core/event_loop_link.h"
#include "kiro/core/kernel.h"

typedef struct KiroEventFlag KiroEventFlag;

KiroEventFlag* kiro_event_flag_alloc();
void kiro_event_flag_free(KiroEventFlag* instance);
// Returns the group's bits after the set (the given flags from an interrupt) or an error word.
uint32_t kiro_event_flag_set(KiroEventFlag* instance, uint32_t flags);
// Returns the group's bits before the clear, or an error word.
uint32_t kiro_event_flag_clear(KiroEventFlag* instance, uint32_t flags);
// options: KiroFlagWaitAny or KiroFlagWaitAll, optionally with KiroFlagNoClear.
uint32_t kiro_event_flag_wait(KiroEventFlag* instance, uint32_t flags, uint32_t options,
                              uint32_t timeout);
