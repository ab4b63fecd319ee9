// printf, puts, putchar, putc, fflush, fgetc, getc, getchar, snprintf and vsnprintf of the
// simulated program. Firmware code (a task, an interrupt or main on the simulated core) gets the
// firmware's own standard I/O (print/thread_stdio.h); the simulator's world, host libraries and
// test bodies get the C library's functions, to which these forward.
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>

#include "kiro/core/check.h"
#include "print/printf_tiny.h"
#include "print/thread_stdio.h"
#include "sim/cpu.h"

namespace {

// The C library's definitions of the functions this unit replaces, for host-side callers.
struct HostStdio {
    int (*vsnprintf)(char*, size_t, const char*, va_list);
    int (*puts)(const char*);
    int (*putchar)(int);
    int (*putc)(int, FILE*);
    int (*fflush)(FILE*);
    int (*fgetc)(FILE*);
    int (*getc)(FILE*);
    int (*getchar)();
};

template <typename Function>
Function next_definition(Function, const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    kiro_check(symbol != nullptr, "C library function missing");
    return reinterpret_cast<Function>(symbol);
}

const HostStdio& host() {
    static const HostStdio functions = {
        next_definition(HostStdio{}.vsnprintf, "vsnprintf"),
        next_definition(HostStdio{}.puts, "puts"),
        next_definition(HostStdio{}.putchar, "putchar"),
        next_definition(HostStdio{}.putc, "putc"),
        next_definition(HostStdio{}.fflush, "fflush"),
        next_definition(HostStdio{}.fgetc, "fgetc"),
        next_definition(HostStdio{}.getc, "getc"),
        next_definition(HostStdio{}.getchar, "getchar"),
    };
    return functions;
}

bool in_firmware() {
    return sim_cpu_in_firmware();
}

}  // namespace

extern "C" {

int printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length =
        in_firmware() ? thread_stdio_vprintf(format, args) : std::vprintf(format, args);
    va_end(args);
    return length;
}

int vsnprintf(char* buffer, size_t size, const char* format, va_list args) noexcept {
    if (in_firmware())
        return printf_tiny_vsnprintf(buffer, size, format, args);
    return host().vsnprintf(buffer, size, format, args);
}

int snprintf(char* buffer, size_t size, const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}

int puts(const char* text) {
    return in_firmware() ? thread_stdio_puts(text) : host().puts(text);
}

int putchar(int character) {
    return in_firmware() ? thread_stdio_putchar(character) : host().putchar(character);
}

int putc(int character, FILE* stream) {
    return in_firmware() ? thread_stdio_putchar(character) : host().putc(character, stream);
}

int fflush(FILE* stream) {
    return in_firmware() ? thread_stdio_fflush(stream) : host().fflush(stream);
}

int fgetc(FILE* stream) {
    return in_firmware() ? thread_stdio_getc(stream) : host().fgetc(stream);
}

// The C library's inline getchar reads through getc, so getc is bound as well.
int getc(FILE* stream) {
    return in_firmware() ? thread_stdio_getc(stream) : host().getc(stream);
}

int getchar() {
    return in_firmware() ? thread_stdio_getc(stdin) : host().getchar();
}

}  // extern "C"
