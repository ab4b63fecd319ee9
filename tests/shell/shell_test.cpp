// The interactive shell over a pipe: line editing, history, completion, commands, notifications.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "firmware_run.h"
#include "kiro/core/kernel.h"
#include "shell_terminal.h"
#include "kiro/core/string.h"
#include "task.h"

namespace {

using namespace keys;

// The message of the day from the terminal, a blank line, then the default prompt 917>: followed
// by a space.
constexpr std::string_view kStart = "MOTD\r\n\r\n917>: ";
constexpr std::string_view kPrompt = "\r\n917>: ";

// context is the command's own name, passed when it is registered, so the command prints its name.
void print_name(PipeSide*, KiroString*, void* context) {
    printf("%s", static_cast<const char*>(context));
}

// Prints the name of the thread the command runs in.
void print_thread(PipeSide*, KiroString*, void*) {
    printf("%s", pcTaskGetName(nullptr));
}

// Echoes the arguments in brackets, so the tests can see exactly which line was run.
void print_args(PipeSide*, KiroString* args, void*) {
    printf("[%s]", kiro_string_get_cstr(args));
}

// Writes to the pipe itself; its standard output is not the terminal.
void write_to_pipe(PipeSide* pipe, KiroString*, void*) {
    // Only raw reaches the terminal; the expected output shows no elsewhere.
    pipe_send(pipe, "raw", 3);
    printf("elsewhere\n");
}

// Set by the command's thread when it stops; the test clears it before each run and reads it
// afterwards.
bool g_wait_stopped;

// Runs until Ctrl+C or a closed terminal, like the log command.
void wait_for_stop(PipeSide* pipe, KiroString*, void*) {
    printf("waiting\r\n");
    fflush(stdout);
    // Polls every 100 ms, which is why the test waits 200 ms after sending Ctrl+C.
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe))
        kiro_delay_ms(100);
    g_wait_stopped = true;
}

CliRegistry* test_registry(const std::vector<const char*>& extra_names = {}) {
    CliRegistry* registry = cli_registry_alloc();
    for (const char* name : {"free", "free_blocks", "uptime"})
        cli_registry_add_command(registry, name, CliCommandFlagDefault, print_name,
                                 const_cast<char*>(name));
    for (const char* name : extra_names)
        cli_registry_add_command(registry, name, CliCommandFlagDefault, print_name,
                                 const_cast<char*>(name));
    cli_registry_add_command(registry, "where", CliCommandFlagDefault, print_thread, nullptr);
    // Runs in the shell's own thread, named CliShell, not in a thread of its own.
    cli_registry_add_command(registry, "here", CliCommandFlagUseShellThread, print_thread, nullptr);
    cli_registry_add_command(registry, "args", CliCommandFlagDefault, print_args, nullptr);
    cli_registry_add_command(registry, "wait", CliCommandFlagDefault, wait_for_stop, nullptr);
    cli_registry_add_command(registry, "raw", CliCommandFlagDontAttachStdio, write_to_pipe,
                             nullptr);
    return registry;
}

// Runs `test` against a fresh shell whose start-up output has been checked and read.
void with_shell(const std::function<void(ShellTerminal&)>& test,
                const std::vector<const char*>& extra_names = {}) {
    k40test::run_printing_thread_test([&] {
        CliRegistry* registry = test_registry(extra_names);
        {
            // The inner scope destroys the terminal, joining the shell, before the registry is
            // freed.
            ShellTerminal terminal(registry);
            EXPECT_EQ(terminal.read(), kStart);
            test(terminal);
        }
        cli_registry_free(registry);
    });
}

std::string concat(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts)
        text += part;
    return text;
}

struct EditCase {
    const char* name;
    std::string keys;
    std::string output;
    std::string command;  // what Enter then runs ("args ..." echoes its arguments)
};

