// k40-sim and k40-host as programs, in real time: a device provisioned from files by
// scripts/provision_keys.sh keeps its records, its device secret and its identity across a
// restart with --state.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "stateful_sim.h"

namespace {

namespace fs = std::filesystem;
using k40test::run_command;

// Reads the file's bytes through the stream buffer; a file that does not exist gives an empty
// string, which the secret check below treats as a failure.
std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class CryptoState : public k40test::StatefulSimTest {
protected:
    CryptoState() : StatefulSimTest(K40_SIM, K40_HOST) {}
};

TEST_F(CryptoState, ProvisionedRecordsSurviveARestart) {
    start();
    int status = -1;
    // The script runs against the started device. Its exit code lands in status, and its output is
    // kept for the failure messages.
    const std::string provisioned = provision_device_key(K40_PROVISION, &status);
    ASSERT_EQ(status, 0) << provisioned;
    EXPECT_NE(provisioned.find("Key 0:12:42 write SUCCESS"), std::string::npos) << provisioned;
    // The provisioning output must not echo the shell commands it sends.
    EXPECT_EQ(provisioned.find("crypto write"), std::string::npos) << "no typed line shown";
    // The doubled backslash passes the two characters backslash and n as the command separator,
    // not a real newline.
    const std::string before = shell("crypto list 0\\ncrypto read 0 12 42\\n");
    stop();
    const std::string secret = read_file(dir_ / "state" / "nwp_device_secret");
    const std::string identity = read_file(dir_ / "state" / "nwp_identity");
    // An empty secret would let the equality check after the restart pass without proving
    // anything.
    ASSERT_FALSE(secret.empty());

    start();
    const std::string after = shell("crypto list 0\\ncrypto read 0 12 42\\n");
    stop();
    // Partition 0 must list three records, all with id 0x42 and with types 8, 10 and 12. The
    // fields are tab-separated, each line ends in CRLF, and return code 0 follows.
    const char* listing =
        "key:\t0\t8\t0x00000042\r\nkey:\t0\t10\t0x00000042\r\n"
        "key:\t0\t12\t0x00000042\r\nRET: 0\r\n";
    EXPECT_NE(before.find(listing), std::string::npos) << before;
    EXPECT_NE(after.find(listing), std::string::npos) << after;
    const size_t data = after.find("key_data:");
    ASSERT_NE(data, std::string::npos) << after;
    // Comparing from key_data: onward skips the text that differs per boot, but it requires the
    // record data to be identical.
    EXPECT_EQ(before.substr(before.find("key_data:")), after.substr(data));
    EXPECT_NE(after.find("Key 0:12:42 read SUCCESS"), std::string::npos);
    EXPECT_EQ(read_file(dir_ / "state" / "nwp_device_secret"), secret);
    EXPECT_EQ(read_file(dir_ / "state" / "nwp_identity"), identity);
}

// A certificate for another key, or a key on another curve, is refused before anything is sent.
TEST_F(CryptoState, ProvisioningRefusesMismatchedFiles) {
    int status = -1;
    // openssl makes both keys in the test directory: another P-256 key, which the certificate does
    // not certify, and a P-384 key.
    const std::string out =
        run_command("cd " + dir_.string() +
                        " && openssl ecparam -name prime256v1 -genkey -noout -out "
                        "other.pem && openssl ecparam -name secp384r1 -genkey "
                        "-noout -out p384.pem",
                    &status);
    ASSERT_EQ(status, 0) << out;
    start();
    const std::string prefix =
        std::string(K40_PROVISION) + " --host " K40_HOST " " + link_option() + " --key ";
    const std::string mismatch = run_command(
        prefix + (dir_ / "other.pem").string() + " --cert " + (dir_ / "cert.pem").string(),
        &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(mismatch.find("does not certify the key"), std::string::npos) << mismatch;
    const std::string curve = run_command(prefix + (dir_ / "p384.pem").string(), &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(curve.find("is not on secp256r1"), std::string::npos) << curve;
    // In an empty listing, the header is followed directly by RET: 0, so no refused file reached
    // storage.
    EXPECT_NE(shell("crypto list 0\\n").find("<id>\r\nRET: 0\r\n"), std::string::npos);
}

}  // namespace
