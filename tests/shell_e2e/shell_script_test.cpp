// k40-host shell fed by a script instead of a terminal, against k40-sim over its socket, in real
// time: every line runs, every answer is printed before the session ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs a command line; returns its standard output and sets its exit status.
std::string capture(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    const int raw = pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

class ShellScript : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/k40-shell-script-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        socket_ = dir_ / "wire.sock";
        const std::string sim = K40_SIM;
        const std::string link = "unix:" + socket_.string();
        const std::string log = (dir_ / "device.log").string();
        std::vector<const char*> argv = {sim.c_str(), "--link",    link.c_str(),
                                         "--log",     log.c_str(), nullptr};
        ASSERT_EQ(posix_spawn(&sim_pid_, sim.c_str(), nullptr, nullptr,
                              const_cast<char**>(argv.data()), environ),
                  0);
        for (int i = 0; i < 200 && !fs::exists(socket_); i++)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(fs::exists(socket_)) << "k40-sim did not listen";
    }

    void TearDown() override {
        if (sim_pid_ > 0) {
            kill(sim_pid_, SIGTERM);
            waitpid(sim_pid_, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // `printf SCRIPT | k40-host shell`, bounded so a session that never ends fails the test.
    std::string run_script(const std::string& script, int* status) {
        const std::string host = K40_HOST;
        return capture("printf " + shell_quote(script) + " | timeout 60 " + shell_quote(host) +
                           " --timeout 30000 --link unix:" + shell_quote(socket_.string()) +
                           " shell",
                       status);
    }

    fs::path dir_;
    fs::path socket_;
    pid_t sim_pid_ = 0;
};

TEST_F(ShellScript, EveryLineIsAnsweredBeforeTheSessionEnds) {
    struct Case {
        std::string script;
        std::vector<std::string> answers;
    };
    const Case cases[] = {
        {"echo hello\nuptime\n", {"hello\r\n", "Uptime: "}},
        {"uptime\nfree\n", {"Uptime: ", "Free heap size: ", "Maximum pool block: "}},
    };
    for (const Case& c : cases) {
        int status = -1;
        const std::string output = run_script(c.script, &status);
        EXPECT_EQ(status, 0) << c.script;
        for (const std::string& answer : c.answers)
            EXPECT_NE(output.find(answer), std::string::npos)
                << "no " << answer << " for " << c.script << " in:\n"
                << output;
    }
}

}  // namespace
