// The whole firmware image booted by k40-sim: the start-up lines on the log port, in order.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace {

// Runs the k40-sim binary as a child process with the given options and checks what it prints and
// how it exits. run_sim starts it through the shell with stderr merged into stdout, collects every
// byte of output and reduces the exit status to a plain code. messages uses a regex to pull out
// the level letter and text of one tag's log lines, and expect_launcher_lines uses that to check
// the startup launcher's summary lines. The tests check the order of the hardware bring-up tags,
// identical output from two virtual-time runs, exit code 2 for refused options, and exit code 3
// with a crash report when the heap is too small.
struct SimRun {
    std::string output;
    int status = -1;
};

SimRun run_sim(const std::string& arguments) {
    SimRun run;
    std::string command = std::string(K40_SIM_PATH) + " " + arguments + " 2>&1";
    // popen hands the whole command to the shell, which splits the arguments string. If popen
    // fails, the run keeps status -1 and empty output.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    std::array<char, 4096> chunk;
    size_t n;
    // Reads until fread returns 0, which happens at end of file or on a read error. Bytes are
    // appended by count, so the escape bytes of the colour codes are kept as they are.
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        run.output.append(chunk.data(), n);
    }
    int status = pclose(pipe);
    // A child ended by a signal has no exit code and is reported as -1, which no test accepts.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The messages of the log lines with a given tag, in order, without tick and colours.
std::vector<std::string> messages(const std::string& output, const std::string& tag) {
    std::vector<std::string> found;
    // Matches "tick ESC[0;3Xm[L][tag] ESC[0m text\r\n", with the tag spliced in as regex text.
    // Group 2 (the level letter) and group 3 (the text up to the carriage return) are joined,
    // giving for example "I Starting 4 services".
    std::regex line("([0-9]+) \x1b\\[0;3[0-9]m\\[([EWIDT])\\]\\[" + tag +
                    "\\] \x1b\\[0m([^\r]*)\r\n");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line);
         it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[2].str() + " " + (*it)[3].str());
    }
    return found;
}

void expect_launcher_lines(const std::string& output) {
    std::vector<std::string> lines = messages(output, "SvcStartup");
    // ASSERT stops the check here, before front() and back() are read on a vector with fewer than
    // two lines.
    ASSERT_GE(lines.size(), 2u) << output;
    EXPECT_TRUE(std::regex_match(lines.front(), std::regex("I Starting [0-9]+ services")));
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex("I Running [0-9]+ startup hooks")));
    // One debug line per service between the two, and the counts agree with them.
    size_t services = lines.size() - 2;
    // With 6 matched lines, services is 4, so the first line must read exactly "I Starting 4
    // services".
    EXPECT_EQ(lines.front(), "I Starting " + std::to_string(services) + " services");
    for (size_t i = 1; i + 1 < lines.size(); i++) {
        EXPECT_EQ(lines[i].rfind("D Starting service ", 0), 0u) << lines[i];
    }
}

TEST(Boot, VirtualTimeLogsHardwareBringUpThenTheLauncher) {
    SimRun run = run_sim("--time virtual --run-ms 200");
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::string> order;
    for (const char* tag :
         {"KiroHalOs", "KiroHalClock", "KiroHalInterrupt", "KiroHalResources", "SvcStartup"}) {
        // Records where each tag first appears, as decimal text that is compared numerically
        // below. ASSERT ends the test if any tag is missing.
        size_t at = run.output.find(std::string("[") + tag + "]");
        ASSERT_NE(at, std::string::npos) << tag << "\n" << run.output;
        order.push_back(std::to_string(at));
    }
    // Each tag's first line must come after the first line of the tag listed before it.
    EXPECT_TRUE(std::is_sorted(
        order.begin(), order.end(),
        [](const std::string& a, const std::string& b) { return std::stoul(a) < std::stoul(b); }))
        << run.output;
    expect_launcher_lines(run.output);
}

TEST(Boot, VirtualTimeIsReproducible) {
    // In virtual time the log ticks depend only on the run itself, so two runs with the same
    // options must print exactly the same bytes.
    SimRun first = run_sim("--time virtual --run-ms 300");
    SimRun second = run_sim("--time virtual --run-ms 300");
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(first.output, second.output);
}

TEST(Boot, RealTimeLogsTheLauncher) {
    SimRun run = run_sim("--time real --run-ms 300");
    ASSERT_EQ(run.status, 0) << run.output;
    expect_launcher_lines(run.output);
}

TEST(Boot, BadOptionsAreRefused) {
    // Four argument sets, each of which must end with exit code 2.
    for (const char* arguments : {"--time later", "--run-ms -5", "--heap-size 12", "extra"}) {
        SimRun run = run_sim(arguments);
        EXPECT_EQ(run.status, 2) << arguments << "\n" << run.output;
    }
}

// 2048 bytes run out in main, before the log port is chosen; 16384 run out while services start,
// with the Init thread stopped half-way through a log line.
TEST(Boot, HeapTooSmallForTheFirmwareCrashesWithTheReport) {
#if defined(K40_SANITIZE)
    // GTEST_SKIP returns from the test body, so the loop below does not run.
    GTEST_SKIP() << "the sanitizer owns malloc in this build, so --heap-size does not bind";
#endif
    for (const char* heap_size : {"2048", "16384"}) {
        SimRun run = run_sim(std::string("--time virtual --run-ms 200 --heap-size ") + heap_size);
        // Exit code 3 marks the crash path, distinct from 0 for a normal run and 2 for refused
        // options.
        EXPECT_EQ(run.status, 3) << heap_size << "\n" << run.output;
        EXPECT_NE(run.output.find("[CRASH]"), std::string::npos) << heap_size << "\n" << run.output;
        EXPECT_NE(run.output.find("out of memory"), std::string::npos) << heap_size;
        // The crash report must be the last thing printed: the halt line, then a colour reset and
        // an empty line.
        const std::string end = "System halted. Connect debugger for more info\r\n\033[0m\r\n";
        EXPECT_TRUE(run.output.ends_with(end)) << heap_size << "\n" << run.output;
    }
}

}  // namespace