TEST(Shell, LineEditing) {
    // Columns are 1-based and the prompt takes six, so the line starts at column 7: Home on args q
    // goes to 7 and End to 7 + 6 = 13. Ctrl+W on args one two removes two and leaves the cursor at
    // 7 + 9 = 16. A backspace at column 0 only rings the bell.
    const EditCase cases[] = {
        {"typing", "args ab", "args ab", "[ab]"},
        {"insert", concat({"args ac", kLeft, "b"}), "args ac\033[1D\033[4hb\033[4l", "[abc]"},
        {"left at column 0", concat({kLeft, kLeft, "args x"}), "args x", "[x]"},
        {"right at the end", concat({"args x", kRight}), "args x", "[x]"},
        {"backspace at column 0", "\177args y", "\aargs y", "[y]"},
        {"backspace at the end", "args yz\177", "args yz\033[1D\033[0K", "[y]"},
        {"backspace inside", concat({"args xyz", kLeft, kLeft, "\b"}),
         "args xyz\033[1D\033[1D\033[1Dyz\033[0K\033[2D", "[yz]"},
        {"home and end", concat({"args q", kHome, kEnd}), "args q\033[7G\033[13G", "[q]"},
        {"home then type", concat({"rgs p", kHome, "a"}), "rgs p\033[7G\033[4ha\033[4l", "[p]"},
        {"ctrl left and right", concat({"args foo_1 bar", kCtrlLeft, kCtrlLeft, kCtrlRight}),
         "args foo_1 bar\033[18G\033[17G\033[18G", "[foo_1 bar]"},
        {"ctrl left over other characters", concat({"args a-+-", kCtrlLeft}), "args a-+-\033[13G",
         "[a-+-]"},
        {"ctrl w", "args one two\027", "args one two\033[16G\033[0K\033[16G", "[one]"},
        {"ctrl w in the middle", concat({"args one two", kCtrlLeft, kLeft, "\027"}),
         "args one two\033[16G\033[1D\033[12G two\033[0K\033[12G", "[ two]"},
        {"ctrl l", "args l\014", "args l\033[2J\033[3J\033[1;1H917>: args l\033[13G", "[l]"},
    };
    k40test::run_printing_thread_test([&] {
        CliRegistry* registry = test_registry();
        for (const EditCase& c : cases) {
            // Each case gets a fresh shell on the shared registry, so no history carries over.
            ShellTerminal terminal(registry);
            EXPECT_EQ(terminal.read(), kStart);
            EXPECT_EQ(terminal.type(c.keys), c.output) << c.name;
            // Enter echoes a line break, then the command's output, then a new prompt.
            EXPECT_EQ(terminal.type("\r"), concat({"\r\n", c.command, kPrompt})) << c.name;
        }
        cli_registry_free(registry);
    });
}

TEST(Shell, CtrlCClearsTheLine) {
    with_shell([](ShellTerminal& terminal) {
        // Ctrl+C prints ^C and a new prompt and drops the typed text.
        EXPECT_EQ(terminal.type("args half\003"), concat({"args half^C", kPrompt}));
        EXPECT_EQ(terminal.type("\r"), kPrompt);  // an empty line: only a new prompt
    });
}

TEST(Shell, UnknownCommand) {
    with_shell([](ShellTerminal& terminal) {
        // The trailing spaces are not part of the name in the error message.
        EXPECT_EQ(terminal.type("nope  \r"),
                  concat({"nope  \r\n\033[31mcould not find command `nope`, try `help`\033[0m",
                          kPrompt}));
    });
}

// Commands run in a thread named after them with the pipe as standard I/O, unless they ask for
// the shell's thread.
TEST(Shell, CommandThreads) {
    with_shell([](ShellTerminal& terminal) {
        EXPECT_EQ(terminal.type("where\r"), concat({"where\r\nwhere", kPrompt}));
        EXPECT_EQ(terminal.type("here\r"), concat({"here\r\nCliShell", kPrompt}));
        // Only the one space after the name is dropped: a line of two spaces, args, two spaces, a
        // b and a space echoes [ a b].
        EXPECT_EQ(terminal.type("  args  a b \r"), concat({"  args  a b \r\n[ a b]", kPrompt}));
        EXPECT_EQ(terminal.type("raw\r"), concat({"raw\r\nraw", kPrompt}));
    });
}

