#pragma once
// The interactive shell: a command interpreter for one terminal connected through a pipe. It
// prints a message of the day and a prompt, edits the input line (cursor keys, history,
// completion of command names) and runs each command it reads, normally in a thread of its own
// with the pipe as the thread's standard input and output. Other threads can print notifications
// into a running shell without disturbing the line being typed.
#include "cli/cli_registry.h"

struct PipeSide;

typedef struct CliShell CliShell;

// Prints the message of the day on the shell's terminal (runs on the shell thread).
typedef void (*CliShellMotd)(void* context);

// External commands loaded from files; this target has none.
typedef struct {
    const char* search_directory;
    const char* fal_prefix;
    const char* appid;
} CliCommandExternalConfig;

// `motd`, `pipe` and `registry` are required. The shell thread ("CliShell") is created stopped.
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config);
// Both only while the shell is stopped.
void cli_shell_set_prompt(CliShell* shell, const char* prompt);
void cli_shell_free_pipe_on_exit(CliShell* shell);

void cli_shell_start(CliShell* shell);
// Waits until the shell thread has ended ("exit", Ctrl+D or the far end of the pipe closing).
void cli_shell_join(CliShell* shell);
void cli_shell_free(CliShell* shell);

// Prints `string` (lines split at "\r\n") above the line being typed, from any thread but the
// shell's own; returns once it has been printed.
void cli_shell_notification_print(CliShell* shell, const KiroString* string);

// The prompt label, or null.
const char* cli_shell_get_prompt(CliShell* shell);
