// scripts/provision_matter.sh against k40-sim as programs: a fresh device with --state becomes a
// Matter device in one command, and the providers, run on that device's flash and device secret,
// read back what the tool made: setup data whose verifier matches the passcode, the DAC, PAI and
// CD as written, the identity texts, and attestation signatures that verify against the DAC.
#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "chip/support/logging.h"
#include "nwp_run.h"
#include "pyx_commissionable_data_provider.h"
#include "pyx_device_attestation_creds_provider.h"
#include "pyx_device_instance_info_provider.h"

// Passed to posix_spawn so that k40-sim inherits this test's environment.
extern char** environ;

// An empty platform log sink, so CHIP log calls made in this test process are discarded.
void chip::Logging::Platform::LogV(const char*, uint8_t, const char*, va_list) {}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Runs `command` through the shell with stderr merged into stdout and returns everything it
// printed. `*status` gets the exit code, or -1 if the command ended by a signal. If popen fails,
// the output is empty and `*status` keeps whatever the caller set, which is why callers preset it
// to -1.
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

// Reads the whole file as bytes. A missing or unreadable file gives an empty vector, not an error.
Bytes read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

// EVP_EncodeBlock writes 4 characters per started 3-byte group, then a NUL, with no line breaks. A
// 32-byte salt, for example, needs 11 groups, so 44 characters plus the NUL. The string is then
// cut to the count returned.
std::string base64(const uint8_t* bytes, size_t length) {
    std::string out((length + 2) / 3 * 4 + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes,
                                        static_cast<int>(length));
    out.resize(written > 0 ? written : 0);
    return out;
}

// What the providers returned on the device, in fixed buffers (what a run allocates does not
// outlive it).
struct ReadBack {
    // One result per provider call, in the order read_through_providers makes them. The test
    // prints the index of a failing slot to name the call.
    CHIP_ERROR errors[12];
    uint16_t discriminator, vendor_id, product_id, year, hardware_version;
    uint8_t month, day;
    uint32_t passcode, iterations;
    // The array sizes are the capacities handed to the providers as MutableByteSpan. `signature`
    // holds the raw 64-byte r||s form.
    uint8_t salt[64], verifier[128], dac[996], pai[996], cd[996], signature[64];
    size_t salt_length, verifier_length, dac_length, pai_length, cd_length;
    char serial[33], product_name[33];
} device;

// Both signing and verification use the whole array, terminating NUL included (sizeof kMessage),
// so the two sides hash the same bytes.
const uint8_t kMessage[] = "attestation elements || attestation challenge";

// Runs on the simulated device inside run_with_nwp and copies every result into the global
// `device`, so it is still there after the run ends.
void read_through_providers() {
    auto* setup = chip::DeviceLayer::PYX::GetCommissionableDataProvider();
    auto* dac = chip::Credentials::PYX::GetDeviceAttestationCredentialsProvider();
    auto* info = chip::DeviceLayer::PYX::GetDeviceInstanceInfoProvider();
    // A cursor into device.errors: each call's result goes into the next slot.
    CHIP_ERROR* err = device.errors;
    *err++ = setup->GetSetupDiscriminator(device.discriminator);
    *err++ = setup->GetSetupPasscode(device.passcode);
    *err++ = setup->GetSpake2pIterationCount(device.iterations);
    chip::MutableByteSpan salt(device.salt);
    *err++ = setup->GetSpake2pSalt(salt);
    device.salt_length = salt.size();
    chip::MutableByteSpan verifier(device.verifier);
    *err++ = setup->GetSpake2pVerifier(verifier, device.verifier_length);
    // One span is reused for each buffer. It is reassigned to the next buffer's full capacity
    // before each call, because the previous call shrank it to the bytes written.
    chip::MutableByteSpan span(device.dac);
    *err++ = dac->GetDeviceAttestationCert(span);
    device.dac_length = span.size();
    span = chip::MutableByteSpan(device.pai);
    *err++ = dac->GetProductAttestationIntermediateCert(span);
    device.pai_length = span.size();
    span = chip::MutableByteSpan(device.cd);
    *err++ = dac->GetCertificationDeclaration(span);
    device.cd_length = span.size();
    span = chip::MutableByteSpan(device.signature);
    *err++ = dac->SignWithDeviceAttestationKey(chip::ByteSpan(kMessage), span);
    *err++ = info->GetVendorId(device.vendor_id);
    *err++ = info->GetSerialNumber(device.serial, sizeof device.serial);
    *err++ = info->GetManufacturingDate(device.year, device.month, device.day);
}

// Checks a raw 64-byte r||s signature over kMessage against the public key in a DER certificate.
// The raw halves (32 bytes each) are first turned into a DER ECDSA-Sig-Value, the form
// EVP_DigestVerify takes for EC keys. It returns false if the certificate does not parse or
// verification does not return 1.
bool verifies_with_certificate(const Bytes& der, const uint8_t* raw) {
    const unsigned char* cursor = der.data();
    X509* cert = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    if (cert == nullptr)
        return false;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes ownership of both bignums, so ECDSA_SIG_free below releases them too.
    ECDSA_SIG_set0(sig, BN_bin2bn(raw, 32, nullptr), BN_bin2bn(raw + 32, 32, nullptr));
    unsigned char* sig_der = nullptr;
    // sig_der is allocated by OpenSSL here and is freed with OPENSSL_free after verification.
    const int sig_length = i2d_ECDSA_SIG(sig, &sig_der);
    ECDSA_SIG_free(sig);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok =
        EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(cert)) == 1 &&
        EVP_DigestVerify(ctx, sig_der, sig_length, kMessage, sizeof kMessage) == 1;
    EVP_MD_CTX_free(ctx);
    OPENSSL_free(sig_der);
    X509_free(cert);
    return ok;
}

