// The Matter service as the host sees it on channel 8: the whole firmware in virtual time, Wi-Fi
// joined to a simulated access point, test factory data written into the key storage, the host
// peer in-process. The heap is measured with Matter, Wi-Fi and BLE advertising running.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "chip/app/clusters/accessors.h"
#include "chip/crypto/spake2p.h"
#include "chip/device_layer/platform_manager.h"
#include "chip/platform/memory.h"
#include "chip/server/server.h"
#include "chip/setup_payload/manual_setup_payload.h"
#include "chip/setup_payload/qr_code_setup_payload.h"
#include "cli_system.h"
#include "k40host/ble.h"
#include "k40host/wifi.h"
#include "kiro/core/kernel.h"
#include "kiro/core/memmgr.h"
#include "kiro/core/thread_list.h"
#include "kiro_hal/kiro_hal_crypto_storage.h"
#include "matter/matter_k40.h"
#include "matter/matter_intercom_frame.h"
#include "sim/flash/flash.h"
#include "sim/nwp/ble.h"
#include "sim/nwp/nwp_world.h"

namespace {

using cli_system::CliSystem;
using Bytes = std::vector<uint8_t>;
namespace ble = k40host::ble;
namespace wifi = k40host::wifi;

// Frames with a type byte in this channel are read by the Matter service. The handler in SetUp
// counts any other size as wrong.
constexpr uint8_t kMatterChannel = 8;
// The tests check these values again in the parsed QR and manual codes. That shows the codes are
// built from the provisioned factory records.
constexpr uint32_t kPasscode = 20202021;
constexpr uint16_t kDiscriminator = 3840;
// The same salt and iteration count are used to make the verifier in SetUpTestSuite and are
// written as records 0 and 2. If they differ, the stored verifier no longer matches the passcode.
constexpr uint32_t kIterations = 1000;
constexpr uint16_t kVendorId = 0xFFF1;
constexpr uint16_t kProductId = 0x8001;
const std::string kSalt = "SPAKE2P Key Salt";
// These must match the simulated access point built in SetUp. Otherwise the connect request in
// send_wifi_and_ble cannot join, and the heap test's station check fails.
const std::string kSsid = "Home";
const std::string kPassphrase = "correct horse battery";

// --- Factory data, written by a firmware action -------------------------------------------------

Bytes factory_verifier;  // computed on the host before the run

// Takes the low `size` bytes of value, least significant first. For example, 3840 (0x0F00) with
// size 2 gives {0x00, 0x0F}, and 1000 with size 4 gives {0xE8, 0x03, 0x00, 0x00}.
Bytes little_endian(uint32_t value, size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}

// Builds one key-storage record in a buffer from the main partition, writes it and frees the
// buffer even if the write failed. The size field is 16 bits, so data must fit both that field and
// the record's data area.
void write_record(KiroHalCryptoKeyType type, uint32_t id, const Bytes& data) {
    KiroHalCryptoKey* key = kiro_hal_crypto_storage_alloc(KiroHalCryptoPartitionMain);
    key->header.type = type;
    key->header.id = id;
    key->header.flags = 0;
    key->header.size = static_cast<uint16_t>(data.size());
    std::memcpy(key->data, data.data(), data.size());
    EXPECT_EQ(kiro_hal_crypto_storage_write(key), KiroHalCryptoStatusOk);
    kiro_hal_crypto_storage_free(key);
}

// Runs in firmware after the start-up frames and before the first Commission frame. Setup records
// 0 to 4 hold salt, verifier, iterations, discriminator and passcode; device-info records 0 and 1
// hold vendor and product id. All numbers are little-endian at their field width.
void provision_setup_data() {
    write_record(KiroHalCryptoKeyTypeMatterSetup, 0, Bytes(kSalt.begin(), kSalt.end()));
    write_record(KiroHalCryptoKeyTypeMatterSetup, 1, factory_verifier);
    write_record(KiroHalCryptoKeyTypeMatterSetup, 2, little_endian(kIterations, 4));
    write_record(KiroHalCryptoKeyTypeMatterSetup, 3, little_endian(kDiscriminator, 2));
    write_record(KiroHalCryptoKeyTypeMatterSetup, 4, little_endian(kPasscode, 4));
    write_record(KiroHalCryptoKeyTypeMatterDeviceInfo, 0, little_endian(kVendorId, 2));
    write_record(KiroHalCryptoKeyTypeMatterDeviceInfo, 1, little_endian(kProductId, 2));
}

// --- Firmware state read by actions
// ---------------------------------------------------------------

struct StartupSetting {
    // Set by read_startup_setting on the firmware side and checked by the test body only after the
    // run has returned.
    bool read = false;
    bool is_null = false;
    uint8_t value = 0;
} startup_setting;

void read_startup_setting() {
    using chip::app::Clusters::OnOff::StartUpOnOffEnum;
    // The result is copied into the global because the read runs on a firmware thread. Endpoint 1
    // is read under the Matter stack lock; the null check and value copy use the local after
    // unlocking.
    chip::app::DataModel::Nullable<StartUpOnOffEnum> value;
    chip::DeviceLayer::PlatformMgr().LockChipStack();
    startup_setting.read = chip::app::Clusters::OnOff::Attributes::StartUpOnOff::Get(1, value) ==
                           chip::Protocols::InteractionModel::Status::Success;
    chip::DeviceLayer::PlatformMgr().UnlockChipStack();
    startup_setting.is_null = value.IsNull();
    startup_setting.value = value.IsNull() ? 0 : static_cast<uint8_t>(value.Value());
}

struct HeapFigures {
    size_t total = 0;
    size_t free = 0;
    size_t minimum = 0;
    // Copied by name and size out of the thread enumeration, so the list can be freed before the
    // test prints them.
    std::vector<std::pair<std::string, size_t>> stacks;  // thread stacks, from the heap
    chip::Platform::MemoryStats matter;                  // the Matter stack's own blocks
} heap;

// Captures total, free and lowest-ever free heap with the current thread stacks and Matter's
// allocator figures. The result lands in the global `heap` for the host-side test body to print
// and check.
void read_heap() {
    heap.total = memmgr_get_total_heap();
    heap.free = memmgr_get_free_heap();
    heap.minimum = memmgr_get_minimum_free_heap();
    KiroThreadList* threads = kiro_thread_list_alloc();
    kiro_thread_enumerate(threads);
    heap.stacks.clear();
    for (size_t i = 0; i < kiro_thread_list_size(threads); ++i) {
        const KiroThreadListItem* item = kiro_thread_list_get_at(threads, i);
        heap.stacks.emplace_back(item->name, item->stack_size);
    }
    kiro_thread_list_free(threads);
    heap.matter = chip::Platform::GetMemoryStats();
}

// Stays zero until identify_for_two_seconds sets it, which lets the test tell a run that never
// reached identification apart from one that did.
uint32_t identify_started_ms;

// Starts identification the way the Identify cluster's IdentifyTime write does, once the server
// runs.
void identify_for_two_seconds() {
    // Polls in 10 ms steps until the server is up, then waits a further 500 ms before the write.
    // The tick is taken under the same lock as the write, so it marks the moment identification
    // begins.
    while (!chip::Server::GetInstance().IsInitialized())
        kiro_delay_ms(10);
    kiro_delay_ms(500);
    chip::DeviceLayer::PlatformMgr().LockChipStack();
    identify_started_ms = kiro_get_tick();
    EXPECT_EQ(chip::app::Clusters::Identify::Attributes::IdentifyTime::Set(1, 2),
              chip::Protocols::InteractionModel::Status::Success);
    chip::DeviceLayer::PlatformMgr().UnlockChipStack();
}

// --- Host side
// ------------------------------------------------------------------------------------

Bytes frame(uint8_t type, uint8_t first_body_byte = 0) {
    // A zeroed buffer of the full frame size, with the type at byte 0 and one body byte at byte 1.
    // Every other body byte stays zero.
    Bytes bytes(MATTER_INTERCOM_FRAME_SIZE, 0);
    bytes[0] = type;
    bytes[1] = first_body_byte;
    return bytes;
}

// One frame the host received on the Matter channel, decoded the same way for every type.
struct Received {
    uint8_t type;
    uint8_t value;  // the first body byte
    // Read from byte 1 for at most 256 characters, so for a codes frame `value` is also its first
    // character. The manual code follows from byte 257 for at most 27 characters, which makes the
    // frame 284 bytes.
    std::string qr_code;
    std::string manual_code;
};

class MatterServiceSystem : public ::testing::Test {
protected:
    CliSystem system;
    std::vector<Received> received;
    // Frames of any other length land here instead of in `received`.
    size_t wrong_sizes = 0;

