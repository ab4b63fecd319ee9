#pragma once
// What a CLI command is: its body and how the shell runs it.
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