TEST(Shell, HelpListsBothRegistriesInThreeColumns) {
    with_shell([](ShellTerminal& terminal) {
        char expected[1024];
        // Eleven names in 30-character columns, three to a row, make four rows, the last with two.
        // The registry's commands come in alphabetical order, followed by ?, exit and help.
        snprintf(expected, sizeof expected,
                 "help\r\nAvailable commands:\r\n\033[32m"
                 "%-30s%-30s%-30s\r\n%-30s%-30s%-30s\r\n%-30s%-30s%-30s\r\n%-30s%-30s"
                 "\033[0m\r\nFind out more: README.md",
                 "args", "free", "free_blocks", "here", "raw", "uptime", "wait", "where", "?",
                 "exit", "help");
        EXPECT_EQ(terminal.type("help\r"), concat({expected, kPrompt}));
        // Only the first 24 characters are compared: the echoed ? with its line break (3) plus the
        // header line (21).
        EXPECT_EQ(terminal.type("?\r").substr(0, 24), "?\r\nAvailable commands:\r\n");
    });
}

// The shown entry after a series of Up presses ("" when the last press changed nothing).
std::string shown_after(ShellTerminal& terminal, int presses) {
    // Returns only the last press's output.
    std::string output;
    for (int i = 0; i < presses; i++)
        output = terminal.type(kUp);
    return output;
}

TEST(Shell, HistoryKeepsNineCommandsWithoutDuplicates) {
    with_shell([](ShellTerminal& terminal) {
        for (int i = 0; i < 3; i++)
            terminal.type("args same\r");
        // Three runs of the same line are stored once, so a second Up has nothing to show.
        EXPECT_EQ(shown_after(terminal, 1), "\033[1G917>: args same\033[0K");
        EXPECT_EQ(terminal.type(kUp), "");  // only one copy
        // Down from the newest entry returns to an empty line; another Down changes nothing.
        EXPECT_EQ(terminal.type(kDown), "\033[1G917>: \033[0K");
        EXPECT_EQ(terminal.type(kDown), "");

        for (int i = 1; i <= 12; i++)
            terminal.type("args " + std::to_string(i) + "\r");
        // The history keeps nine entries, so after args 1 to 12 the oldest one left is args 4 (12
        // down to 4); args same and args 1 to 3 are gone.
        EXPECT_EQ(shown_after(terminal, 9), "\033[1G917>: args 4\033[0K");
        EXPECT_EQ(terminal.type(kUp), "");

        // Running an older entry moves it to the front instead of copying it.
        EXPECT_EQ(terminal.type("\r"), concat({"\r\n[4]", kPrompt}));
        EXPECT_EQ(shown_after(terminal, 1), "\033[1G917>: args 4\033[0K");
        // args 4 now sits at the front, so the next entry back is args 12.
        EXPECT_EQ(terminal.type(kUp), "\033[1G917>: args 12\033[0K");
    });
}

// Editing a shown entry works on a copy: the entry stays in the history as it was.
TEST(Shell, EditingAHistoryEntryLeavesItIntact) {
    with_shell([](ShellTerminal& terminal) {
        terminal.type("args a\r");
        terminal.type(kUp);
        // Up shows args a, and the typed b makes args ab, which runs and echoes [ab].
        EXPECT_EQ(terminal.type("b\r"), concat({"b\r\n[ab]", kPrompt}));
        // The history now holds args ab and then args a, unchanged.
        EXPECT_EQ(shown_after(terminal, 2), "\033[1G917>: args a\033[0K");
        // Ctrl+C on a shown entry clears the editing line and goes back to it.
        EXPECT_EQ(terminal.type("\003\r"), concat({"^C", kPrompt, kPrompt}));
    });
}

std::string cell(std::string_view name, bool selected) {
    char text[64];
    // A 30-character cell, in reverse video when selected.
    snprintf(text, sizeof text, selected ? "\033[7m%-30s\033[0m" : "%-30s",
             std::string(name).c_str());
    return text;
}

