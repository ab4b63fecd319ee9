#pragma once
// Completion of command names with Tab: the names of both registries that start with the word
// under the cursor, inserted at once when there is one, otherwise shown below the line in three
// columns where the arrow keys, Tab and Enter pick one.
#include <vector>

#include "cli/shell/cli_shell_i.h"
#include "cli/shell/cli_shell_line.h"

typedef std::vector<KiroString*> CommandCompletions;

typedef struct {
    CliRegistry** registries;  // the shell's two
    CliShell* shell;
    CliShellLine* line;
    CommandCompletions variants;
    size_t selected;
    bool is_displaying;
} CliShellCompletions;

CliShellCompletions* cli_shell_completions_alloc(CliRegistry** registries, CliShell* shell,
                                                 CliShellLine* line);
void cli_shell_completions_free(CliShellCompletions* completions);

// Prints the list again below the line (after a notification has scrolled it away).
void cli_shell_completions_redraw_if_displaying(CliShellCompletions* completions);

extern const CliShellKeyComboSet cli_shell_completions_key_combo_set;
