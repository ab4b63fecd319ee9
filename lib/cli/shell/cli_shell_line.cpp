/*
 * Edits one command line from key combos the shell dispatches, and echoes each change to the
 * terminal with ANSI sequences. Slot 0 of the history array is the editing line. Up and Down only
 * move history_position to show an older entry. Every handler that changes text first calls
 * cli_shell_line_ensure_not_overwriting_history, so edits land in a copy in slot 0 and the stored
 * entry keeps its text. Enter trims the shown line, files it through history_commit, runs it
 * through the shell and prints a new prompt. Cursor moves turn line_position into terminal columns
 * by adding the prompt width.
 */
#include "cli/shell/cli_shell_line.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "kiro/core/check.h"
#include "kiro/core/string.h"

namespace {

// Sounded when Backspace has nothing to delete.
constexpr char kBell = 7;
// Trimmed from both ends of a command before it is filed or run.
constexpr const char* kBlanks = " \r\n\t";

// Ctrl+Left, Ctrl+Right and Ctrl+W move over one run of characters of the same class.
enum class CharClass : uint8_t { Word, Space, Other };

// Underscore counts as a word character, so "my_cmd" is one run. Only the space character is
// Space; tabs and other blanks fall under Other.
CharClass char_class(char c) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_')
        return CharClass::Word;
    if (c == ' ')
        return CharClass::Space;
    return CharClass::Other;
}

CliShellLine* as_line(void* component) {
    return static_cast<CliShellLine*>(component);
}

KiroString* editing_line(CliShellLine* line) {
    return line->history[0];
}

size_t shown_length(CliShellLine* line) {
    return kiro_string_size(cli_shell_line_get_selected(line));
}

// Terminal column (1-based) of a position in the line.
size_t column_of(CliShellLine* line, size_t position) {
    // With a 6-column prompt, position 0 maps to column 7, where the first character of the line
    // sits.
    return cli_shell_prompt_length(line->shell) + position + 1;
}

void flush() {
    fflush(stdout);
}

// The class comes from the character left of position, not the one at it. In "git  log" with the
// cursor at 8 this returns 5, and from 5 it returns 3, because the two spaces form their own run.
size_t run_start_left_of(CliShellLine* line, size_t position) {
    const char* text = kiro_string_get_cstr(cli_shell_line_get_selected(line));
    if (position == 0)
        return 0;
    const CharClass run = char_class(text[position - 1]);
    while (position > 0 && char_class(text[position - 1]) == run)
        position--;
    return position;
}

// Mirrors run_start_left_of. The class comes from the character under the cursor and the result is
// one past the end of the run. At the end of the line the cursor stays put.
size_t run_end_right_of(CliShellLine* line, size_t position) {
    const char* text = kiro_string_get_cstr(cli_shell_line_get_selected(line));
    const size_t length = shown_length(line);
    if (position == length)
        return length;
    const CharClass run = char_class(text[position]);
    while (position < length && char_class(text[position]) == run)
        position++;
    return position;
}

// Closes the gap so entries stay contiguous, and clears the last slot so only the first
// history_entries pointers are live.
void history_remove(CliShellLine* line, size_t index) {
    kiro_string_free(line->history[index]);
    for (size_t i = index; i + 1 < line->history_entries; i++)
        line->history[i] = line->history[i + 1];
    line->history_entries--;
    line->history[line->history_entries] = nullptr;
}

// Searches stored commands only. The result 0 means no match, which works as a sentinel because
// slot 0 is the editing line.
size_t history_find(CliShellLine* line, const KiroString* command) {
    for (size_t i = 1; i < line->history_entries; i++) {
        if (kiro_string_equal(line->history[i], command))
            return i;
    }
    return 0;
}

// Files the command (the trimmed shown line) as entry 1 and opens a new, empty editing line.
void history_commit(CliShellLine* line, KiroString* command) {
    // When an unchanged history entry is shown, that entry is the duplicate to drop. Otherwise an
    // equal stored command is looked up, so each command appears once.
    if (line->history_position == 0)
        line->history_position = history_find(line, command);
    if (line->history_position != 0)
        history_remove(line, line->history_position);
    // The editing line's own string takes the command and becomes entry 1 in the shift below, so
    // no string is allocated for it.
    kiro_string_set(editing_line(line), command);

    // Example with ten entries and no duplicate: slot 9 is freed and the count drops to 9. Slots 0
    // to 8 move to 1 to 9, and a fresh slot 0 brings the count back to 10, with the command in
    // slot 1.
    if (line->history_entries == kCliShellHistorySlots)
        history_remove(line, kCliShellHistorySlots - 1);
    for (size_t i = line->history_entries; i > 0; i--)
        line->history[i] = line->history[i - 1];
    line->history[0] = kiro_string_alloc();
    line->history_entries++;

    line->line_position = 0;
    line->history_position = 0;
}

