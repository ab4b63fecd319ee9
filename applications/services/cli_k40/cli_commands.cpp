/*
 * Builds the command registry at start-up, one built-in command and then every row of the
 * application command table, and publishes it as the record "cli" only after it is filled.
 */
#include "cli_k40/cli_commands.h"

#include "cli_k40/cli_device_info.h"

#include "firmware_applications_si917/applications.h"
#include "kiro/core/check.h"
#include "kiro/core/record.h"

void cli_commands_init(CliRegistry* registry) {
    kiro_check(registry);
    cli_registry_add_command(registry, "device_info", CliCommandFlagParallelSafe,
                             cli_command_device_info, nullptr);
    for (size_t i = 0; i < ZARVO_CLI_COMMANDS_COUNT; i++) {
        const ZarvoInternalCommandApplication& row = ZARVO_CLI_COMMANDS[i];
        // Each row brings its own stack size, so rows go through the `_ex` variant; every command
        // here gets a null context.
        cli_registry_add_command_ex(registry, row.name, row.flags, row.callback, nullptr,
                                    row.stack_size);
    }
}

void cli_on_system_start() {
    CliRegistry* registry = cli_registry_alloc();
    cli_commands_init(registry);
    kiro_record_create("cli", registry);
}
