/*
 * Helpers for command bodies: polling for Ctrl+C or a broken pipe while a command runs, and
 * printing the message for an illegal option.
 */
#include "cli/cli_command.h"

#include <cstdio>

#include "kiro/core/check.h"
#include "cli/cli_ansi.h"
#include "containers/pipe.h"

bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* side) {
    kiro_check(side);
    if (pipe_state(side) == PipeStateBroken)
        return true;
    if (pipe_bytes_available(side) == 0)
        return false;
    char byte = 0;
    // A failed read counts as no interrupt.
    return pipe_receive(side, &byte, 1) == 1 && byte == CliKeyETX;
}

void cli_print_usage(const char* cmd, const char* usage, const char* arg) {
    kiro_check(cmd);
    kiro_check(usage);
    kiro_check(arg);
    printf("%s: illegal option -- %s\r\nusage: %s %s", cmd, arg, cmd, usage);
}
