// k40-sim and k40-host as programs, in real time: a provisioned key storage saved with
// `k40-host backup save`, wiped, restored, and still there after a restart with the same --state.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "stateful_sim.h"

namespace {

namespace fs = std::filesystem;
using k40test::run_command;

// What a script sees of the records: the listing and both records' headers and data.
constexpr const char* kInspect = "crypto list 0\\ncrypto read 0 8 42\\ncrypto read 0 12 42\\n";

class CryptoBackupState : public k40test::StatefulSimTest {
protected:
    CryptoBackupState() : StatefulSimTest(K40_SIM, K40_HOST) {}

    // The shell's answers from the first listing on (the prompt's greeting differs per boot).
    std::string inspect() {
        const std::string output = shell(kInspect);
        const size_t first = output.find("key:");
        return first == std::string::npos ? output : output.substr(first);
    }
};

TEST_F(CryptoBackupState, SavedKeysComeBackAfterAWipeAndSurviveARestart) {
    start();
    int status = -1;
    const std::string provisioned = provision_device_key(K40_PROVISION, &status);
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
