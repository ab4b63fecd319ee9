#include "kiro/core/check.h"

#include <FreeRTOS.h>
#include <task.h>
#include <sim/cpu.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "kiro_hal/kiro_hal_debug.h"
#include "kiro_hal/kiro_hal_interrupt.h"
#include "kiro/core/log.h"
#include "kiro/core/memmgr.h"

volatile const char* __kiro_check_message;
volatile uint32_t __kiro_check_registers[13];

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

// Outside the simulated core (host-side unit tests) there is no core to halt: the process ends,
// and the message also goes to the host's error output, where no log handler may be listening.
[[noreturn]] void halt(const char* message, bool in_firmware) {
    if (in_firmware)
        sim_cpu_halt();
    std::fprintf(stderr, "[CRASH] %s\n", message);
    std::_Exit(KIRO_CRASH_EXIT_STATUS);
}

}  // namespace

// Continues the crash entry once the caller's registers are saved. Interrupts go off before
// anything else happens and stay off; a crash inside the report halts at once. The report goes
// out even when another thread was stopped in the middle of a log line (it never resumes).
extern "C" {
[[noreturn]] __attribute__((used)) static void kiro_crash_continue(const char* message) {
    const bool in_firmware = sim_cpu_in_firmware();
    if (in_firmware)
        sim_cpu_set_primask(1);
    __kiro_check_message = message;
    const uint32_t exception_number = in_firmware ? sim_cpu_get_ipsr() : 0;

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
}

#if defined(__x86_64__)
// Saves the registers before compiled code can touch them, in the slots documented in check.h
// (the other slots keep their initial 0), then jumps on with the message still in rdi.
__attribute__((naked)) void __kiro_crash_implementation(const char*) {
    asm("movl %ebx, __kiro_check_registers+16(%rip)\n\t"
        "movl %ebp, __kiro_check_registers+20(%rip)\n\t"
        "movl %r12d, __kiro_check_registers+24(%rip)\n\t"
        "movl %r13d, __kiro_check_registers+28(%rip)\n\t"
        "movl %r14d, __kiro_check_registers+32(%rip)\n\t"
        "movl %r15d, __kiro_check_registers+36(%rip)\n\t"
        "leaq 8(%rsp), %rax\n\t"
        "movl %eax, __kiro_check_registers+40(%rip)\n\t"
        "movq (%rsp), %rax\n\t"
        "movl %eax, __kiro_check_registers+48(%rip)\n\t"
        "jmp kiro_crash_continue\n\t");
}
#else
// Other hosts: only the return address is captured.
void __kiro_crash_implementation(const char* message) {
    __kiro_check_registers[12] =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
    kiro_crash_continue(message);
}
#endif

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
        if (sim_cpu_in_firmware())
            sim_cpu_set_primask(1);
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

// The standard library's own functions are shared with the simulator's host code: firmware gets
// the crash, host code keeps the usual behaviour (message on stderr, abort).
extern "C" [[noreturn]] void __assert_fail(const char* expression, const char* file,
                                           unsigned int line, const char* function) noexcept {
    if (sim_cpu_in_firmware())
        __assert_func(file, static_cast<int>(line), function, expression);
    std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, expression);
    std::abort();
}

extern "C" [[noreturn]] void abort() noexcept {
    if (sim_cpu_in_firmware())
        kiro_crash("AbortHandler");
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
    std::_Exit(EXIT_FAILURE);
}