TEST(Shell, TabCompletesOrListsCommands) {
    with_shell([](ShellTerminal& terminal) {
        // A single match: the cursor goes to column 7, writes uptime and erases the rest of the
        // line.
        EXPECT_EQ(terminal.type("up\t"), "up\033[7Guptime\033[0K");
        EXPECT_EQ(terminal.type("\r"), concat({"\r\nuptime", kPrompt}));

        // Two matches open a list on the line below with the first cell selected, then go back up
        // to column 9 (7 plus the two typed characters).
        EXPECT_EQ(terminal.type("fr\t"),
                  concat({"fr\n\r", cell("free", true), cell("free_blocks", false),
                          "\033[0J\033[1A\033[9G"}));
        // Tab moves the selection (only the two cells are redrawn), Enter takes it.
        EXPECT_EQ(terminal.type("\t"),
                  concat({"\033[1B\033[1G", cell("free", false), "\033[1A\033[9G",
                          "\033[1B\033[31G", cell("free_blocks", true), "\033[1A\033[9G"}));
        // Enter writes free_blocks from column 7, leaves the cursor at 7 + 11 = 18 and clears the
        // list; a second Enter runs the command.
        EXPECT_EQ(terminal.type("\r"), "\033[7Gfree_blocks\033[0K\033[18G\033[0J\033[18G");
        EXPECT_EQ(terminal.type("\r"), concat({"\r\nfree_blocks", kPrompt}));
    });
}

TEST(Shell, TabInTheArgumentsHasNoCompletions) {
    with_shell([](ShellTerminal& terminal) {
        // After args and a space the cursor is at column 7 + 5 = 12, where it returns under the
        // message.
        EXPECT_EQ(terminal.type("args \t"),
                  "args \n\r\033[31mno completions\033[0m\033[0J\033[1A\033[12G");
        // Any other key closes the list and is then typed.
        EXPECT_EQ(terminal.type("x"), "\033[12G\033[0J\033[12Gx");
        EXPECT_EQ(terminal.type("\r"), concat({"\r\n[x]", kPrompt}));
    });
}

TEST(Shell, EscClosesTheList) {
    with_shell([](ShellTerminal& terminal) {
        terminal.type("fr\t");
        // After Esc closes the list the line is still fr at column 9, so typing ee makes free.
        EXPECT_EQ(terminal.type("\033", 30), "\033[9G\033[0J\033[9G");
        EXPECT_EQ(terminal.type("ee\r"), concat({"ee\r\nfree", kPrompt}));
    });
}

// The selected variant: the last cell drawn in reverse video.
std::string selected_in(const std::string& output) {
    // 4 skips the reverse-video sequence; the name ends at the first space of the cell's padding.
    const size_t start = output.rfind("\033[7m") + 4;
    return output.substr(start, output.find(' ', start) - start);
}

// Seven variants in three columns:  n1 n2 n3 / n4 n5 n6 / n7.
TEST(Shell, ListNavigationInThreeColumns) {
    struct Move {
        std::string_view key;
        const char* selected;
    };
    // Expected selection after each key, starting from n1. Up and Down run through a column and
    // continue at the bottom of the previous or the top of the next, wrapping between the first
    // and last column. Left and Right step through the list in order and wrap at its ends.
    const Move moves[] = {
        {kUp, "n6"},    {kDown, "n1"}, {kDown, "n4"}, {kDown, "n7"}, {kDown, "n2"},  {kUp, "n7"},
        {kRight, "n1"}, {kLeft, "n7"}, {kLeft, "n6"}, {kDown, "n1"}, {kRight, "n2"}, {kDown, "n5"},
        {kDown, "n3"},  {kUp, "n5"},   {kUp, "n2"},   {kUp, "n7"},
    };
    with_shell(
        [&](ShellTerminal& terminal) {
            EXPECT_EQ(selected_in(terminal.type("n\t")), "n1");
            for (const Move& move : moves)
                EXPECT_EQ(selected_in(terminal.type(move.key)), move.selected);
            // The first Enter puts n7 into the line; the second runs it.
            terminal.type("\r");
            EXPECT_EQ(terminal.type("\r"), concat({"\r\nn7", kPrompt}));
        },
        {"n1", "n2", "n3", "n4", "n5", "n6", "n7"});
}

