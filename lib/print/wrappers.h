#pragma once
// The C library's standard output and input functions, rebound for firmware code at link time:
// printf, puts, putchar, putc, fflush, fgetc, getc, getchar, snprintf and vsnprintf.
//
// In firmware context (a task, an interrupt or main on the simulated core) they format with the
// firmware's printf engine and read and write the calling thread's standard input and output
// (kiro_thread_stdout_write and friends): a thread's own route, or the log sinks without one.
// Elsewhere (the simulator's world, host-side code, test bodies) they behave exactly as the C
// library's own functions, to which they forward. Declarations are the usual ones of <cstdio>.
#include <cstdio>