    // The verifier is made once on the host for the whole suite. Every test's firmware then reads
    // the same factory_verifier when provision_setup_data runs.
    static void SetUpTestSuite() {
        chip::Crypto::Spake2pVerifier verifier;
        const chip::ByteSpan salt(reinterpret_cast<const uint8_t*>(kSalt.data()), kSalt.size());
        ASSERT_EQ(verifier.Generate(kPasscode, salt, kIterations), CHIP_NO_ERROR);
        factory_verifier.resize(chip::Crypto::kSpake2p_VerifierSerialized_Length);
        verifier.Serialize(std::span<uint8_t, chip::Crypto::kSpake2p_VerifierSerialized_Length>(
            factory_verifier.data(), factory_verifier.size()));
    }

    // Builds the simulated world before the run: one WPA2 access point on channel 6 with the test
    // SSID and passphrase, and a reset BLE central. It also registers the host's Matter-channel
    // handler so the start-up frames are caught.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(simflash::flash_open("", &error)) << error;
        simnwp::AccessPoint ap;
        ap.ssid = kSsid;
        ap.bssid = {0x02, 0x57, 0x4C, 0x00, 0x01, 0x02};
        ap.channel = 6;
        ap.rssi = -50;
        ap.security = simnwp::Security::Wpa2;
        ap.passphrase = kPassphrase;
        simnwp::nwp_world_replace({ap});
        simnwp::ble_central_reset();
        // Only exact-size frames are decoded. Names stop at the first NUL within their field, so a
        // field filled with text and no terminator is cut at its length.
        system.link().set_channel_handler(kMatterChannel, [this](std::span<const uint8_t> p) {
            if (p.size() != MATTER_INTERCOM_FRAME_SIZE) {
                ++wrong_sizes;
                return;
            }
            const char* text = reinterpret_cast<const char*>(p.data());
            received.push_back({p[0], p[1], std::string(text + 1, strnlen(text + 1, 256)),
                                std::string(text + 257, strnlen(text + 257, 27))});
        });
    }

