#pragma once
// Fatal checks: a broken precondition ends in the crash report and a halt; they never return.
#include <cstdint>

extern volatile const char* __kiro_check_message;
extern volatile uint32_t __kiro_check_registers[13];

// Message codes stored in __kiro_check_message until the crash path replaces them by texts.
#define KIRO_CRASH_CODE_FATAL ((const char*)0)
#define KIRO_CRASH_CODE_ASSERT ((const char*)1)
#define KIRO_CRASH_CODE_CHECK ((const char*)2)

// Exit status of the simulated program when the core halted after a crash (and of a crash that
// happens outside the simulated core, e.g. in a host-side unit test).
constexpr int KIRO_CRASH_EXIT_STATUS = 3;

// Prints the crash report and halts with interrupts off. Registers captured on this target:
// r4..r9 hold the caller's rbx, rbp, r12, r13, r14, r15 (low 32 bits), r10 the caller's stack
// pointer, lr the return address; r0..r3 and r11 are 0 (x86-64 passes the message in rdi).
[[noreturn]] void __kiro_crash_implementation(const char* message);
// Called during the crash report; the weak default prints a one-line notice.
void kiro_crash_handler();

#define KIRO_CHECK_PICK_(_1, _2, name, ...) name
#define KIRO_CHECK_1_(cond)                                     \
    do {                                                        \
        if (!(cond))                                            \
            __kiro_crash_implementation(KIRO_CRASH_CODE_CHECK); \
    } while (0)
#define KIRO_CHECK_2_(cond, message)              \
    do {                                          \
        if (!(cond))                              \
            __kiro_crash_implementation(message); \
    } while (0)
#define KIRO_ASSERT_1_(cond)                                     \
    do {                                                         \
        if (!(cond))                                             \
            __kiro_crash_implementation(KIRO_CRASH_CODE_ASSERT); \
    } while (0)
#define KIRO_ASSERT_2_(cond, message) KIRO_CHECK_2_(cond, message)

#define kiro_check(...) KIRO_CHECK_PICK_(__VA_ARGS__, KIRO_CHECK_2_, KIRO_CHECK_1_, )(__VA_ARGS__)
#define kiro_assert(...) \
    KIRO_CHECK_PICK_(__VA_ARGS__, KIRO_ASSERT_2_, KIRO_ASSERT_1_, )(__VA_ARGS__)
#define KIRO_CRASH_0_() __kiro_crash_implementation(KIRO_CRASH_CODE_FATAL)
#define KIRO_CRASH_1_(message) __kiro_crash_implementation(message)
#define kiro_crash(...) \
    KIRO_CRASH_PICK_(_0 __VA_OPT__(, ) __VA_ARGS__, KIRO_CRASH_1_, KIRO_CRASH_0_, )(__VA_ARGS__)
#define KIRO_CRASH_PICK_(_0, _1, name, ...) name
