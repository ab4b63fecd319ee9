#pragma once
// The firmware's standard output and input: the C library's printf, puts, putchar, putc, fflush,
// fgetc, getc and getchar, bound to the calling thread's standard input and output
// (kiro_thread_stdout_write and friends: a thread's own route, or the log sinks without one),
// formatting with the firmware's printf engine (printf_tiny_vsnprintf is the firmware's
// vsnprintf). The program binds the C library's names to these: the simulator routes each call
// by who makes it, since its host code shares the C library with the firmware.
#include <cstdarg>
#include <cstdio>

int thread_stdio_vprintf(const char* format, va_list args);
int thread_stdio_puts(const char* text);
int thread_stdio_putchar(int character);  // putc too: firmware has only its thread's output
int thread_stdio_fflush(FILE* stream);
int thread_stdio_getc(FILE* stream);  // fgetc, getc, and getchar on stdin
