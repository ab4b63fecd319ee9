// k40-host shell in a real terminal against k40-sim, in real time: tmux runs the terminal, the
// test types with send-keys and reads the screen with capture-pane.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using shell_e2e::capture;
using shell_e2e::shell_quote;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

std::string read_file(const fs::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// A scratch folder, the simulated device on a Unix socket in it, and a tmux server of its own.
class ShellE2e : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(K40_SANITIZE)
        // A terminal session in real time: its waits are not made for sanitizer speeds.
        GTEST_SKIP() << "real-time terminal session; covered by the default build";
#endif
        ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0)
            << "tmux is needed for this test (apt-get install tmux)";
        tmux_ = "tmux -L k40e2e" + std::to_string(getpid()) + " -f /dev/null ";
        std::string error;
        ASSERT_TRUE(sim_.start(K40_SIM, &error)) << error;
        dir_ = sim_.dir();
    }

    void TearDown() override {
        if (!tmux_.empty())
            std::system((tmux_ + "kill-server 2>/dev/null").c_str());
    }

    // Opens k40-host shell in a 120x40 terminal; when it ends, the terminal's settings and the
    // exit status are written to files.
    void open_shell() {
        const std::string host = K40_HOST;
        const std::string script = shell_quote(host) + " --timeout 30000 --link unix:" +
                                   shell_quote(sim_.socket().string()) + " shell; echo $? > " +
                                   shell_quote((dir_ / "status").string()) + "; stty -a > " +
                                   shell_quote((dir_ / "stty").string()) + "; sleep 30";
        ASSERT_EQ(std::system((tmux_ + "new-session -d -s shell -x 120 -y 40 " +
                               shell_quote("bash -c " + shell_quote(script)))
                                  .c_str()),
                  0);
    }

    // Key names as tmux knows them (Enter, Left, C-c, ...).
    void keys(const std::string& names) {
        ASSERT_EQ(std::system((tmux_ + "send-keys -t shell " + names).c_str()), 0);
    }

    // Text typed as it stands.
    void type(const std::string& text) {
        ASSERT_EQ(std::system((tmux_ + "send-keys -t shell -l " + shell_quote(text)).c_str()), 0);
    }

    std::string screen() {
        return capture(tmux_ + "capture-pane -p -t shell");
    }

    // What a failure message needs: the screen, how k40-host ended, the end of the device log.
    std::string diagnostics() {
        const std::string log = read_file(dir_ / "device.log");
        return screen() + "\n--- k40-host status: " + read_file(dir_ / "status") +
               "\n--- device log (end) ---\n" +
               log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    }

    // The screen once it shows `text` (the last screen if it never does).
    bool screen_shows(const std::string& text, std::chrono::milliseconds limit = 10s) {
        return eventually([&] { return screen().find(text) != std::string::npos; }, limit);
    }

    // The last line of the screen that is not empty.
    std::string cursor_line() {
        const std::string text = screen();
        size_t end = text.find_last_not_of("\n ");
        if (end == std::string::npos)
            return "";
        const size_t start = text.rfind('\n', end);
        return text.substr(start == std::string::npos ? 0 : start + 1, end - start);
    }

    // k40-host has ended with status 0 and left the terminal as it found it.
    void expect_clean_exit() {
        ASSERT_TRUE(eventually([&] {
            return fs::exists(dir_ / "stty") && fs::file_size(dir_ / "stty") > 0;
        })) << diagnostics();
        EXPECT_EQ(read_file(dir_ / "status"), "0\n");
        const std::string settings = read_file(dir_ / "stty");
        std::istringstream words(settings);
        const std::set<std::string> modes{std::istream_iterator<std::string>(words), {}};
        for (const char* mode : {"icanon", "echo", "isig", "opost", "icrnl"})
            EXPECT_TRUE(modes.contains(mode)) << mode << " not restored\n" << settings;
    }

    shell_e2e::RealTimeSim sim_;
    fs::path dir_;
    std::string tmux_;
};

TEST_F(ShellE2e, TypingEditingCompletingAndTop) {
    open_shell();
    ASSERT_TRUE(screen_shows("Welcome to TAVO Hub 917 Command Line Interface!", 30s))
        << diagnostics();
    ASSERT_TRUE(screen_shows("917>:")) << diagnostics();

    // Tab lists both commands that start with "fr" below the line.
    type("fr");
    keys("Tab");
    ASSERT_TRUE(screen_shows("free_blocks")) << screen();
    EXPECT_NE(screen().find("free                          free_blocks"), std::string::npos)
        << screen();
    keys("C-c");
    ASSERT_TRUE(eventually([&] { return cursor_line() == "917>:"; })) << screen();

    // Editing with the arrows: the missing letter goes in the middle of the word.
    type("echo wrld");
    keys("Left Left Left");
    type("o");
    ASSERT_TRUE(eventually([&] { return cursor_line() == "917>: echo world"; })) << screen();
    keys("Enter");
    ASSERT_TRUE(eventually([&] { return cursor_line() == "917>:"; })) << screen();
    EXPECT_NE(screen().find("917>: echo world\nworld\n"), std::string::npos) << screen();
    type("cho again");
    ASSERT_TRUE(eventually([&] { return cursor_line() == "917>: cho again"; })) << screen();
    keys("C-Left C-Left C-Left");
    type("e");
    ASSERT_TRUE(eventually([&] { return cursor_line() == "917>: echo again"; })) << screen();
    keys("Enter");
    ASSERT_TRUE(screen_shows("917>: echo again\nagain\n")) << screen();

    // Tab completes a unique prefix at once.
    type("up");
    keys("Tab");
    ASSERT_TRUE(eventually([&] { return cursor_line() == "917>: uptime"; })) << screen();
    keys("Enter");
    ASSERT_TRUE(screen_shows("Uptime: 00d 00h 00m ")) << screen();

    // top redraws one screen per second until Ctrl+C.
    type("top");
    keys("Enter");
    // The screen is redrawn in place: wait for one that has every part.
    std::string top_screen;
    ASSERT_TRUE(eventually([&] {
        top_screen = screen();
        for (const char* part : {"Threads: ", "AppID", "Stack Min", "%CPU", "CliShell",
                                 "CliIntercomSrv", "IntercomSrv", "top "}) {
            if (top_screen.find(part) == std::string::npos)
                return false;
        }
        return true;
    })) << top_screen;
    EXPECT_EQ(top_screen.find("Threads: "), 0u) << "top draws from the top left corner\n"
                                                << top_screen;
    keys("C-c");
    ASSERT_TRUE(eventually([&] { return cursor_line() == "917>:"; })) << screen();

    type("exit");
    keys("Enter");
    expect_clean_exit();
}

TEST_F(ShellE2e, EscapeKeyLeavesAndRestoresTheTerminal) {
    open_shell();
    ASSERT_TRUE(screen_shows("917>:", 30s)) << diagnostics();
    type("echo half");
    keys("C-]");
    expect_clean_exit();

    // The device ended the shell on the host's Disconnect: a new session gets a fresh one.
    std::system((tmux_ + "kill-session -t shell").c_str());
    fs::remove(dir_ / "stty");
    open_shell();
    ASSERT_TRUE(screen_shows("917>:", 30s)) << diagnostics();
    keys("Up");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(cursor_line(), "917>:") << "a fresh shell has no history\n" << screen();
    type("exit");
    keys("Enter");
    expect_clean_exit();
}

}  // namespace