    // Joins the access point and starts BLE advertising, as a host does after start-up.
    void send_wifi_and_ble() {
        // Wi-Fi connect and BLE Init go out together. Enable follows a second later, after Init
        // has had time to answer.
        system.on_host([](k40host::Link& link) {
            link.send(wifi::kWifiChannel, wifi::connect_request(kSsid, kPassphrase, 2));
            link.send(ble::kBleChannel, ble::system_request(ble::Command::Init));
        });
        system.wait_ms(1000);
        system.on_host([](k40host::Link& link) {
            link.send(ble::kBleChannel, ble::system_request(ble::Command::Enable));
        });
    }
    void send(const Bytes& payload) {
        // The payload is copied into the lambda because the host step runs later, after this
        // call's argument is gone.
        system.on_host([payload](k40host::Link& link) { link.send(kMatterChannel, payload); });
    }
    // Waits until the host has received `count` frames in all.
    void await_frames(size_t count) {
        // The count is cumulative over the whole test, not new frames since the last call. For
        // example, await_frames(3) after the two start-up frames waits for one more.
        system.wait_until([this, count] { return received.size() >= count; });
    }
    std::vector<uint8_t> types() const {
        std::vector<uint8_t> out;
        for (const Received& r : received)
            out.push_back(r.type);
        return out;
    }
};

