#pragma once
// What the shell's parts (the shell thread, the line editor, the completion list) share.
#include <cstddef>

#include "cli/cli_ansi.h"
#include "cli/shell/cli_shell.h"
#include "kiro/core/event_loop.h"
#include "kiro/core/message_queue.h"
#include "containers/pipe.h"
#include "kiro/core/thread.h"

typedef enum : uint8_t {
    CliShellRegistryIdGlobal = 0,
    CliShellRegistryIdBuiltinCommands = 1,
    CliShellRegistryIdCount = 2,
} CliShellRegistryId;

// Key dispatch order: the completion list sees a key before the line editor.
typedef enum : uint8_t {
    CliShellComponentCompletions = 0,
    CliShellComponentLine = 1,
    CliShellComponentCount = 2,
} CliShellComponent;

// Returns true when the key was consumed.
typedef bool (*CliShellKeyComboAction)(CliKeyCombo combo, void* component);

typedef struct {
    CliKeyCombo combo;
    CliShellKeyComboAction action;
} CliShellKeyComboRecord;

typedef struct {
    CliShellKeyComboAction fallback;  // for keys no record matched
    size_t count;
    const CliShellKeyComboRecord* records;
} CliShellKeyComboSet;

constexpr size_t kCliShellPromptBufferSize = 64;

struct CliShell {
    CliShellMotd motd;
    void* callback_context;
    bool free_pipe_on_exit;
    CliRegistry* registries[CliShellRegistryIdCount];
    const CliCommandExternalConfig* ext_config;
    KiroThread* thread;
    char* prompt;
    KiroMessageQueue* api_queue;
    KiroEventLoop* event_loop;
    CliAnsiParser* ansi_parser;
    KiroEventLoopTimer* ansi_parsing_timer;
    void* components[CliShellComponentCount];
    PipeSide* pipe;
    char prompt_text[kCliShellPromptBufferSize];  // the prompt as shown, "<label>>: "
};

// The prompt as shown, and its width in columns.
const char* cli_shell_prompt_text(const CliShell* shell);
size_t cli_shell_prompt_length(const CliShell* shell);
// "\r\n" and the prompt.
void cli_shell_print_prompt(const CliShell* shell);
// Runs one command line (already trimmed) on behalf of the line editor.
void cli_shell_execute_command(CliShell* shell, const KiroString* command);
// Ends the shell's event loop.
void cli_shell_stop(CliShell* shell);
