#pragma once
// A terminal for shell tests: the test thread holds one end of the shell's pipe, types keys and
// reads back exactly what the shell printed.
#include <string>
#include <string_view>

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "containers/pipe.h"

class ShellTerminal {
public:
    // Starts a shell on a fresh pipe with the given registry; its message of the day is "MOTD".
    explicit ShellTerminal(CliRegistry* registry, const char* prompt = "917");
    ~ShellTerminal();
    ShellTerminal(const ShellTerminal&) = delete;
    ShellTerminal& operator=(const ShellTerminal&) = delete;

    // Sends `keys`, lets `settle_ms` of simulated time pass and returns what arrived meanwhile.
    std::string type(std::string_view keys, uint32_t settle_ms = 30);
    // What arrived and was not read yet.
    std::string read();
    // Waits for the shell thread to end (the shell frees its own end of the pipe).
    void join();
    // Frees this end, as a terminal that goes away; the shell then ends.
    void hang_up();

    CliShell* shell() { return shell_; }
    PipeSide* end() { return end_; }

private:
    CliShell* shell_;
    PipeSide* end_;
    bool joined_ = false;
};

// The first key sequences a VT100-style terminal sends.
namespace keys {
inline constexpr std::string_view kUp = "\033[A";
inline constexpr std::string_view kDown = "\033[B";
inline constexpr std::string_view kRight = "\033[C";
inline constexpr std::string_view kLeft = "\033[D";
inline constexpr std::string_view kHome = "\033[H";
inline constexpr std::string_view kEnd = "\033[F";
inline constexpr std::string_view kCtrlLeft = "\033[1;5D";
inline constexpr std::string_view kCtrlRight = "\033[1;5C";
}  // namespace keys
