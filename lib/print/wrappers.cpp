/*
 * Replaces the C library's stdio names with functions that call sim_cpu_in_firmware on every call
 * to decide which side the caller is on. Firmware callers get the firmware's printf engine and the
 * calling thread's standard output and input. Everyone else is forwarded to the C library's own
 * definitions, looked up once through dlsym and kept in a static table. snprintf passes through
 * this unit's vsnprintf, so it is routed there.
 */
#include "print/wrappers.h"

#include <dlfcn.h>
#include <sim/cpu.h>

#include <cstdarg>
#include <cstring>

#include "kiro/core/check.h"
#include "kiro/core/kernel.h"
#include "print/printf_tiny.h"
#include "kiro/core/thread.h"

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

// The first argument exists only to deduce the pointer type. RTLD_NEXT finds the definition that
// follows this object in lookup order, because calling the name directly would land back in these
// wrappers. A missing symbol fails kiro_check.
template <typename Function>
Function next_definition(Function, const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    kiro_check(symbol != nullptr, "C library function missing");
    return reinterpret_cast<Function>(symbol);
}

const HostStdio& host() {
    // Filled on the first host-side call and reused afterwards; all eight names are looked up
    // together.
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

void write_to_stdout(char character, void*) {
    kiro_thread_stdout_write(&character, 1);
}

int write_byte(int character) {
    const char byte = static_cast<char>(character);
    kiro_thread_stdout_write(&byte, 1);
    // Returned as unsigned char, so a byte of 0xFF gives 255 rather than a negative value that
    // could equal EOF.
    return static_cast<unsigned char>(byte);
}

int read_byte(FILE* stream) {
    if (stream != stdin)
        return EOF;
    char byte;
    if (kiro_thread_stdin_read(&byte, 1, KiroWaitForever) == 0)
        return EOF;
    return static_cast<unsigned char>(byte);
}

}  // namespace

extern "C" {

int printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = in_firmware()
                           ? printf_tiny_vfctprintf(write_to_stdout, nullptr, format, args)
                           : std::vprintf(format, args);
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
    if (!in_firmware())
        return host().puts(text);
    const size_t written = kiro_thread_stdout_write(text, std::strlen(text));
    // Counts the text and the newline actually written, so "abc" fully written returns 4.
    return static_cast<int>(written + kiro_thread_stdout_write("\n", 1));
}

int putchar(int character) {
    if (!in_firmware())
        return host().putchar(character);
    return write_byte(character);
}

// The stream is not looked at: firmware has only its thread's standard output to write to.
int putc(int character, FILE* stream) {
    if (!in_firmware())
        return host().putc(character, stream);
    return write_byte(character);
}

int fflush(FILE* stream) {
    if (!in_firmware())
        return host().fflush(stream);
    // Only stdout is flushed; any other stream, a null one included, is left alone and still
    // reports success.
    if (stream == stdout)
        kiro_thread_stdout_flush();
    return 0;
}

int fgetc(FILE* stream) {
    if (!in_firmware())
        return host().fgetc(stream);
    return read_byte(stream);
}

// The C library's inline getchar reads through getc, so getc is bound as well.
int getc(FILE* stream) {
    if (!in_firmware())
        return host().getc(stream);
    return read_byte(stream);
}

int getchar() {
    if (!in_firmware())
        return host().getchar();
    return read_byte(stdin);
}

}  // extern "C"
