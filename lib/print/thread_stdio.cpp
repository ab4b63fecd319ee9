/*
 * Firmware-side stdio calls with no host fallback. printf formats with the firmware's printf
 * engine and hands each character to the calling thread's standard output, and getc waits on the
 * thread's standard input.
 */
#include "print/thread_stdio.h"

#include <cstring>

#include "kiro/core/thread.h"
#include "print/printf_tiny.h"

namespace {

void write_to_stdout(char character, void*) {
    kiro_thread_stdout_write(&character, 1);
}

}  // namespace

int thread_stdio_vprintf(const char* format, va_list args) {
    return printf_tiny_vfctprintf(write_to_stdout, nullptr, format, args);
}

int thread_stdio_puts(const char* text) {
    const size_t written = kiro_thread_stdout_write(text, std::strlen(text));
    // Returns the bytes actually written, counting the text and the newline, so "abc" fully
    // written gives 4.
    return static_cast<int>(written + kiro_thread_stdout_write("\n", 1));
}

int thread_stdio_putchar(int character) {
    const char byte = static_cast<char>(character);
    kiro_thread_stdout_write(&byte, 1);
    return static_cast<unsigned char>(byte);
}

int thread_stdio_fflush(FILE* stream) {
    if (stream == stdout)
        kiro_thread_stdout_flush();
    return 0;
}

int thread_stdio_getc(FILE* stream) {
    if (stream != stdin)
        return EOF;
    char byte;
    // Waits with no time-out; a read that yields no byte becomes EOF.
    if (kiro_thread_stdin_read(&byte, 1, KiroWaitForever) == 0)
        return EOF;
    return static_cast<unsigned char>(byte);
}