// Each test gets a fresh temporary directory holding the sim's socket, its state directory and the
// tool's output directory. TearDown stops the sim and deletes the directory.
class MatterProvisioning : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/k40-matter-provisioning-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }

    void TearDown() override {
        stop();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Spawns K40_SIM on a Unix socket with a persistent state directory. It then polls for the
    // socket file for up to 200 × 50 ms = 10 s and fails the test if the file never appears.
    void start() {
        const std::string sim = K40_SIM;
        const std::string link = "unix:" + socket().string();
        const std::string log = (dir_ / "device.log").string();
        const std::string state = this->state().string();
        std::vector<const char*> argv = {sim.c_str(), "--link",  link.c_str(),  "--log",
                                         log.c_str(), "--state", state.c_str(), nullptr};
        ASSERT_EQ(posix_spawn(&sim_pid_, sim.c_str(), nullptr, nullptr,
                              const_cast<char**>(argv.data()), environ),
                  0);
        for (int i = 0; i < 200 && !fs::exists(socket()); i++)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(fs::exists(socket())) << "k40-sim did not listen";
    }

    // Terminates and reaps the sim, then zeroes sim_pid_. A second call, such as TearDown after
    // the test's own stop(), does nothing.
    void stop() {
        if (sim_pid_ > 0) {
            kill(sim_pid_, SIGTERM);
            waitpid(sim_pid_, nullptr, 0);
        }
        sim_pid_ = 0;
    }

    // K40_HOST and K40_CREDS are string-literal macros joined into the command. `options` goes
    // last, so an empty string runs the tool with only the fixed arguments.
    std::string provision(const std::string& options, int* status) {
        return capture(std::string(K40_PROVISION) +
                           " --host " K40_HOST " --creds " K40_CREDS " --link unix:" +
                           socket().string() + " --out " + factory().string() + " " + options,
                       status);
    }

    fs::path socket() const { return dir_ / "wire.sock"; }
    fs::path state() const { return dir_ / "state"; }
    fs::path factory() const { return dir_ / "factory"; }

    fs::path dir_;
    pid_t sim_pid_ = 0;
};

// Provisions once with explicit values, checks that a second run refuses, then boots the same
// state on the NWP and reads everything back through the providers.
TEST_F(MatterProvisioning, ProvidersReadWhatTheToolWroteIntoAFreshDevice) {
    start();
    int status = -1;
    const std::string out = provision(
        "--passcode 20202021 --discriminator 3840 --serial SN-PROV-0001 --vendor-id 0xFFF2 "
        "--product-id 0x8001 --date 2025-03-15",
        &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("passcode 20202021\ndiscriminator 3840\n"), std::string::npos) << out;
    EXPECT_NE(out.find("PAA to trust: " + (factory() / "paa_cert.der").string()), std::string::npos)
        << out;
    EXPECT_EQ(out.find("crypto write"), std::string::npos) << "no typed line shown";
    EXPECT_FALSE(fs::exists(factory() / "dac_key.der")) << "the DAC key is not kept";

    // A second run finds the records and leaves the device's credentials as they were.
    const Bytes dac_before = read_file(factory() / "dac_cert.der");
    // Run with no options against the already-provisioned device, this must exit with status 1 and
    // leave dac_cert.der byte-for-byte unchanged.
    const std::string again = provision("", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(again.find("already holds Matter factory data"), std::string::npos) << again;
    EXPECT_EQ(read_file(factory() / "dac_cert.der"), dac_before);
    // The sim is stopped before run_with_nwp opens the same state directory, so only one device
    // runs on it at a time.
    stop();

    k40test::NwpOptions options;
    options.flash_timing = false;
    options.state_dir = state().string();
    ASSERT_EQ(k40test::run_with_nwp(read_through_providers, options), SimRunResult::Stopped)
        << k40test::captured_log();
    // The streamed value is the slot index, which matches the call order in
    // read_through_providers.
    for (const CHIP_ERROR& err : device.errors)
        EXPECT_EQ(err, CHIP_NO_ERROR) << (&err - device.errors);
    EXPECT_EQ(device.discriminator, 3840);
    EXPECT_EQ(device.passcode, 20202021u);
    EXPECT_EQ(device.vendor_id, 0xFFF2);
    EXPECT_STREQ(device.serial, "SN-PROV-0001");
    EXPECT_EQ(device.year, 2025);
    EXPECT_EQ(device.month, 3);
    EXPECT_EQ(device.day, 15);
    EXPECT_EQ(Bytes(device.dac, device.dac + device.dac_length), dac_before);
    EXPECT_EQ(Bytes(device.pai, device.pai + device.pai_length),
              read_file(factory() / "pai_cert.der"));
    EXPECT_EQ(Bytes(device.cd, device.cd + device.cd_length), read_file(factory() / "cd.der"));
    // The device's attestation signature must verify with the public key of the DAC file the tool
    // wrote.
    EXPECT_TRUE(verifies_with_certificate(dac_before, device.signature));

    // The stored verifier is the one the passcode, salt and iteration count give.
    ASSERT_EQ(device.verifier_length, 97u);
    // Recomputes the verifier with the credentials tool from the passcode, the device's iteration
    // count and its salt (base64). The device's stored verifier, in base64, must appear on the
    // tool's "verifier" line.
    const std::string expected = capture(K40_CREDS " spake2p --passcode 20202021 --iterations " +
                                             std::to_string(device.iterations) + " --salt " +
                                             base64(device.salt, device.salt_length),
                                         &status);
    ASSERT_EQ(status, 0) << expected;
    EXPECT_NE(expected.find("verifier " + base64(device.verifier, 97) + "\n"), std::string::npos)
        << expected;
}

}  // namespace