// Sends frames in order and expects six replies. The types are 0 and 6 at start-up, 4 twice for
// the codes, and 0 twice for the switch changes.
TEST_F(MatterServiceSystem, StartsCommissionsAndSwitches) {
    send_wifi_and_ble();
    // Start-up: the On/Off state (off by default), then the fabric count (none).
    await_frames(2);
    system.in_firmware(provision_setup_data);
    send(frame(MatterIntercomFrameTypeCommission));
    await_frames(3);
    send(frame(MatterIntercomFrameTypeCommission));  // the window is open now: codes again
    await_frames(4);
    // Any non-zero value is on; the change comes back as a SwitchState frame.
    send(frame(MatterIntercomFrameTypeSwitchState, 2));
    await_frames(5);
    send(frame(MatterIntercomFrameTypeSwitchState, 0));
    await_frames(6);
    // A SwitchState equal to the current state produces no frame, so the count stays at six. A
    // startup mode of 255 then leaves the attribute null, as the checks below show.
    send(frame(MatterIntercomFrameTypeSwitchState, 0));  // no change: nothing comes back
    send(frame(MatterIntercomFrameTypeSwitchStartupMode, 255));
    system.wait_ms(200);
    system.in_firmware(read_startup_setting);
    // received is only checked once run returns true within 30000 ms. After a failure, report()
    // explains what ran.
    ASSERT_TRUE(system.run(30000)) << system.report();

    ASSERT_EQ(received.size(), 6u) << system.report();
    EXPECT_EQ(wrong_sizes, 0u);
    EXPECT_EQ(types(), (std::vector<uint8_t>{0, 6, 4, 4, 0, 0}));
    EXPECT_EQ(received[0].value, 0);  // off
    EXPECT_EQ(received[1].value, 0);  // no fabric
    EXPECT_EQ(received[4].value, 1);  // on
    EXPECT_EQ(received[5].value, 0);  // off
    // The second Commission arrives with the window already open and must return the same codes as
    // the first.
    EXPECT_EQ(received[3].qr_code, received[2].qr_code);
    EXPECT_EQ(received[3].manual_code, received[2].manual_code);

    // The codes carry the factory data, for on-network discovery.
    const Received& codes = received[2];
    chip::SetupPayload from_qr;
    ASSERT_EQ(chip::QRCodeSetupPayloadParser(codes.qr_code).populatePayload(from_qr), CHIP_NO_ERROR)
        << codes.qr_code;
    EXPECT_EQ(from_qr.setUpPINCode, kPasscode);
    EXPECT_EQ(from_qr.discriminator.GetLongValue(), kDiscriminator);
    EXPECT_EQ(from_qr.vendorID, kVendorId);
    EXPECT_EQ(from_qr.productID, kProductId);
    EXPECT_EQ(from_qr.rendezvousInformation,
              chip::RendezvousInformationFlags(chip::RendezvousInformationFlag::kOnNetwork));
    // The 13 characters are 4 digits, a dash, 3 digits, a dash and 4 digits, matching the dash
    // checks at index 4 and 8.
    ASSERT_EQ(codes.manual_code.size(), 13u) << codes.manual_code;
    EXPECT_EQ(codes.manual_code[4], '-');
    EXPECT_EQ(codes.manual_code[8], '-');
    chip::SetupPayload from_manual;
    ASSERT_EQ(chip::ManualSetupPayloadParser(codes.manual_code).populatePayload(from_manual),
              CHIP_NO_ERROR);
    EXPECT_EQ(from_manual.setUpPINCode, kPasscode);

    EXPECT_TRUE(startup_setting.read);
    EXPECT_TRUE(startup_setting.is_null);
    const std::string log = CliSystem::log();
    EXPECT_NE(log.find("Commission frame"), std::string::npos);
}

// The first three frames must be dropped, each with a log line. A short SwitchState frame of 283
// bytes would otherwise switch the light on. Type 4 is a frame the firmware sends, not one it
// takes, and 0xFF is unknown. Only the two start-up frames come back.
TEST_F(MatterServiceSystem, ForeignFramesAreIgnoredAndStartupModesSet) {
    send_wifi_and_ble();
    await_frames(2);
    Bytes short_frame = frame(MatterIntercomFrameTypeSwitchState, 1);
    short_frame.pop_back();
    send(short_frame);
    send(frame(MatterIntercomFrameTypePairingCodes));
    send(frame(0xFF, 1));
    send(frame(MatterIntercomFrameTypeSwitchStartupMode, 2));  // toggle
    system.wait_ms(200);
    system.in_firmware(read_startup_setting);
    ASSERT_TRUE(system.run(30000)) << system.report();
    EXPECT_EQ(received.size(), 2u);
    EXPECT_TRUE(startup_setting.read);
    EXPECT_FALSE(startup_setting.is_null);
    // Startup mode 2 is stored as-is and reads back as the non-null value 2. This differs from 255
    // in the first test, which reads back as null.
    EXPECT_EQ(startup_setting.value, 2);
    const std::string log = CliSystem::log();
    EXPECT_NE(log.find("Ignored frame of 283 bytes"), std::string::npos);
    EXPECT_NE(log.find("Ignored frame of type 4"), std::string::npos);
    EXPECT_NE(log.find("Ignored frame of type 255"), std::string::npos);
}

