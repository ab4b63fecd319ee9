#pragma once
// The shell commands every build carries: a view into the running firmware (log output,
// threads, heap, uptime) and an echo. Each runs in a thread of its own with the pipe as its
// standard input and output.
#include "cli/cli_command.h"

void cli_command_echo(PipeSide* pipe, KiroString* args, void* context);
void cli_command_uptime(PipeSide* pipe, KiroString* args, void* context);
void cli_command_free(PipeSide* pipe, KiroString* args, void* context);
void cli_command_free_blocks(PipeSide* pipe, KiroString* args, void* context);
void cli_command_log(PipeSide* pipe, KiroString* args, void* context);
void cli_command_top(PipeSide* pipe, KiroString* args, void* context);
