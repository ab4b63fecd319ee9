#include "kiro/core/log.h"

#include <FreeRTOS.h>
#include <task.h>

#include <array>
#include <cstdarg>
#include <cstring>

#include "kiro/core/check.h"
#include "kiro/core/kernel.h"
#include "kiro/core/mutex.h"
#include "kiro/core/string.h"
#include "platform/cmsis_core.h"

const KiroLogLevelDescription KIRO_LOG_LEVEL_DESCRIPTIONS[KIRO_LOG_LEVEL_COUNT] = {
    {"default", KiroLogLevelDefault}, {"none", KiroLogLevelNone}, {"error", KiroLogLevelError},
    {"warn", KiroLogLevelWarn},       {"info", KiroLogLevelInfo}, {"debug", KiroLogLevelDebug},
    {"trace", KiroLogLevelTrace},
};

namespace {

struct LineStyle {
    const char* letter;
    const char* colour;
};

// Indexed by KiroLogLevel.
constexpr std::array<LineStyle, KIRO_LOG_LEVEL_COUNT> kLineStyles = {{
    {" ", "\033[0m"},
    {" ", "\033[0m"},
    {"E", "\033[0;31m"},
    {"W", "\033[0;33m"},
    {"I", "\033[0;32m"},
    {"D", "\033[0;34m"},
    {"T", "\033[0;35m"},
}};

struct KiroLogHandlerNode {
    KiroLogHandler handler;
    KiroLogHandlerNode* next;
};

// Plain data on purpose: the nodes live on the firmware heap and must never be released by a
// static destructor running on the host side at exit.
struct KiroLogParams {
    volatile KiroLogLevel log_level;
    KiroMutex* mutex;
    KiroLogHandlerNode* tx_handlers;  // newest first
    bool crash_report;
};

KiroLogParams kiro_log;

bool same_handler(const KiroLogHandler& a, const KiroLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

// Before the scheduler starts only main runs and the kernel has no task that could own a mutex,
// so the log is not locked then.
bool threads_started() {
    return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED;
}

void lock() {
    if (!threads_started())
        return;
    kiro_check(kiro_mutex_acquire(kiro_log.mutex, KiroWaitForever) == KiroStatusOk);
}

void unlock() {
    if (!threads_started())
        return;
    kiro_check(kiro_mutex_release(kiro_log.mutex) == KiroStatusOk);
}

// A line waits for the mutex only where waiting is possible; elsewhere a busy mutex drops it.
bool try_lock_for_line() {
    if (!threads_started())
        return true;
    const bool may_wait = kiro_kernel_is_running() && !kiro_kernel_is_irq_or_masked();
    return kiro_mutex_acquire(kiro_log.mutex, may_wait ? KiroWaitForever : 0) == KiroStatusOk;
}

void call_handlers(const uint8_t* data, size_t size) {
    for (KiroLogHandlerNode* node = kiro_log.tx_handlers; node != nullptr; node = node->next) {
        node->handler.callback(data, size, node->handler.context);
    }
}

// Interrupt or masked context cannot wait for the mutex. The handlers may still run when no
// thread is inside them, or when the thread that holds the mutex is the one that masked
// interrupts (it is re-entering its own log call, as the crash report does). During a crash
// report the holder never resumes, so nothing it was doing can be disturbed.
bool may_bypass_mutex() {
    const void* owner = kiro_mutex_get_owner(kiro_log.mutex);
    if (owner == nullptr || kiro_log.crash_report)
        return true;
    const bool in_thread_mode = __get_IPSR() == 0;
    return in_thread_mode && owner == xTaskGetCurrentTaskHandle();
}

}  // namespace

void kiro_log_init() {
    kiro_log.log_level = KiroLogLevelInfo;
    kiro_log.mutex = kiro_mutex_alloc(KiroMutexTypeRecursive);
    kiro_log.tx_handlers = nullptr;
    kiro_log.crash_report = false;
}

void kiro_log_begin_crash_report() {
    kiro_log.crash_report = true;
}

bool kiro_log_is_crash_report() {
    return kiro_log.crash_report;
}

bool kiro_log_add_handler(KiroLogHandler handler) {
    kiro_check(handler.callback != nullptr);
    lock();
    bool known = false;
    for (KiroLogHandlerNode* node = kiro_log.tx_handlers; node != nullptr; node = node->next) {
        known = known || same_handler(node->handler, handler);
    }
    if (!known)
        kiro_log.tx_handlers = new KiroLogHandlerNode{handler, kiro_log.tx_handlers};
    unlock();
    return !known;
}

bool kiro_log_remove_handler(KiroLogHandler handler) {
    lock();
    bool removed = false;
    KiroLogHandlerNode** link = &kiro_log.tx_handlers;
    while (*link != nullptr) {
        KiroLogHandlerNode* node = *link;
        if (same_handler(node->handler, handler)) {
            *link = node->next;
            delete node;
            removed = true;
        } else {
            link = &node->next;
        }
    }
    unlock();
    return removed;
}

void kiro_log_tx(const uint8_t* data, size_t size) {
    if (kiro_log.mutex == nullptr)
        return;  // not initialised: nobody can be listening
    if (kiro_kernel_is_irq_or_masked()) {
        if (may_bypass_mutex())
            call_handlers(data, size);
        return;
    }
    lock();
    call_handlers(data, size);
    unlock();
}

void kiro_log_puts(const char* data) {
    kiro_check(data != nullptr);
    kiro_log_tx(reinterpret_cast<const uint8_t*>(data), std::strlen(data));
}

void kiro_log_putu32(uint32_t data) {
    char text[11];
    char* start = text + sizeof(text) - 1;
    *start = '\0';
    do {
        *--start = static_cast<char>('0' + data % 10);
        data /= 10;
    } while (data != 0);
    kiro_log_puts(start);
}

void kiro_log_puthex32(uint32_t data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char text[9];
    char* start = text + sizeof(text) - 1;
    *start = '\0';
    do {
        *--start = kDigits[data & 0xF];
        data >>= 4;
    } while (data != 0);
    kiro_log_puts(start);
}

void kiro_log_print_format(KiroLogLevel level, const char* tag, const char* format, ...) {
    if (level > kiro_log.log_level || kiro_log.mutex == nullptr)
        return;
    if (!try_lock_for_line())
        return;

    const LineStyle& style = kLineStyles[level];
    KiroString* text = kiro_string_alloc();
    kiro_string_printf(text, "%lu %s[%s][%s] \033[0m", static_cast<unsigned long>(kiro_get_tick()),
                       style.colour, style.letter, tag);
    kiro_log_puts(kiro_string_get_cstr(text));

    va_list args;
    va_start(args, format);
    kiro_string_vprintf(text, format, args);
    va_end(args);
    kiro_log_tx(reinterpret_cast<const uint8_t*>(kiro_string_get_cstr(text)),
                kiro_string_size(text));
    kiro_string_free(text);

    kiro_log_puts("\r\n");
    unlock();
}

void kiro_log_set_level(KiroLogLevel level) {
    kiro_check(level <= KiroLogLevelTrace);
    kiro_log.log_level = level == KiroLogLevelDefault ? KiroLogLevelInfo : level;
}

KiroLogLevel kiro_log_get_level() {
    return kiro_log.log_level;
}

bool kiro_log_level_to_string(KiroLogLevel level, const char** str) {
    for (const auto& description : KIRO_LOG_LEVEL_DESCRIPTIONS) {
        if (description.level == level) {
            *str = description.str;
            return true;
        }
    }
    return false;
}

bool kiro_log_level_from_string(const char* str, KiroLogLevel* level) {
    for (const auto& description : KIRO_LOG_LEVEL_DESCRIPTIONS) {
        if (std::strcmp(description.str, str) == 0) {
            *level = description.level;
            return true;
        }
    }
    return false;
}
