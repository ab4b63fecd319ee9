#pragma once
// What a CLI command is (its body and how the shell runs it), and helpers for command bodies.
#include <cstdint>

struct KiroString;
struct PipeSide;

// A command body: the command's pipe (its standard input and output), the text after the command
// name, and the context given at registration.
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, KiroString* args, void* context);

typedef enum : uint8_t {
    CliCommandFlagDefault = 0,
    CliCommandFlagParallelSafe = 0x01,
    CliCommandFlagInsomniaSafe = 0x02,
    CliCommandFlagDontAttachStdio = 0x04,
    CliCommandFlagUseShellThread = 0x08,
    CliCommandFlagExternal = 0x10,
} CliCommandFlag;

// For long-running commands to poll: true when the pipe is broken, or when a byte is waiting on
// the pipe and it is Ctrl+C (ETX). A waiting byte is consumed either way.
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* side);

// Prints "<cmd>: illegal option -- <arg>" and the usage line "usage: <cmd> <usage>".
void cli_print_usage(const char* cmd, const char* usage, const char* arg);
