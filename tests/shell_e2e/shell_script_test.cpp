// k40-host shell fed by a script instead of a terminal, against k40-sim over its socket, in real
// time: every line runs, every answer is printed before the session ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"

namespace {

using shell_e2e::capture;
using shell_e2e::shell_quote;

class ShellScript : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim_.start(K40_SIM, &error)) << error;
    }

    // `printf SCRIPT | k40-host shell`, bounded so a session that never ends fails the test.
    std::string run_script(const std::string& script, int* status) {
        const std::string host = K40_HOST;
        return capture("printf " + shell_quote(script) + " | timeout 60 " + shell_quote(host) +
                           " --timeout 30000 --link unix:" + shell_quote(sim_.socket().string()) +
                           " shell",
                       status);
    }

    shell_e2e::RealTimeSim sim_;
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
