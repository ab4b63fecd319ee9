// Kill trials: the storage service writes a known random history into flash images under a
// state directory; the process is killed (SIGKILL) at a random instant and started again to read
// every key back. Each key must hold the value it had after the last operation that returned,
// or the value the interrupted operation was writing; nothing else. NVM_KILL_TRIALS sets the
// number of trials (200 by default, 60 under the sanitizers), NVM_KILL_SEED the first history.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "kill_sequence.h"

namespace {

struct Child {
    pid_t pid;
    int out;
};

Child spawn(const std::string& dir, uint64_t seed, const char* mode) {
    int pipe_fds[2];
    EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    const std::string seed_text = std::to_string(seed);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        execl(NVM_KILL_HELPER, NVM_KILL_HELPER, dir.c_str(), seed_text.c_str(), mode, nullptr);
        _exit(127);
    }
    close(pipe_fds[1]);
    return {pid, pipe_fds[0]};
}

std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    close(fd);
    return text;
}

int wait_for(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

nvmkill::State verify(const std::string& dir) {
    const Child child = spawn(dir, 0, "verify");
    const std::string text = read_all(child.out);
    const int status = wait_for(child.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    nvmkill::State state;
    std::istringstream lines(text);
    std::string line;
    bool ended = false;
    while (std::getline(lines, line)) {
        if (line == "end") {
            ended = true;
        } else if (line.rfind("key ", 0) == 0) {
            const size_t space = line.find(' ', 4);
            state[static_cast<uint32_t>(std::stoul(line.substr(4, space - 4)))] =
                line.substr(space + 1);
        }
    }
    EXPECT_TRUE(ended) << text;
    return state;
}

uint64_t env_or(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::strtoull(text, nullptr, 10) : fallback;
}

// Fewer under the sanitizers, which make each trial several times slower; the default build
// runs the full count.
#if defined(K40_SANITIZE)
constexpr uint64_t kDefaultTrials = 60;
#else
constexpr uint64_t kDefaultTrials = 200;
#endif

TEST(NvmKillTrials, EveryKeyHoldsAValueItHadAfterSigkill) {
    const uint64_t trials = env_or("NVM_KILL_TRIALS", kDefaultTrials);
    const uint64_t first_seed = env_or("NVM_KILL_SEED", 1);
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("nvm-kill-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::mt19937 random(static_cast<uint32_t>(first_seed));

    nvmkill::State state;
    for (uint32_t key : nvmkill::kKeys)
        state[key] = "missing";
    uint64_t acknowledged_total = 0;
    uint64_t interrupted_mid_write = 0;
    for (uint64_t trial = 0; trial < trials; ++trial) {
        const uint64_t seed = first_seed + trial;
        const Child writer = spawn(dir.string(), seed, "write");
        // Start-up takes about 55 ms and one write about 10 ms (two synced file writes per flash
        // program): most kills land in the middle of a write, some during start-up.
        std::this_thread::sleep_for(std::chrono::microseconds(20'000 + random() % 180'000));
        kill(writer.pid, SIGKILL);
        const std::string text = read_all(writer.out);
        wait_for(writer.pid);

        // Replay what the writer reported as returned.
        std::istringstream lines(text);
        std::string line;
        uint64_t next = 0;
        while (std::getline(lines, line)) {
            if (line.rfind("ack ", 0) != 0 || line.back() == ' ')
                continue;
            const nvmkill::Operation op = nvmkill::operation(seed, next);
            if (line.size() > 3 && line.compare(line.size() - 3, 3, " ok") == 0)
                state = nvmkill::apply(state, op);
            ++next;
        }
        acknowledged_total += next;
        const nvmkill::State in_flight = nvmkill::apply(state, nvmkill::operation(seed, next));

        const nvmkill::State seen = verify(dir.string());
        bool changed_by_in_flight = false;
        for (uint32_t key : nvmkill::kKeys) {
            const std::string& now = seen.count(key) ? seen.at(key) : "absent";
            ASSERT_TRUE(now == state[key] || now == in_flight.at(key))
                << "trial " << trial << " seed " << seed << " after " << next << " operations: key "
                << key << " is \"" << now << "\", expected \"" << state[key] << "\" or \""
                << in_flight.at(key) << "\"";
            changed_by_in_flight = changed_by_in_flight || now != state[key];
        }
        interrupted_mid_write += changed_by_in_flight ? 1 : 0;
        state = seen;
    }
    std::filesystem::remove_all(dir);
    std::printf(
        "kill trials: %llu, operations acknowledged: %llu, trials whose interrupted "
        "operation had reached the flash: %llu\n",
        static_cast<unsigned long long>(trials),
        static_cast<unsigned long long>(acknowledged_total),
        static_cast<unsigned long long>(interrupted_mid_write));
}

}  // namespace
