#include "kiro/core/check.h"

#include <FreeRTOS.h>
#include <task.h>

#include "kiro_hal/kiro_hal_debug.h"
#include "kiro_hal/kiro_hal_interrupt.h"
#include "kiro/core/crash_entry.h"
#include "kiro/core/log.h"
#include "kiro/core/memmgr.h"
#include "platform/cmsis_core.h"
#include "platform/firmware_context.h"

volatile const char* __kiro_check_message;
volatile uint32_t __kiro_check_registers[13];

static_assert(KIRO_CRASH_EXIT_STATUS == PLATFORM_CRASH_EXIT_STATUS);

namespace {

constexpr uint32_t kStackWordBytes = 4;

bool crash_in_progress;

const char* crash_code_text(const char* message) {
    if (message == KIRO_CRASH_CODE_FATAL)
        return "Fatal Error";
    if (message == KIRO_CRASH_CODE_ASSERT)
        return "kiro_assert failed";
    if (message == KIRO_CRASH_CODE_CHECK)
        return "kiro_check failed";
    return message;
}

void print_context_name(uint32_t exception_number) {
    if (exception_number != 0) {
        kiro_log_puts("[ISR ");
        const char* name = kiro_hal_interrupt_get_name(static_cast<uint8_t>(exception_number));
        if (name != nullptr) {
            kiro_log_puts(name);
        } else {
            kiro_log_putu32(exception_number);
        }
        kiro_log_puts("] ");
    } else if (TaskHandle_t task = xTaskGetCurrentTaskHandle(); task != nullptr) {
        kiro_log_puts("[");
        kiro_log_puts(pcTaskGetName(task));
        kiro_log_puts("] ");
    } else {
        kiro_log_puts("[main] ");
    }
}

void print_registers() {
    for (uint32_t i = 0; i < 12; i++) {
        kiro_log_puts("\r\n\tr");
        kiro_log_putu32(i);
        kiro_log_puts(" : ");
        kiro_log_puthex32(__kiro_check_registers[i]);
    }
    kiro_log_puts("\r\n\tlr : ");
    kiro_log_puthex32(__kiro_check_registers[12]);
}

// Before any task exists (main) there is no task stack to measure: 0.
void print_stack_watermark() {
    TaskHandle_t task = xTaskGetCurrentTaskHandle();
    const uint32_t words = task != nullptr ? uxTaskGetStackHighWaterMark(task) : 0;
    kiro_log_puts("\r\n\tstack watermark: ");
    kiro_log_putu32(words * kStackWordBytes);
}

void print_heap() {
    kiro_log_puts("\r\n\t     heap total: ");
    kiro_log_putu32(static_cast<uint32_t>(memmgr_get_total_heap()));
    kiro_log_puts("\r\n\t      heap free: ");
    kiro_log_putu32(static_cast<uint32_t>(memmgr_get_free_heap()));
    kiro_log_puts("\r\n\t heap watermark: ");
    kiro_log_putu32(static_cast<uint32_t>(memmgr_get_minimum_free_heap()));
    kiro_log_puts("\r\n\n");
}

void print_report(const char* message, uint32_t exception_number) {
    kiro_log_puts("\r\n\033[0;31m[CRASH]");
    print_context_name(exception_number);
    kiro_log_puts(message);
    print_registers();
    if (exception_number == 0)
        print_stack_watermark();
    print_heap();
    kiro_crash_handler();
    kiro_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    kiro_log_puts("\033[0m\r\n");
}

// Host code that shares the simulated program's process has no core to halt: the process ends,
// and the message also goes to the host's error output, where no log handler may be listening.
[[noreturn]] void halt(const char* message, bool in_firmware) {
    if (!in_firmware)
        platform_host_crash_exit(message);
    platform_core_halt();
}

}  // namespace

// Interrupts go off before anything else happens and stay off; a crash inside the report halts
// at once. The report goes out even when another thread was stopped in the middle of a log line
// (it never resumes).
void kiro_crash_continue(const char* message) {
    const bool in_firmware = platform_in_firmware_context();
    if (in_firmware)
        __disable_irq();
    __kiro_check_message = message;
    const uint32_t exception_number = in_firmware ? __get_IPSR() : 0;

    const char* text = crash_code_text(message);
    __kiro_check_message = text;
    if (!crash_in_progress) {
        crash_in_progress = true;
        kiro_log_begin_crash_report();
        print_report(text, exception_number);
        kiro_hal_debug_enable();
        // The halted core never runs this code again; a later run of the simulated core
        // (tests run several) starts with a clean slate.
        crash_in_progress = false;
    }
    halt(text, in_firmware);
}

__attribute__((weak)) void kiro_crash_handler() {
    kiro_log_puts("No additional crash handler defined.\r\n");
}

// The kernel's assertion hook. Its own text goes on a line of its own ahead of the report, and
// reaches the log as the report does; if printing it trips the kernel again, the second
// assertion goes straight to the crash.
extern "C" void vApplicationKernelAssert(const char* message) {
    static bool printing_kernel_text;
    if (!printing_kernel_text) {
        printing_kernel_text = true;
        if (platform_in_firmware_context())
            __disable_irq();
        kiro_log_begin_crash_report();
        kiro_log_puts("\r\n");
        kiro_log_puts(message);
        printing_kernel_text = false;
    }
    kiro_crash("FreeRTOS Assert");
}

// The vendor SDK's assertion hook.
extern "C" void assertEFM(const char*, int) {
    kiro_crash("AssertEFM");
}

// The standard library's assertion, in the form the embedded C library calls it.
extern "C" [[noreturn]] void __assert_func(const char*, int, const char*, const char* expression) {
    kiro_crash(expression);
}
