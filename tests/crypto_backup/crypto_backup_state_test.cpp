// k40-sim and k40-host as programs, in real time: a provisioned key storage saved with
// `k40-host backup save`, wiped, restored, and still there after a restart with the same --state.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string capture(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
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

// What a script sees of the records: the listing and both records' headers and data.
constexpr const char* kInspect = "crypto list 0\\ncrypto read 0 8 42\\ncrypto read 0 12 42\\n";

class CryptoBackupState : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/k40-crypto-backup-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        int status = -1;
        const std::string out = capture("cd " + dir_.string() +
                                            " && openssl ecparam -name prime256v1 -genkey -noout "
                                            "-out key.pem && openssl req -new -x509 -key key.pem "
                                            "-subj /CN=k40-device -days 30 -out cert.pem",
                                        &status);
        ASSERT_EQ(status, 0) << out;
    }

    void TearDown() override {
        stop();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    void start() {
        socket_ = dir_ / "wire.sock";
        fs::remove(socket_);
        const std::string sim = K40_SIM;
        const std::string link = "unix:" + socket_.string();
        const std::string log = (dir_ / "device.log").string();
        const std::string state = (dir_ / "state").string();
        std::vector<const char*> argv = {sim.c_str(), "--link",  link.c_str(),  "--log",
                                         log.c_str(), "--state", state.c_str(), nullptr};
        ASSERT_EQ(posix_spawn(&sim_pid_, sim.c_str(), nullptr, nullptr,
                              const_cast<char**>(argv.data()), environ),
                  0);
        for (int i = 0; i < 200 && !fs::exists(socket_); i++)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(fs::exists(socket_)) << "k40-sim did not listen";
    }

    void stop() {
        if (sim_pid_ > 0) {
            kill(sim_pid_, SIGTERM);
            waitpid(sim_pid_, nullptr, 0);
        }
        sim_pid_ = 0;
    }

    std::string host(const std::string& command, int* status) {
        return capture("timeout 60 " K40_HOST " --timeout 30000 --link unix:" + socket_.string() +
                           " " + command,
                       status);
    }

    std::string shell(const std::string& script) {
        int status = -1;
        const std::string output = capture(
            "printf '" + script + "' | timeout 60 " K40_HOST " --timeout 30000 --link unix:" +
                socket_.string() + " shell",
            &status);
        EXPECT_EQ(status, 0) << output;
        return output;
    }

    // The shell's answers from the first listing on (the prompt's greeting differs per boot).
    std::string inspect() {
        const std::string output = shell(kInspect);
        const size_t first = output.find("key:");
        return first == std::string::npos ? output : output.substr(first);
    }

    fs::path dir_;
    fs::path socket_;
    pid_t sim_pid_ = 0;
};

TEST_F(CryptoBackupState, SavedKeysComeBackAfterAWipeAndSurviveARestart) {
    start();
    int status = -1;
    const std::string provisioned = capture(
        std::string(K40_PROVISION) + " --host " K40_HOST " --link unix:" + socket_.string() +
            " --key " + (dir_ / "key.pem").string() + " --cert " + (dir_ / "cert.pem").string() +
            " --id 0x42 --wrap",
        &status);
    ASSERT_EQ(status, 0) << provisioned;
    const std::string before = inspect();
    ASSERT_NE(before.find("Key 0:8:42 read SUCCESS"), std::string::npos) << before;
    ASSERT_NE(before.find("Key 0:12:42 read SUCCESS"), std::string::npos) << before;

    const fs::path image = dir_ / "keys.bin";
    std::string out = host("backup save " + image.string(), &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(fs::file_size(image), 20480u);

    out = host("backup wipe", &status);
    ASSERT_EQ(status, 0) << out;
    const std::string wiped = shell("crypto list 0\\ncrypto list 1\\n");
    EXPECT_EQ(wiped.find("key:"), std::string::npos) << wiped;

    // A file of the wrong size is refused before anything reaches the device.
    const fs::path short_image = dir_ / "short.bin";
    std::ofstream(short_image, std::ios::binary) << "not a key area";
    out = host("backup restore " + short_image.string(), &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("a key-area image has 20480"), std::string::npos) << out;

    out = host("backup restore " + image.string(), &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("read back the same"), std::string::npos) << out;
    EXPECT_EQ(inspect(), before);
    stop();

    start();
    EXPECT_EQ(inspect(), before);
    out = host("backup save " + (dir_ / "again.bin").string(), &status);
    ASSERT_EQ(status, 0) << out;
    std::ifstream first(image, std::ios::binary), second(dir_ / "again.bin", std::ios::binary);
    std::stringstream a, b;
    a << first.rdbuf();
    b << second.rdbuf();
    EXPECT_TRUE(a.str() == b.str()) << "the area after a restart differs from the saved one";
}

}  // namespace