TEST_F(MatterServiceSystem, HeapWithWifiBleAndMatterRunning) {
    send_wifi_and_ble();
    await_frames(2);
    // Five seconds of running before the reading, so the Wi-Fi join, Matter start-up and BLE
    // advertising have settled.
    system.wait_ms(5000);
    bool advertising = false;
    std::string ble_answers;
    // Replaces any BLE handler, only to record answers for the failure message. Each answer
    // appears as its command number with + or -, and an unparsable frame as "?".
    system.link().set_channel_handler(ble::kBleChannel, [&](std::span<const uint8_t> p) {
        const auto answer = ble::parse_frame(p);
        ble_answers += answer ? std::to_string(answer->command) + (answer->result ? "+ " : "- ")
                              : std::string("? ");
    });
    system.on_host([&](k40host::Link&) { advertising = simnwp::ble_central_scan().has_value(); });
    system.in_firmware(read_heap);
    ASSERT_TRUE(system.run(30000)) << system.report();
    ASSERT_GT(heap.total, 0u);
    EXPECT_TRUE(advertising) << "BLE answers: " << ble_answers << CliSystem::log();
    EXPECT_EQ(simnwp::nwp_station().ssid, kSsid);
    std::sort(heap.stacks.begin(), heap.stacks.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    std::printf("heap total %zu free %zu minimum %zu (%.1f%% spare at the minimum)\n", heap.total,
                heap.free, heap.minimum, 100.0 * heap.minimum / heap.total);
    std::printf("Matter stack blocks: %zu bytes in %zu blocks, peak %zu; MatterSrv object %zu\n",
                heap.matter.bytesInUse, heap.matter.blocksInUse, heap.matter.peakBytesInUse,
                sizeof(MatterSrv));
    size_t stack_total = 0;
    for (const auto& [name, size] : heap.stacks)
        stack_total += size;
    std::printf("thread stacks: %zu bytes in %zu threads; largest:\n", stack_total,
                heap.stacks.size());
    for (size_t i = 0; i < std::min<size_t>(8, heap.stacks.size()); ++i)
        std::printf("  %-24s %zu\n", heap.stacks[i].first.c_str(), heap.stacks[i].second);
    // Passes when the lowest free heap is at least a tenth of the total. For example, a
    // 200000-byte heap needs a minimum of 20000 bytes or more.
    EXPECT_GE(heap.minimum * 10, heap.total) << "less than 10% of the heap left at the minimum";
}

}  // namespace

namespace {

// Identification blinks the status light orange (red FF, green AA) and ends with it off.
TEST(MatterServiceIdentify, BlinksTheStatusLightWhileIdentifying) {
    k40test::Device device;
    device.watch_led();
    // The test thread gets a 4096-byte stack at normal priority. run(6000) must end with Stopped,
    // which leaves time for the 500 ms lead-in, two seconds of identifying and the dark check at
    // three seconds.
    device.in_firmware(identify_for_two_seconds, KiroThreadPriorityNormal, "Test", 4096);
    ASSERT_EQ(device.run(6000), SimRunResult::Stopped) << k40test::Device::log();
    ASSERT_NE(identify_started_ms, 0u) << k40test::Device::log();
    const simdev::LedColour orange = {0xFF, 0xAA, 0x00};
    const simdev::LedColour dark = {0, 0, 0};
    // The tick is in milliseconds and LED samples are in nanoseconds, so the start is scaled by
    // kMs before comparing.
    const uint64_t start_ns = identify_started_ms * k40test::kMs;
    uint64_t lit = 0;
    size_t blinks = 0;
    for (const simdev::LedSample& sample : device.led_changes()) {
        if (sample.at_ns >= start_ns && k40test::same_colour(sample.colour, orange)) {
            // Keeps the time of the first orange sample at or after the start and counts every
            // orange one. At least two changes to orange means it blinked rather than staying lit.
            lit = lit == 0 ? sample.at_ns : lit;
            ++blinks;
        }
    }
    ASSERT_NE(lit, 0u) << "the light never showed the identify colour";
    EXPECT_LT(lit, start_ns + 50 * k40test::kMs);
    EXPECT_GE(blinks, 2u) << "lit once, not blinking";
    // Three seconds after the start is one second past the two-second identify time, so the light
    // must be off by then.
    EXPECT_TRUE(
        k40test::same_colour(device.led_at((identify_started_ms + 3000) * k40test::kMs), dark));
}

}  // namespace
