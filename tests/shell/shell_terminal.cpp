/*
 * Runs a shell on one side of a fresh pipe and keeps the other side for the test. The constructor
 * starts the shell and waits for its start-up text. type() sends keys, lets simulated time pass
 * and reads whatever the shell wrote. The destructor hangs up unless that already happened, then
 * join() waits for the shell and frees it, at most once.
 */
#include "shell_terminal.h"

#include <cstdio>

#include "kiro/core/kernel.h"

namespace {

void test_motd(void*) {
    printf("MOTD\r\n");
}

}  // namespace

ShellTerminal::ShellTerminal(CliRegistry* registry, const char* prompt) {
    const PipeSideBundle pipe = pipe_alloc(1024, 1);
    end_ = pipe.alices_side;
    shell_ = cli_shell_alloc(test_motd, nullptr, pipe.bobs_side, registry, nullptr);
    cli_shell_set_prompt(shell_, prompt);
    cli_shell_free_pipe_on_exit(shell_);
    cli_shell_start(shell_);
    // Gives the shell time to print its message of the day and first prompt before the test reads.
    kiro_delay_ms(10);
}

ShellTerminal::~ShellTerminal() {
    if (end_)
        hang_up();
    join();
}

std::string ShellTerminal::type(std::string_view keys, uint32_t settle_ms) {
    pipe_send(end_, keys.data(), keys.size());
    kiro_delay_ms(settle_ms);
    return read();
}

std::string ShellTerminal::read() {
    std::string text(pipe_bytes_available(end_), '\0');
    // The string shrinks to the number of bytes actually received.
    text.resize(pipe_receive(end_, text.data(), text.size()));
    return text;
}

void ShellTerminal::join() {
    if (joined_)
        return;
    cli_shell_join(shell_);
    cli_shell_free(shell_);
    joined_ = true;
}

void ShellTerminal::hang_up() {
    pipe_free(end_);
    end_ = nullptr;
}
