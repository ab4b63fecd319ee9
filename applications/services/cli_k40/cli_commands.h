#pragma once
// The global command registry of this firmware: created and filled at start-up, published as
// the record "cli".
#include "cli/cli_registry.h"

// Start-up hook: allocates the registry, registers the commands and creates the record "cli".
void cli_on_system_start();

// Registers the rows of the command table, in table order, into `registry`.
void cli_commands_init(CliRegistry* registry);
