#pragma once
// Tagged, levelled log lines and raw text, handed to every registered sink (handler).
#include <cstddef>
#include <cstdint>

typedef enum : uint8_t {
    KiroLogLevelDefault = 0,
    KiroLogLevelNone = 1,
    KiroLogLevelError = 2,
    KiroLogLevelWarn = 3,
    KiroLogLevelInfo = 4,
    KiroLogLevelDebug = 5,
    KiroLogLevelTrace = 6,
} KiroLogLevel;

typedef struct {
    const char* str;
    KiroLogLevel level;
} KiroLogLevelDescription;

constexpr size_t KIRO_LOG_LEVEL_COUNT = 7;
extern const KiroLogLevelDescription KIRO_LOG_LEVEL_DESCRIPTIONS[KIRO_LOG_LEVEL_COUNT];

typedef void (*KiroLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

// Two handlers are the same when callback and context are both equal.
typedef struct {
    KiroLogHandlerCallback callback;
    void* context;
} KiroLogHandler;

// Level Info, a recursive mutex and no handlers; called once by kiro_init before the scheduler.
void kiro_log_init();

// False when the same handler is registered already. Newest handlers are called first.
bool kiro_log_add_handler(KiroLogHandler handler);
// Removes every registration equal to handler; false when there was none.
bool kiro_log_remove_handler(KiroLogHandler handler);

// Raw output, no header. Usable from interrupts: there the bytes are dropped while a thread holds
// the log mutex (except during a crash report, below).
void kiro_log_tx(const uint8_t* data, size_t size);
void kiro_log_puts(const char* data);
void kiro_log_putu32(uint32_t data);    // unsigned decimal
void kiro_log_puthex32(uint32_t data);  // lower-case hexadecimal, no prefix

// One line: "<tick> <colour>[<letter>][<tag>] <reset><message>\r\n", printed when level is at
// or below the global level.
void kiro_log_print_format(KiroLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The crash path calls this before its report, with interrupts off for good. A thread that holds
// the log mutex then never runs again, so its hold no longer drops output: the report reaches the
// handlers whoever was logging when the system went down. kiro_log_init ends the report.
void kiro_log_begin_crash_report();
// True from kiro_log_begin_crash_report on: handlers that hold bytes back let them go now.
bool kiro_log_is_crash_report();

void kiro_log_set_level(KiroLogLevel level);  // Default means Info
KiroLogLevel kiro_log_get_level();

bool kiro_log_level_to_string(KiroLogLevel level, const char** str);
bool kiro_log_level_from_string(const char* str, KiroLogLevel* level);  // exact, case-sensitive