// Only unmodified printable ASCII is taken. Any other key returns false and so is not consumed.
bool cli_shell_line_input_normal(CliKeyCombo combo, void* component) {
    if (combo.modifiers != CliModKeyNo || combo.key < CliKeySpace || combo.key > '~')
        return false;
    CliShellLine* line = as_line(component);
    cli_shell_line_ensure_not_overwriting_history(line);
    KiroString* text = editing_line(line);
    const char c = static_cast<char>(combo.key);
    if (line->line_position == kiro_string_size(text)) {
        kiro_string_push_back(text, c);
        putchar(c);
    } else {
        const char inserted[] = {c, '\0'};
        kiro_string_replace_at(text, line->line_position, 0, inserted);
        // In the middle of the line, the terminal's insert mode (ESC[4h) shifts the rest of the
        // row right as the character prints, and ESC[4l turns it off again.
        printf("\033[4h%c\033[4l", c);
    }
    line->line_position++;
    flush();
    return true;
}

bool cli_shell_line_input_ctrl_c(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    // Drops the typed text and leaves browsing; stored entries are untouched.
    kiro_string_reset(editing_line(line));
    line->line_position = 0;
    line->history_position = 0;
    printf("^C");
    cli_shell_print_prompt(line->shell);
    flush();
    return true;
}

bool cli_shell_line_input_eot(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    // Set before exit runs, so the flag is already up while the command executes.
    line->about_to_exit = true;
    printf("^D");
    flush();
    KiroString* exit_command = kiro_string_alloc_set_str("exit");
    cli_shell_execute_command(line->shell, exit_command);
    kiro_string_free(exit_command);
    return true;
}

bool cli_shell_line_input_cr(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    // Trims a copy, so neither a stored entry nor the editing line is altered.
    KiroString* command = kiro_string_alloc_set(cli_shell_line_get_selected(line));
    kiro_string_trim(command, kBlanks);
    // Stored entries are never blank, so this branch is reached only while the editing line is
    // shown. The blank line is discarded instead of filed.
    if (kiro_string_empty(command)) {
        kiro_string_free(command);
        kiro_string_reset(editing_line(line));
        line->line_position = 0;
        cli_shell_print_prompt(line->shell);
        flush();
        return true;
    }

    history_commit(line, command);
    kiro_string_free(command);
    printf("\r\n");
    // The local copy is already freed, so the command is taken from slot 1, where history_commit
    // put it.
    cli_shell_execute_command(line->shell, line->history[1]);
    // A command that calls cli_shell_line_set_about_to_exit while it runs suppresses the next
    // prompt.
    if (!line->about_to_exit)
        cli_shell_print_prompt(line->shell);
    flush();
    return true;
}

bool cli_shell_line_input_up_down(CliKeyCombo combo, void* component) {
    CliShellLine* line = as_line(component);
    const size_t before = line->history_position;
    // Up moves to older entries, up to the last used slot, and Down moves back toward the editing
    // line. At either limit nothing is redrawn.
    if (combo.key == CliKeyUp && line->history_position + 1 < line->history_entries)
        line->history_position++;
    else if (combo.key == CliKeyDown && line->history_position > 0)
        line->history_position--;
    if (line->history_position != before) {
        // Goes back to column 1 and reprints the prompt and entry. ESC[0K then erases the tail
        // left by a longer entry shown before, and the cursor ends after the text.
        printf("\033[1G%s%s\033[0K", cli_shell_prompt_text(line->shell),
               kiro_string_get_cstr(cli_shell_line_get_selected(line)));
        line->line_position = shown_length(line);
        flush();
    }
    return true;
}

bool cli_shell_line_input_left_right(CliKeyCombo combo, void* component) {
    CliShellLine* line = as_line(component);
    // At either end of the line the position stays and no cursor sequence is sent.
    if (combo.key == CliKeyLeft && line->line_position > 0) {
        line->line_position--;
        printf("\033[1D");
    } else if (combo.key == CliKeyRight && line->line_position < shown_length(line)) {
        line->line_position++;
        printf("\033[1C");
    }
    flush();
    return true;
}

bool cli_shell_line_input_home(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    line->line_position = 0;
    printf("\033[%zuG", column_of(line, 0));
    flush();
    return true;
}

bool cli_shell_line_input_end(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    line->line_position = shown_length(line);
    printf("\033[%zuG", column_of(line, line->line_position));
    flush();
    return true;
}

bool cli_shell_line_input_bksp(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    // This runs before the position check, so even a bell at position 0 leaves a browsed entry
    // copied into slot 0.
    cli_shell_line_ensure_not_overwriting_history(line);
    if (line->line_position == 0) {
        putchar(kBell);
        flush();
        return true;
    }
    KiroString* text = editing_line(line);
    // Example: "abcd" with the cursor at 2 becomes "acd" with the cursor at 1. ESC[1D steps back
    // over the deleted "b" and "cd" is reprinted. ESC[0K erases the stale last column, and ESC[2D
    // returns the cursor to "c".
    line->line_position--;
    kiro_string_replace_at(text, line->line_position, 1, "");
    const size_t remaining = kiro_string_size(text) - line->line_position;
    printf("\033[1D%s\033[0K", kiro_string_get_cstr(text) + line->line_position);
    // When the last character was deleted nothing is left to step back over. The move is skipped
    // because terminals read a count of 0 as 1.
    if (remaining > 0)
        printf("\033[%zuD", remaining);
    flush();
    return true;
}

