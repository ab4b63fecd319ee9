/*
 * Completes the command word in the shell's input line. Tab gathers every registry name that
 * starts with the text between the leading spaces and the cursor. A single match goes in at once;
 * otherwise the matches, or "no completions", are drawn in three 30-character columns below the
 * input line, with the selection in reverse video. While the list is shown, arrows and Tab move
 * the selection, Enter inserts it and Esc closes it, and any other key closes it and passes on.
 * Every drawing step ends with the cursor back on the input line at line_position.
 */
#include "cli/shell/cli_shell_completions.h"

#include <cstdio>
#include <string_view>

#include "kiro/core/check.h"
#include "kiro/core/string.h"

namespace {

// Matches the 30-character cells, which redraw_cell places at screen columns 1, 31 and 61.
constexpr size_t kColumns = 3;

typedef enum : uint8_t {
    CliShellCompletionSegmentTypeCommand = 0,
    CliShellCompletionSegmentTypeArguments = 1,
} CliShellCompletionSegmentType;

typedef struct {
    CliShellCompletionSegmentType type;
    size_t start;
    size_t length;
} CliShellCompletionSegment;

CliShellCompletions* as_completions(void* component) {
    return static_cast<CliShellCompletions*>(component);
}

size_t column_of(CliShellCompletions* completions, size_t position) {
    // Screen columns count from 1 and the prompt comes first: prompt ">: " (3 characters) and
    // position 0 give column 4.
    return cli_shell_prompt_length(completions->shell) + position + 1;
}

size_t cursor_column(CliShellCompletions* completions) {
    return column_of(completions, completions->line->line_position);
}

// The text before the cursor, after leading spaces: the command word, unless a space follows it.
CliShellCompletionSegment current_segment(CliShellCompletions* completions) {
    const char* text = kiro_string_get_cstr(cli_shell_line_get_selected(completions->line));
    const size_t cursor = completions->line->line_position;
    // Example: "  he" with the cursor at 4 gives a command segment starting at 2, 2 long; "help
    // fo" with the cursor at 7 gives arguments, since a space lies before the cursor.
    size_t start = 0;
    while (start < cursor && text[start] == ' ')
        start++;
    for (size_t i = start; i < cursor; i++) {
        if (text[i] == ' ')
            return {CliShellCompletionSegmentTypeArguments, start, cursor - start};
    }
    return {CliShellCompletionSegmentTypeCommand, start, cursor - start};
}

void clear_variants(CliShellCompletions* completions) {
    for (KiroString* variant : completions->variants)
        kiro_string_free(variant);
    completions->variants.clear();
    // The selection returns to the first variant.
    completions->selected = 0;
}

void collect_variants(CliShellCompletions* completions) {
    clear_variants(completions);
    const CliShellCompletionSegment segment = current_segment(completions);
    // Only the command word is completed; in the arguments the list stays empty.
    if (segment.type != CliShellCompletionSegmentTypeCommand)
        return;
    const std::string_view prefix(
        kiro_string_get_cstr(cli_shell_line_get_selected(completions->line)) + segment.start,
        segment.length);
    // Walks every registry in id order, each locked while walked, so names come out alphabetically
    // within each registry.
    for (size_t id = 0; id < CliShellRegistryIdCount; id++) {
        CliRegistry* registry = completions->registries[id];
        cli_registry_lock(registry);
        for (const auto& [name, command] : *cli_registry_get_commands(registry)) {
            // The match is case-sensitive; an empty prefix matches every name.
            if (name.starts_with(prefix))
                completions->variants.push_back(kiro_string_alloc_set_str(name.c_str()));
        }
        cli_registry_unlock(registry);
    }
}

void print_cell(CliShellCompletions* completions, size_t index) {
    const char* name = kiro_string_get_cstr(completions->variants[index]);
    if (index == completions->selected)
        printf("\033[7m%-30s\033[0m", name);
    else
        printf("%-30s", name);
}

// Rows below the input line that the list occupies (the cursor ends up that far down).
size_t list_rows(CliShellCompletions* completions) {
    // Example: 4 variants take rows 1 and 2 and the cursor ends on row 2; 3 variants also end on
    // row 2 after the break following the third cell; with none, "no completions" fills row 1.
    return 1 + completions->variants.size() / kColumns;
}

void show_list(CliShellCompletions* completions) {
    // Starts the list on the row below the input line.
    printf("\n\r");
    if (completions->variants.empty())
        printf("\033[31mno completions\033[0m");
    for (size_t i = 0; i < completions->variants.size(); i++) {
        print_cell(completions, i);
        if (i % kColumns == kColumns - 1)
            printf("\r\n");
    }
    // Clears leftovers of a longer earlier list, then moves up list_rows rows to the input line
    // and to the cursor column.
    printf("\033[0J\033[%zuA\033[%zuG", list_rows(completions), cursor_column(completions));
    completions->is_displaying = true;
}

void hide_list(CliShellCompletions* completions) {
    const size_t end = kiro_string_size(cli_shell_line_get_selected(completions->line));
    // Moving past the end of the text before \033[0J keeps the typed text and erases only what
    // follows, including the list rows below.
    printf("\033[%zuG\033[0J\033[%zuG", column_of(completions, end), cursor_column(completions));
    completions->is_displaying = false;
    clear_variants(completions);
}

void redraw_cell(CliShellCompletions* completions, size_t index) {
    // Example: index 4 is on the second list row, so rows_down is 2, at column (4 % 3) * 30 + 1 =
    // 31.
    const size_t rows_down = index / kColumns + 1;
    printf("\033[%zuB\033[%zuG", rows_down, (index % kColumns) * 30 + 1);
    print_cell(completions, index);
    printf("\033[%zuA\033[%zuG", rows_down, cursor_column(completions));
}

void select_variant(CliShellCompletions* completions, size_t index) {
    const size_t previous = completions->selected;
    completions->selected = index;
    // `selected` already holds the new index, so the old cell is drawn plain and the new one
    // highlighted.
    redraw_cell(completions, previous);
    redraw_cell(completions, index);
}

// Replaces the command word before the cursor by the variant.
void insert_variant(CliShellCompletions* completions, const KiroString* variant) {
    CliShellLine* line = completions->line;
    const CliShellCompletionSegment segment = current_segment(completions);
    cli_shell_line_ensure_not_overwriting_history(line);
    KiroString* text = cli_shell_line_get_selected(line);
    // Example: "he foo" with the cursor at 2 becomes "help foo".
    kiro_string_replace_at(text, segment.start, segment.length, kiro_string_get_cstr(variant));
    // Reprints from the start of the word to the end of the text and erases the rest of the row.
    printf("\033[%zuG%s\033[0K", column_of(completions, segment.start),
           kiro_string_get_cstr(text) + segment.start);
    line->line_position = segment.start + kiro_string_size(variant);
    // The reprint leaves the cursor at the end of the text; when text follows the word, as in
    // "help foo", it moves back to just after the word.
    if (line->line_position != kiro_string_size(text))
        printf("\033[%zuG", cursor_column(completions));
}

// Rows of column `column` in the three-column layout.
size_t column_rows(size_t count, size_t column) {
    // Example: 5 variants give columns of 2, 2 and 1 rows.
    return count / kColumns + (column < count % kColumns ? 1 : 0);
}

size_t neighbour_column(size_t count, size_t column, bool to_the_left) {
    // Empty columns are skipped, wrapping around; count must be above zero, because column 0 then
    // has a row, which ends the loop.
    do {
        column = to_the_left ? (column + kColumns - 1) % kColumns : (column + 1) % kColumns;
    } while (column_rows(count, column) == 0);
    return column;
}

size_t variant_above(size_t count, size_t index) {
    if (index >= kColumns)
        return index - kColumns;
    // On the first row the selection wraps to the bottom of the column to the left: with 5
    // variants, index 1 goes to 3 and index 0 to 2.
    const size_t column = neighbour_column(count, index % kColumns, true);
    return (column_rows(count, column) - 1) * kColumns + column;
}

size_t variant_below(size_t count, size_t index) {
    const size_t column = index % kColumns;
    if (index / kColumns + 1 < column_rows(count, column))
        return index + kColumns;
    // From the bottom of a column the selection moves to the top of the next column to the right:
    // with 5 variants, index 4 goes to 2 and index 2 to 0.
    return neighbour_column(count, column, false);
}

bool key_combo_cr(CliKeyCombo, void* component) {
    CliShellCompletions* completions = as_completions(component);
    // Enter with no open list belongs to the line editor.
    if (!completions->is_displaying)
        return false;
    // An empty list just closes.
    if (!completions->variants.empty())
        insert_variant(completions, completions->variants[completions->selected]);
    hide_list(completions);
    fflush(stdout);
    return true;
}

bool key_combo_up_down(CliKeyCombo combo, void* component) {
    CliShellCompletions* completions = as_completions(component);
    if (!completions->is_displaying)
        return false;
    const size_t count = completions->variants.size();
    // The list-walking helpers need at least one variant.
    if (count > 0) {
        select_variant(completions, combo.key == CliKeyUp
                                        ? variant_above(count, completions->selected)
                                        : variant_below(count, completions->selected));
    }
    fflush(stdout);
    return true;
}

bool key_combo_left_right(CliKeyCombo combo, void* component) {
    CliShellCompletions* completions = as_completions(component);
    if (!completions->is_displaying)
        return false;
    const size_t count = completions->variants.size();
    if (count > 0) {
        // Adding count − 1 is one step back modulo count: with 5 variants, selected 0 becomes 4.
        const size_t step = combo.key == CliKeyLeft ? count - 1 : 1;
        select_variant(completions, (completions->selected + step) % count);
    }
    fflush(stdout);
    return true;
}

bool key_combo_tab(CliKeyCombo, void* component) {
    CliShellCompletions* completions = as_completions(component);
    // Reports every Tab as handled, so Tab never reaches the line editor.
    if (completions->is_displaying) {
        const size_t count = completions->variants.size();
        if (count > 0)
            select_variant(completions, (completions->selected + 1) % count);
    } else {
        collect_variants(completions);
        // One match is inserted without showing a list; none or several open the list.
        if (completions->variants.size() == 1) {
            insert_variant(completions, completions->variants[0]);
            clear_variants(completions);
        } else {
            show_list(completions);
        }
    }
    fflush(stdout);
    return true;
}

bool key_combo_esc(CliKeyCombo, void* component) {
    CliShellCompletions* completions = as_completions(component);
    if (!completions->is_displaying)
        return false;
    hide_list(completions);
    fflush(stdout);
    return true;
}

// Any other key closes the list and goes on to the line editor.
bool hide_if_open_and_continue_handling(CliKeyCombo, void* component) {
    CliShellCompletions* completions = as_completions(component);
    if (completions->is_displaying) {
        hide_list(completions);
        fflush(stdout);
    }
    // False lets the line editor handle the key.
    return false;
}

// Each action except Tab returns false when no list is shown, so these keys then reach the line
// editor.
constexpr CliShellKeyComboRecord kCompletionRecords[] = {
    {{CliModKeyNo, CliKeyCR}, key_combo_cr},
    {{CliModKeyNo, CliKeyUp}, key_combo_up_down},
    {{CliModKeyNo, CliKeyDown}, key_combo_up_down},
    {{CliModKeyNo, CliKeyLeft}, key_combo_left_right},
    {{CliModKeyNo, CliKeyRight}, key_combo_left_right},
    {{CliModKeyNo, CliKeyTab}, key_combo_tab},
    {{CliModKeyNo, CliKeyEsc}, key_combo_esc},
};

}  // namespace

// The fallback runs for keys without a record and for keys whose action declined.
const CliShellKeyComboSet cli_shell_completions_key_combo_set = {
    hide_if_open_and_continue_handling,
    sizeof(kCompletionRecords) / sizeof(kCompletionRecords[0]),
    kCompletionRecords,
};

CliShellCompletions* cli_shell_completions_alloc(CliRegistry** registries, CliShell* shell,
                                                 CliShellLine* line) {
    kiro_check(registries);
    // The registries array belongs to the shell and is read on each Tab; the list starts empty and
    // hidden.
    return new CliShellCompletions{registries, shell, line, {}, 0, false};
}

void cli_shell_completions_free(CliShellCompletions* completions) {
    kiro_check(completions);
    // Frees the variant strings, which the component owns.
    clear_variants(completions);
    delete completions;
}

void cli_shell_completions_redraw_if_displaying(CliShellCompletions* completions) {
    // Redraws the list after a notification has moved the input line, keeping the current
    // selection.
    if (completions->is_displaying)
        show_list(completions);
}
