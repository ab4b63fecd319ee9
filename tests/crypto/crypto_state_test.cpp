// k40-sim and k40-host as programs, in real time: a device provisioned from files by
// scripts/provision_keys.sh keeps its records, its device secret and its identity across a
// restart with --state.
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

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class CryptoState : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/k40-crypto-state-XXXXXX";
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

    std::string shell(const std::string& script) {
        int status = -1;
        const std::string output = capture(
            "printf '" + script + "' | timeout 60 " K40_HOST " --timeout 30000 --link unix:" +
                socket_.string() + " shell",
            &status);
        EXPECT_EQ(status, 0) << output;
        return output;
    }

    fs::path dir_;
    fs::path socket_;
    pid_t sim_pid_ = 0;
};

TEST_F(CryptoState, ProvisionedRecordsSurviveARestart) {
    start();
    int status = -1;
    const std::string provisioned = capture(
        std::string(K40_PROVISION) + " --host " K40_HOST " --link unix:" + socket_.string() +
            " --key " + (dir_ / "key.pem").string() + " --cert " + (dir_ / "cert.pem").string() +
            " --id 0x42 --wrap",
        &status);
    ASSERT_EQ(status, 0) << provisioned;
    EXPECT_NE(provisioned.find("Key 0:12:42 write SUCCESS"), std::string::npos) << provisioned;
    EXPECT_EQ(provisioned.find("crypto write"), std::string::npos) << "no typed line shown";
    const std::string before = shell("crypto list 0\\ncrypto read 0 12 42\\n");
    stop();
    const std::string secret = read_file(dir_ / "state" / "nwp_device_secret");
    const std::string identity = read_file(dir_ / "state" / "nwp_identity");
    ASSERT_FALSE(secret.empty());

    start();
    const std::string after = shell("crypto list 0\\ncrypto read 0 12 42\\n");
    stop();
    const char* listing =
        "key:\t0\t8\t0x00000042\r\nkey:\t0\t10\t0x00000042\r\n"
        "key:\t0\t12\t0x00000042\r\nRET: 0\r\n";
    EXPECT_NE(before.find(listing), std::string::npos) << before;
    EXPECT_NE(after.find(listing), std::string::npos) << after;
    const size_t data = after.find("key_data:");
    ASSERT_NE(data, std::string::npos) << after;
    EXPECT_EQ(before.substr(before.find("key_data:")), after.substr(data));
    EXPECT_NE(after.find("Key 0:12:42 read SUCCESS"), std::string::npos);
    EXPECT_EQ(read_file(dir_ / "state" / "nwp_device_secret"), secret);
    EXPECT_EQ(read_file(dir_ / "state" / "nwp_identity"), identity);
}

// A certificate for another key, or a key on another curve, is refused before anything is sent.
TEST_F(CryptoState, ProvisioningRefusesMismatchedFiles) {
    int status = -1;
    const std::string out = capture("cd " + dir_.string() +
                                        " && openssl ecparam -name prime256v1 -genkey -noout -out "
                                        "other.pem && openssl ecparam -name secp384r1 -genkey "
                                        "-noout -out p384.pem",
                                    &status);
    ASSERT_EQ(status, 0) << out;
    start();
    const std::string prefix = std::string(K40_PROVISION) +
                               " --host " K40_HOST " --link unix:" + socket_.string() + " --key ";
    const std::string mismatch =
        capture(prefix + (dir_ / "other.pem").string() + " --cert " + (dir_ / "cert.pem").string(),
                &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(mismatch.find("does not certify the key"), std::string::npos) << mismatch;
    const std::string curve = capture(prefix + (dir_ / "p384.pem").string(), &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(curve.find("is not on secp256r1"), std::string::npos) << curve;
    EXPECT_NE(shell("crypto list 0\\n").find("<id>\r\nRET: 0\r\n"), std::string::npos);
}

}  // namespace
