#pragma once
// The command registry: the named commands a shell can run. One global registry is filled at
// start-up and published as the record "cli"; every shell looks commands up in it. All access
// goes through a recursive mutex, so several shells may read it at once.
#include <cstddef>
#include <map>
#include <string>

#include "cli/cli_command.h"

struct KiroString;

typedef struct {
    void* context;
    CliCommandExecuteCallback execute_callback;
    CliCommandFlag flags;
    size_t stack_depth;  // bytes of the thread that runs the command
} CliRegistryCommand;

// Iterates in name order, so listings and completions come out alphabetically.
typedef std::map<std::string, CliRegistryCommand, std::less<>> CliCommandDict;

typedef struct CliRegistry CliRegistry;

constexpr size_t kCliRegistryDefaultStackSize = 4096;

CliRegistry* cli_registry_alloc();
void cli_registry_free(CliRegistry* registry);

// With the default stack size.
void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context);
// A name is one word; a second registration under the same name replaces the first. Running on
// the shell thread and not attaching standard I/O exclude each other.
void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context,
                                 size_t stack_size);

// Exact, case-sensitive match of the whole name; copies the record into `result`.
bool cli_registry_get_command(CliRegistry* registry, const KiroString* command,
                              CliRegistryCommand* result);

// The dictionary may be walked only between lock and unlock.
void cli_registry_lock(CliRegistry* registry);
void cli_registry_unlock(CliRegistry* registry);
CliCommandDict* cli_registry_get_commands(CliRegistry* registry);
