#pragma once
// The shell's line editor: the line being typed, the cursor and the history of the last nine
// commands (most recent first, without duplicates). Entry 0 of the history is the editing line;
// browsing shows an older entry, which is copied into the editing line as soon as it is changed.
#include <cstddef>

#include "cli/shell/cli_shell_i.h"

constexpr size_t kCliShellHistorySlots = 10;

typedef struct {
    size_t history_position;  // the shown entry; 0 is the editing line
    size_t line_position;     // cursor, in characters
    KiroString* history[kCliShellHistorySlots];
    size_t history_entries;  // slots in use, 1 to 10
    CliShell* shell;
    bool about_to_exit;
} CliShellLine;

CliShellLine* cli_shell_line_alloc(CliShell* shell);
void cli_shell_line_free(CliShellLine* line);

// The entry on screen.
KiroString* cli_shell_line_get_selected(CliShellLine* line);
// Makes the shown history entry the editing line before it is changed.
void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line);
void cli_shell_line_set_about_to_exit(CliShellLine* line);

// Prints the prompt and the shown line over the current terminal line and puts the cursor back.
void cli_shell_line_redraw(CliShellLine* line);

extern const CliShellKeyComboSet cli_shell_line_key_combo_set;
