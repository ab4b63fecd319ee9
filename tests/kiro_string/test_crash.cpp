// Stand-in for the runtime's crash path in these tests: the message goes to stderr so death
// tests can match it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "check.h"

[[noreturn]] void __kiro_crash_implementation(const char* message) {
    const auto code = reinterpret_cast<uintptr_t>(message);
    const char* text = code == 0   ? "Fatal Error"
                       : code == 1 ? "kiro_assert failed"
                       : code == 2 ? "kiro_check failed"
                                   : message;
    std::fprintf(stderr, "[CRASH] %s\n", text);
    std::abort();
}
