#pragma once
// Threads of the runtime: a kernel task with its own stack, name, application id, life-cycle
// state, thread flags and a per-thread standard output and input.
//
// Threads are created Stopped, configured, started; when the body returns the thread reports
// itself to the reaper (kiro_thread_scrub, run by the Init thread), which deletes the task and
// sets the state back to Stopped. A stopped thread may be started again or freed.
#include <cstddef>
#include <cstdint>

#include "kiro/core/kernel.h"

typedef enum : uint8_t {
    KiroThreadStateStopped = 0,
    KiroThreadStateStopping = 1,
    KiroThreadStateStarting = 2,
    KiroThreadStateRunning = 3,
} KiroThreadState;

// Any value up to KiroThreadPriorityIsr is a valid kernel priority; these are the named ones.
typedef enum : uint8_t {
    KiroThreadPriorityIdle = 0,
    KiroThreadPriorityInit = 4,
    KiroThreadPriorityLowest = 14,
    KiroThreadPriorityLow = 15,
    KiroThreadPriorityNormal = 16,
    KiroThreadPriorityHigh = 17,
    KiroThreadPriorityHighest = 18,
    KiroThreadPriorityIsr = 31,
} KiroThreadPriority;

typedef struct KiroThread KiroThread;

// The kernel task handle; for a thread of this module it is the address of its KiroThread.
typedef void* KiroThreadId;

typedef int32_t (*KiroThreadCallback)(void* context);
typedef void (*KiroThreadStateCallback)(KiroThread* thread, KiroThreadState state, void* context);
typedef bool (*KiroThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*KiroThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
// Returns the number of bytes read into `buffer` (at most `size`).
typedef size_t (*KiroThreadStdinReadCallback)(char* buffer, size_t size, uint32_t timeout,
                                              void* context);

// --- Creation and configuration (setters require a Stopped thread) ---------------------------
KiroThread* kiro_thread_alloc();
KiroThread* kiro_thread_alloc_ex(const char* name, uint32_t stack_size, KiroThreadCallback callback,
                                 void* context);
// A service thread lives for ever: its memory comes from the pool, it may not return, and it
// is never joined, freed or restarted.
KiroThread* kiro_thread_alloc_service(const char* name, uint32_t stack_size,
                                      KiroThreadCallback callback, void* context);
void kiro_thread_free(KiroThread* thread);

void kiro_thread_set_name(KiroThread* thread, const char* name);
void kiro_thread_set_appid(KiroThread* thread, const char* appid);
// Bytes, a multiple of 4 in 4..0x3FFFC.
void kiro_thread_set_stack_size(KiroThread* thread, size_t stack_size);
void kiro_thread_set_callback(KiroThread* thread, KiroThreadCallback callback);
void kiro_thread_set_context(KiroThread* thread, void* context);
void kiro_thread_set_priority(KiroThread* thread, KiroThreadPriority priority);
void kiro_thread_set_state_callback(KiroThread* thread, KiroThreadStateCallback callback);
void kiro_thread_set_state_context(KiroThread* thread, void* context);
// Allowed on a Stopped thread, or at any time on the calling thread itself.
void kiro_thread_set_signal_callback(KiroThread* thread, KiroThreadSignalCallback callback,
                                     void* context);
KiroThreadSignalCallback kiro_thread_get_signal_callback(const KiroThread* thread);

// --- Control and queries ----------------------------------------------------------------------
void kiro_thread_start(KiroThread* thread);
// Waits until the thread is Stopped again; always true.
bool kiro_thread_join(KiroThread* thread);
KiroThreadState kiro_thread_get_state(const KiroThread* thread);
// The body's result from its last run.
int32_t kiro_thread_get_return_code(const KiroThread* thread);
KiroThreadId kiro_thread_get_id(const KiroThread* thread);
KiroThreadId kiro_thread_get_current_id();
// Null for tasks not created by this module.
KiroThread* kiro_thread_get_current();
// "system" from an interrupt, for a null id or for a task without a KiroThread.
const char* kiro_thread_get_appid(KiroThreadId thread_id);
// Stack high-water mark in bytes; 0 from an interrupt or for a null id.
uint32_t kiro_thread_get_stack_space(KiroThreadId thread_id);
void kiro_thread_yield();
void kiro_thread_suspend(KiroThreadId thread_id);

// --- Thread flags (31 usable bits per thread) -------------------------------------------------
// Returns the thread's flags after the set, or KiroFlagErrorParameter.
uint32_t kiro_thread_flags_set(KiroThreadId thread_id, uint32_t flags);
// options: KiroFlagWaitAny or KiroFlagWaitAll, optionally with KiroFlagNoClear. Returns the
// flags seen, or KiroFlagErrorTimeout / KiroFlagErrorResource (timeout 0) / another error word.
uint32_t kiro_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

// --- Standard output and input of the calling thread ------------------------------------------
// Without a route, output goes to the log sinks. Output is line buffered.
void kiro_thread_set_stdout_callback(KiroThreadStdoutWriteCallback callback, void* context);
void kiro_thread_set_stdin_callback(KiroThreadStdinReadCallback callback, void* context);
size_t kiro_thread_stdout_write(const char* data, size_t size);
int32_t kiro_thread_stdout_flush();
size_t kiro_thread_stdin_read(char* buffer, size_t size, uint32_t timeout);
// Pushes bytes back in front of standard input; they are read before the route is asked.
void kiro_thread_stdin_unread(const char* data, size_t size);

// --- Runtime start ----------------------------------------------------------------------------
// Creates the reaper queue; before the scheduler starts.
void kiro_thread_init();
// The reaper loop: deletes the tasks of ended threads and marks them Stopped. Never returns.
[[noreturn]] void kiro_thread_scrub();
