// The command registry and the helpers for command bodies.
#include <gtest/gtest.h>

#include "cli/cli_command.h"
#include "cli/cli_registry.h"
#include "firmware_run.h"
#include "containers/pipe.h"
#include "kiro/core/string.h"

namespace {

// Two empty bodies, told apart only by their addresses.
void first_body(PipeSide*, KiroString*, void*) {}
void second_body(PipeSide*, KiroString*, void*) {}

// A fresh KiroString is built and freed for each query, so callers can pass plain C strings.
bool lookup(CliRegistry* registry, const char* name, CliRegistryCommand* command) {
    KiroString* text = kiro_string_alloc_set_str(name);
    const bool found = cli_registry_get_command(registry, text, command);
    kiro_string_free(text);
    return found;
}

TEST(CliRegistry, LooksUpExactNamesAndKeepsTheLastRegistration) {
    k40test::run_printing_thread_test([] {
        CliRegistry* registry = cli_registry_alloc();
        int context = 0;
        cli_registry_add_command(registry, "free", CliCommandFlagDefault, first_body, nullptr);
        // Registering "free" a second time replaces the first entry's body, context, flags and
        // stack depth, and does not add another entry.
        cli_registry_add_command_ex(registry, "free", CliCommandFlagParallelSafe, second_body,
                                    &context, 2048);
        cli_registry_add_command(registry, "free_blocks", CliCommandFlagDefault, first_body,
                                 nullptr);

        CliRegistryCommand command{};
        ASSERT_TRUE(lookup(registry, "free", &command));
        EXPECT_EQ(command.execute_callback, second_body);
        EXPECT_EQ(command.context, &context);
        EXPECT_EQ(command.flags, CliCommandFlagParallelSafe);
        EXPECT_EQ(command.stack_depth, 2048u);

        ASSERT_TRUE(lookup(registry, "free_blocks", &command));
        // 4096 is what cli_registry_add_command gives when no depth is passed.
        EXPECT_EQ(command.stack_depth, 4096u);  // the default
        // Matching is exact and case-sensitive: prefixes, a trailing space, a longer name and the
        // empty name all miss.
        for (const char* miss : {"fre", "Free", "free ", "free_blocks2", ""})
            EXPECT_FALSE(lookup(registry, miss, &command)) << miss;

        // The command list is read only while the registry is locked. It holds 2 entries because
        // the second "free" replaced the first.
        cli_registry_lock(registry);
        EXPECT_EQ(cli_registry_get_commands(registry)->size(), 2u);
        cli_registry_unlock(registry);
        cli_registry_free(registry);
    });
}

// Each misuse is expected to crash: a name with a space, the shell-thread flag combined with
// DontAttachStdio, and a null body. The registries are never freed, because each run ends in the
// crash.
TEST(CliRegistry, MisuseIsFatal) {
    EXPECT_KIRO_CRASH(k40test::run_printing_thread_test([] {
                          cli_registry_add_command(cli_registry_alloc(), "two words",
                                                   CliCommandFlagDefault, first_body, nullptr);
                      }),
                      "command names are one word");
    EXPECT_KIRO_CRASH(k40test::run_printing_thread_test([] {
                          cli_registry_add_command(
                              cli_registry_alloc(), "both",
                              static_cast<CliCommandFlag>(CliCommandFlagUseShellThread |
                                                          CliCommandFlagDontAttachStdio),
                              first_body, nullptr);
                      }),
                      "shell thread");
    EXPECT_KIRO_CRASH(k40test::run_printing_thread_test([] {
                          cli_registry_add_command(cli_registry_alloc(), "none",
                                                   CliCommandFlagDefault, nullptr, nullptr);
                      }),
                      "CRASH");
}

// Ctrl+C or a closed terminal stops a long-running command; any other waiting byte is eaten.
TEST(CliCommand, StopsOnEtxOrBrokenPipe) {
    k40test::run_printing_thread_test([] {
        PipeSideBundle pipe = pipe_alloc(16, 1);
        // On an empty pipe the check returns false.
        EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side));
        pipe_send(pipe.alices_side, "x\003", 2);
        // A waiting byte that is not ETX is eaten and gives false, leaving the "\003" for the next
        // call.
        EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side));
        EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 1u);
        EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side));
        EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 0u);

        pipe_free(pipe.alices_side);
        // Once the other side is freed, the pipe counts as broken even with no byte waiting.
        EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side));
        pipe_free(pipe.bobs_side);
    });
}

TEST(CliCommand, PrintsUsage) {
    k40test::run_printing_thread_test([] {
        PipeSideBundle pipe = pipe_alloc(256, 1);
        pipe_install_as_stdio(pipe.bobs_side);
        // The expected text shows the format: "<name>: illegal option -- <option>", CR LF, then
        // "usage: <name> <args>".
        cli_print_usage("top", "[interval]", "-x");
        // stdout is flushed so that its buffered bytes reach the pipe before they are counted and
        // read.
        fflush(stdout);
        // Zero-filled so that the received bytes, which carry no terminator, still form a C
        // string.
        char text[128] = {};
        pipe_receive(pipe.alices_side, text, pipe_bytes_available(pipe.alices_side));
        EXPECT_STREQ(text, "top: illegal option -- -x\r\nusage: top [interval]");
        // The thread's stdout and stdin callbacks are cleared before the pipe sides are freed.
        kiro_thread_set_stdout_callback(nullptr, nullptr);
        kiro_thread_set_stdin_callback(nullptr, nullptr);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    });
}

}  // namespace