bool cli_shell_line_input_ctrl_l(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    // ESC[2J clears the screen, ESC[3J the scrollback and ESC[1;1H homes the cursor. The prompt
    // and entry are then reprinted and the cursor goes back to its column.
    printf("\033[2J\033[3J\033[1;1H%s%s\033[%zuG", cli_shell_prompt_text(line->shell),
           kiro_string_get_cstr(cli_shell_line_get_selected(line)),
           column_of(line, line->line_position));
    flush();
    return true;
}

bool cli_shell_line_input_ctrl_left_right(CliKeyCombo combo, void* component) {
    CliShellLine* line = as_line(component);
    // This only moves the cursor, so the shown entry is read without being copied into slot 0.
    line->line_position = combo.key == CliKeyLeft ? run_start_left_of(line, line->line_position)
                                                  : run_end_right_of(line, line->line_position);
    printf("\033[%zuG", column_of(line, line->line_position));
    flush();
    return true;
}

bool cli_shell_line_input_ctrl_bksp(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    cli_shell_line_ensure_not_overwriting_history(line);
    KiroString* text = editing_line(line);
    // After the call above, the selected entry is slot 0, so the run found matches the text being
    // cut. At position 0 the range is empty and nothing changes.
    const size_t start = run_start_left_of(line, line->line_position);
    kiro_string_replace_at(text, start, line->line_position - start, "");
    line->line_position = start;
    // Reprints from the cut point, erases what the shorter line left behind, then jumps back to
    // the cut point.
    printf("\033[%zuG%s\033[0K\033[%zuG", column_of(line, start),
           kiro_string_get_cstr(text) + start, column_of(line, start));
    flush();
    return true;
}

// ETX, EOT, CR, FF and ETB are the codes for Ctrl+C, Ctrl+D, Enter, Ctrl+L and Ctrl+W. Backspace
// and DEL both delete, because terminals send either for that key.
constexpr CliShellKeyComboRecord kLineRecords[] = {
    {{CliModKeyNo, CliKeyETX}, cli_shell_line_input_ctrl_c},
    {{CliModKeyNo, CliKeyEOT}, cli_shell_line_input_eot},
    {{CliModKeyNo, CliKeyCR}, cli_shell_line_input_cr},
    {{CliModKeyNo, CliKeyUp}, cli_shell_line_input_up_down},
    {{CliModKeyNo, CliKeyDown}, cli_shell_line_input_up_down},
    {{CliModKeyNo, CliKeyLeft}, cli_shell_line_input_left_right},
    {{CliModKeyNo, CliKeyRight}, cli_shell_line_input_left_right},
    {{CliModKeyNo, CliKeyHome}, cli_shell_line_input_home},
    {{CliModKeyNo, CliKeyEnd}, cli_shell_line_input_end},
    {{CliModKeyNo, CliKeyBackspace}, cli_shell_line_input_bksp},
    {{CliModKeyNo, CliKeyDEL}, cli_shell_line_input_bksp},
    {{CliModKeyNo, CliKeyFF}, cli_shell_line_input_ctrl_l},
    {{CliModKeyCtrl, CliKeyLeft}, cli_shell_line_input_ctrl_left_right},
    {{CliModKeyCtrl, CliKeyRight}, cli_shell_line_input_ctrl_left_right},
    {{CliModKeyNo, CliKeyETB}, cli_shell_line_input_ctrl_bksp},
};

}  // namespace

const CliShellKeyComboSet cli_shell_line_key_combo_set = {
    cli_shell_line_input_normal,
    sizeof(kLineRecords) / sizeof(kLineRecords[0]),
    kLineRecords,
};

CliShellLine* cli_shell_line_alloc(CliShell* shell) {
    // calloc leaves both positions at 0 and about_to_exit false.
    auto* line = static_cast<CliShellLine*>(calloc(1, sizeof(CliShellLine)));
    line->shell = shell;
    // The empty editing line every line starts with, which keeps history_entries at least 1.
    line->history[0] = kiro_string_alloc();
    line->history_entries = 1;
    return line;
}

void cli_shell_line_free(CliShellLine* line) {
    kiro_check(line);
    for (size_t i = 0; i < line->history_entries; i++)
        kiro_string_free(line->history[i]);
    free(line);
}

KiroString* cli_shell_line_get_selected(CliShellLine* line) {
    return line->history[line->history_position];
}

void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line) {
    if (line->history_position == 0)
        return;
    // The copy has the same text, so line_position stays valid.
    kiro_string_set(editing_line(line), line->history[line->history_position]);
    line->history_position = 0;
}

void cli_shell_line_set_about_to_exit(CliShellLine* line) {
    line->about_to_exit = true;
}

void cli_shell_line_redraw(CliShellLine* line) {
    // Unlike the key handlers, this does not flush stdout.
    printf("\033[1G%s%s\033[0K\033[%zuG", cli_shell_prompt_text(line->shell),
           kiro_string_get_cstr(cli_shell_line_get_selected(line)),
           column_of(line, line->line_position));
}
