// The ways into the runtime's crash on the simulated core: the crash entry, which saves the
// caller's registers as a Cortex-M fault entry would, and the C library's own fatal paths, which
// firmware shares with the simulator's host code in one process.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "kiro/core/check.h"
#include "kiro/core/crash_entry.h"
#include "sim/cpu.h"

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

// The embedded C library's assertion, which the runtime defines.
extern "C" [[noreturn]] void __assert_func(const char* file, int line, const char* function,
                                           const char* expression);

// Firmware gets the crash; host code keeps the usual behaviour (message on stderr, abort).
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
