/*
 * Gives each test a temporary folder holding a P-256 key and certificate made by openssl, starts
 * k40-sim on it with posix_spawn and stops it with SIGTERM. It runs k40-host and the provisioning
 * script as shell commands through popen and returns their joined output. TearDown stops the
 * simulator before removing the folder.
 */
#include "stateful_sim.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

// Passed to posix_spawn so the simulator inherits the test's environment.
extern char** environ;

namespace k40test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 200 checks 50 ms apart give k40-sim up to 10 s to create its socket.
constexpr int kListenWaits = 200;
constexpr auto kListenWait = 50ms;

}  // namespace

std::string run_command(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        *status = -1;
        return output;
    }
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    const int raw = pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

StatefulSimTest::StatefulSimTest(std::string sim_path, std::string host_path)
    : sim_path_(std::move(sim_path)), host_path_(std::move(host_path)) {}

void StatefulSimTest::SetUp() {
    char pattern[] = "/tmp/k40-device-XXXXXX";
    // mkdtemp fills in the X's of `pattern` in place, so dir_ takes the created folder's name.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    socket_ = dir_ / "wire.sock";
    int status = -1;
    const std::string out = run_command(
        "cd " + dir_.string() +
            " && openssl ecparam -name prime256v1 -genkey -noout -out key.pem && openssl req -new "
            "-x509 -key key.pem -subj /CN=k40-device -days 30 -out cert.pem",
        &status);
    ASSERT_EQ(status, 0) << out;
}

void StatefulSimTest::TearDown() {
    stop();
    std::error_code ignored;
    // The error_code overload reports a failed removal instead of throwing from TearDown.
    fs::remove_all(dir_, ignored);
}

void StatefulSimTest::start() {
    // The old socket file is removed first, so the wait below cannot be satisfied by a file left
    // from before a restart.
    fs::remove(socket_);
    const std::string link = "unix:" + socket_.string();
    const std::string log = (dir_ / "device.log").string();
    const std::string state = (dir_ / "state").string();
    std::vector<const char*> argv = {sim_path_.c_str(), "--link",  link.c_str(),  "--log",
                                     log.c_str(),       "--state", state.c_str(), nullptr};
    ASSERT_EQ(posix_spawn(&sim_pid_, sim_path_.c_str(), nullptr, nullptr,
                          const_cast<char**>(argv.data()), environ),
              0);
    // Only the socket file's existence is checked, not that k40-sim accepts connections on it.
    for (int i = 0; i < kListenWaits && !fs::exists(socket_); i++)
        std::this_thread::sleep_for(kListenWait);
    ASSERT_TRUE(fs::exists(socket_)) << "k40-sim did not listen";
}

void StatefulSimTest::stop() {
    if (sim_pid_ > 0) {
        kill(sim_pid_, SIGTERM);
        waitpid(sim_pid_, nullptr, 0);
    }
    // Cleared so the stop() in TearDown after an explicit stop() sends no second signal.
    sim_pid_ = 0;
}

std::string StatefulSimTest::host(const std::string& command, int* status) {
    return run_command(
        "timeout 60 " + host_path_ + " --timeout 30000 " + link_option() + " " + command, status);
}

std::string StatefulSimTest::shell(const std::string& script) {
    int status = -1;
    const std::string output = run_command("printf '" + script + "' | timeout 60 " + host_path_ +
                                               " --timeout 30000 " + link_option() + " shell",
                                           &status);
    // A non-zero exit is recorded as a failure, but the output is still returned for further
    // checks.
    EXPECT_EQ(status, 0) << output;
    return output;
}

std::string StatefulSimTest::provision_device_key(const std::string& script_path, int* status) {
    return run_command(script_path + " --host " + host_path_ + " " + link_option() + " --key " +
                           (dir_ / "key.pem").string() + " --cert " + (dir_ / "cert.pem").string() +
                           " --id 0x42 --wrap",
                       status);
}

std::string StatefulSimTest::link_option() const {
    return "--link unix:" + socket_.string();
}

}  // namespace k40test
