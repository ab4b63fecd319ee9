/*
 * Stores named commands in a name-ordered map guarded by a recursive mutex. Each add and lookup
 * takes the lock for its own scope through RegistryLock. A caller that walks the whole map
 * brackets the walk with cli_registry_lock and cli_registry_unlock, and because the mutex is
 * recursive it can still add or look up on the same thread meanwhile. Lookups copy the record out,
 * so the caller keeps it after the lock is dropped.
 */
#include "cli/cli_registry.h"

#include <cstring>
#include <string_view>

#include "kiro/core/check.h"
#include "kiro/core/mutex.h"
#include "kiro/core/string.h"

struct CliRegistry {
    CliCommandDict commands;
    KiroMutex* mutex;
};

namespace {

// Holds the registry's mutex for one scope.
class RegistryLock {
public:
    explicit RegistryLock(CliRegistry* registry) : registry_(registry) {
        cli_registry_lock(registry_);
    }
    ~RegistryLock() { cli_registry_unlock(registry_); }
    // Copying is deleted so the mutex is released exactly once, when the one owning object goes
    // out of scope.
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

private:
    CliRegistry* registry_;
};

}  // namespace

CliRegistry* cli_registry_alloc() {
    auto* registry = new CliRegistry{};
    // Recursive, so a thread holding the lock for a walk can still add or look up commands.
    registry->mutex = kiro_mutex_alloc(KiroMutexTypeRecursive);
    return registry;
}

void cli_registry_free(CliRegistry* registry) {
    kiro_check(registry);
    // Taking and dropping the lock first waits for any other thread still holding it.
    cli_registry_lock(registry);
    cli_registry_unlock(registry);
    kiro_mutex_free(registry->mutex);
    delete registry;
}

void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context) {
    cli_registry_add_command_ex(registry, name, flags, callback, context,
                                kCliRegistryDefaultStackSize);
}

void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context,
                                 size_t stack_size) {
    kiro_check(registry);
    kiro_check(name);
    kiro_check(callback);
    kiro_check(!((flags & CliCommandFlagUseShellThread) && (flags & CliCommandFlagDontAttachStdio)),
               "a command on the shell thread always uses the shell's standard I/O");
    kiro_check(std::strchr(name, ' ') == nullptr, "command names are one word");

    RegistryLock lock(registry);
    // A repeated name replaces the earlier record.
    registry->commands.insert_or_assign(std::string(name),
                                        CliRegistryCommand{context, callback, flags, stack_size});
}

bool cli_registry_get_command(CliRegistry* registry, const KiroString* command,
                              CliRegistryCommand* result) {
    kiro_check(registry);
    kiro_check(command);
    kiro_check(result);

    RegistryLock lock(registry);
    // The lookup uses a string_view, and the transparent std::less<> comparator finds the entry
    // without building a std::string.
    const std::string_view name(kiro_string_get_cstr(command), kiro_string_size(command));
    const auto found = registry->commands.find(name);
    if (found == registry->commands.end())
        return false;
    *result = found->second;
    return true;
}

void cli_registry_lock(CliRegistry* registry) {
    kiro_check(registry);
    // Waits without limit; any failure is fatal.
    kiro_check(kiro_mutex_acquire(registry->mutex, KiroWaitForever) == KiroStatusOk);
}

void cli_registry_unlock(CliRegistry* registry) {
    kiro_check(registry);
    kiro_check(kiro_mutex_release(registry->mutex) == KiroStatusOk);
}

CliCommandDict* cli_registry_get_commands(CliRegistry* registry) {
    kiro_check(registry);
    // No lock is taken here; the pointer stays valid while the registry lives.
    return &registry->commands;
}