TEST(Shell, NotificationPrintsAboveTheLineBeingTyped) {
    with_shell([](ShellTerminal& terminal) {
        // The line is args half, with the cursor before its last character.
        terminal.type(concat({"args half", kLeft}));
        KiroThread* notifier = k40test::start_thread(
            "Notifier",
            [&] {
                KiroString* text = kiro_string_alloc_set_str("first\r\nsecond");
                cli_shell_notification_print(terminal.shell(), text);
                kiro_string_free(text);
            },
            k40test::kPrintingThreadStackSize);
        // Joining first means the notification is fully written before the terminal is read.
        k40test::join_and_free(notifier);
        // Each notification line gets the prompt's name as a prefix. Then the prompt and line are
        // redrawn, with the cursor back at 7 + 8 = 15.
        EXPECT_EQ(terminal.read(),
                  "\033[1G\033[96m[917]\033[0m first\033[0m\033[0K\r\n"
                  "\033[96m[917]\033[0m second\033[0m\033[0K\r\n"
                  "\033[1G917>: args half\033[0K\033[15G");
        // The line is unchanged.
        EXPECT_EQ(terminal.type("!\r"), concat({"\033[4h!\033[4l\r\n[hal!f]", kPrompt}));
    });
}

TEST(Shell, ExitAndCtrlDEndTheShell) {
    k40test::run_printing_thread_test([] {
        CliRegistry* registry = test_registry();
        // exit, and Ctrl+D on a line that is not empty, both end the shell.
        for (const char* keys : {"exit\r", "args x\004"}) {
            ShellTerminal terminal(registry);
            terminal.read();
            const std::string output = terminal.type(keys);
            terminal.join();
            // The shell freed its own side on exit, so this side, still held, sees the pipe as
            // broken.
            EXPECT_EQ(pipe_state(terminal.end()), PipeStateBroken) << keys;
            EXPECT_EQ(output.find("917>"), std::string::npos) << "no prompt after " << keys;
        }
        cli_registry_free(registry);
    });
}

// Ctrl+C reaches a running command as a byte; a terminal that goes away ends the command and
// then the shell.
TEST(Shell, RunningCommandStopsOnCtrlCOrHangUp) {
    k40test::run_printing_thread_test([] {
        CliRegistry* registry = test_registry();
        {
            ShellTerminal terminal(registry);
            terminal.read();
            g_wait_stopped = false;
            // While the command runs, no prompt is printed.
            EXPECT_EQ(terminal.type("wait\r"), "wait\r\nwaiting\r\n");
            EXPECT_EQ(terminal.type("\003", 200), kPrompt);
            EXPECT_TRUE(g_wait_stopped);

            g_wait_stopped = false;
            terminal.type("wait\r");
            // The command sees the broken pipe and stops, after which the shell ends too, so join
            // returns.
            terminal.hang_up();
            terminal.join();
            EXPECT_TRUE(g_wait_stopped);
        }
        cli_registry_free(registry);
    });
}

// The shell survives any byte sequence: afterwards it still runs commands.
TEST(Shell, SurvivesRandomInput) {
    with_shell([](ShellTerminal& terminal) {
        // A fixed seed makes every run send the same bytes.
        std::mt19937 random(917);
        for (int round = 0; round < 300; round++) {
            std::string keys;
            const size_t length = 1 + random() % 40;
            for (size_t i = 0; i < length; i++) {
                const uint32_t pick = random() % 10;
                // Three in ten bytes come from the 18 characters of the key table, five in ten are
                // printable (space through tilde) and two in ten are any byte.
                char byte = pick < 3   ? "\033[1;5ABCDFH\t\r\177\b\027\014\003"[random() % 18]
                            : pick < 8 ? char(' ' + random() % 95)
                                       : char(random());
                if (byte == '\004')  // Ctrl+D would end the shell
                    byte = 'd';
                keys += byte;
            }
            // A settle time of 1 to 15 ms lets bytes arrive while the shell is partway through a
            // sequence.
            terminal.type(keys, 1 + random() % 15);
        }
        // Ctrl+C clears a partly typed line and Esc closes an open list, as the earlier tests
        // show, before the final check.
        terminal.type("\003\033\033");
        // Checks 14 characters: the echoed where, its line break, the output where and its line
        // break.
        EXPECT_EQ(terminal.type("where\r").substr(0, 14), "where\r\nwhere\r\n");
    });
}

}  // namespace
