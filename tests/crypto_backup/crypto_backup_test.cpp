// The crypto backup server over the link in virtual time: the host peer in-process on channel 6,
// "WifiSrv" booting the NWP, the server's start-up hook, and the key storage on the same flash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crypto_backup/crypto_backup_server.h"
#include "device_run.h"
#include "k40host/backup.h"
#include "kiro/core/kernel.h"
#include "kiro/core/record.h"
#include "kiro_hal/kiro_hal_crypto_storage.h"
#include "network/network.h"
#include "sim/flash/flash.h"
#include "sim/world.h"
#include "wifi/wifi_backend.h"

namespace backup = k40host::backup;
using k40test::Device;
using k40test::kMs;

namespace {

// Virtual time, in ms, of each test's first host frame; later frames are placed as offsets from
// it, and the unknown-command test checks that no answer comes before this time plus 100.
constexpr uint64_t kFirstRequestMs = 1500;
// Id given to both records that start_server writes when store_records is set.
constexpr uint32_t kRecordId = 0x10;
// Payload of each stored record; the save test finds its first byte at offset 0x1C of the saved
// area.
const uint8_t kRecordData[] = {0xC0, 0xFF, 0xEE, 0x01, 0x02, 0x03};

// Builds a frame by hand so that the header can disagree with what follows it: cmd, address and
// data_size are copied as 4 bytes each, in host byte order, to offsets 0, 4 and 8, and data_bytes
// filler bytes follow the kHeaderSize header. For example, raw_event(write, 0, 100, 50) claims 100
// data bytes but carries only 50.
std::vector<uint8_t> raw_event(uint32_t cmd, uint32_t address, uint32_t data_size,
                               size_t data_bytes, uint8_t fill = 0x5A) {
    // The whole frame starts as filler, so the data bytes keep the fill value while the header
    // fields are copied over the front.
    std::vector<uint8_t> out(backup::kHeaderSize + data_bytes, fill);
    std::memcpy(out.data(), &cmd, 4);
    std::memcpy(out.data() + 4, &address, 4);
    std::memcpy(out.data() + 8, &data_size, 4);
    return out;
}

// A bare command with address 0 and no data, such as a Read or an NWP request.
std::vector<uint8_t> request(backup::Cmd cmd) {
    return backup::encode(static_cast<uint32_t>(cmd), 0);
}

// kBlockSize bytes of the pattern seed + 7 * i cut to 8 bits, so block(3) begins 3, 10, 17, 24;
// blocks of different seeds differ from each other and from a fully erased block.
std::vector<uint8_t> block(uint8_t seed) {
    std::vector<uint8_t> bytes(backup::kBlockSize);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// --- Firmware side ---------------------------------------------------------------------------

struct Probe {
    // Tick, in ms, at which start_server counts the records of both partitions.
    uint32_t at_ms;
    int main_records;  // -1 until the probe ran
    int user_records;
};
// Set by the test before the run and filled in by the firmware thread, which shares this process's
// memory with the test.
std::vector<Probe> probes;
// When true, start_server writes one record in each partition right after starting the server; the
// BackupSystem constructor resets it to false.
bool store_records;

// Walks the partition with a fresh key handle, counting each successful get_next_key up to the
// first other status, so an empty partition gives 0; the handle is freed before returning.
int count_records(KiroHalCryptoPartition partition) {
    KiroHalCryptoKey* key = kiro_hal_crypto_storage_alloc(partition);
    int count = 0;
    while (kiro_hal_crypto_storage_get_next_key(key) == KiroHalCryptoStatusOk)
        ++count;
    kiro_hal_crypto_storage_free(key);
    return count;
}

// Writes one record of the given type with kRecordId and kRecordData; a failed write is reported
// with EXPECT, so the firmware thread carries on.
void store_record(KiroHalCryptoPartition partition, KiroHalCryptoKeyType type) {
    KiroHalCryptoKey* key = kiro_hal_crypto_storage_alloc(partition);
    key->header.type = type;
    key->header.id = kRecordId;
    key->header.size = sizeof kRecordData;
    std::memcpy(key->data, kRecordData, sizeof kRecordData);
    EXPECT_EQ(kiro_hal_crypto_storage_write(key), KiroHalCryptoStatusOk);
    kiro_hal_crypto_storage_free(key);
}

// Body of the firmware thread "Test": runs the network start-up hook and the server's init,
// optionally stores the two records, then sleeps until each probe's time and counts both
// partitions there.
void start_server() {
    network_on_system_start();
    crypto_backup_server_init();
    if (store_records) {
        kiro_record_open("wifi");
        store_record(KiroHalCryptoPartitionMain, KiroHalCryptoKeyTypeEcdsaPriv256);
        store_record(KiroHalCryptoPartitionUser, KiroHalCryptoKeyTypeHmacSha256);
        kiro_record_close("wifi");
    }
    for (Probe& probe : probes) {
        // The delay is the probe time minus the current tick, so probes are taken in listed order
        // and their times must ascend and lie ahead of the store step.
        kiro_delay_ms(probe.at_ms - kiro_get_tick());
        probe.main_records = count_records(KiroHalCryptoPartitionMain);
        probe.user_records = count_records(KiroHalCryptoPartitionUser);
    }
}

// --- Host side -------------------------------------------------------------------------------

struct Received {
    // Virtual time, in whole ms, at which the host-side handler received the event.
    uint64_t at_ms;
    backup::Event event;
};

// One simulated device with IntercomSrv and WifiSrv on a freshly opened flash. It runs
// start_server in its firmware thread and, after record(), keeps every frame the host gets on the
// backup channel.
class BackupSystem {
public:
    BackupSystem() : device_({"IntercomSrv", "WifiSrv"}) {
        std::string error;
        EXPECT_TRUE(simflash::flash_open("", &error)) << error;
        // Resets the firmware-side globals, so a test must set probes and store_records after
        // constructing the system, as the save test does.
        probes.clear();
        store_records = false;
        device_.in_firmware(start_server);
    }

    // Records every event of channel 6 (instead of a client).
    void record() {
        device_.host().set_channel_handler(
            backup::kBackupChannel, [this](std::span<const uint8_t> payload) {
                // A frame that does not parse fails the test with its size; the time kept is sim
                // nanoseconds divided by kMs, so 1 500 000 000 ns gives 1500.
                const auto event = backup::parse_event(payload);
                ASSERT_TRUE(event) << payload.size();
                received_.push_back({sim_clock_now_ns() / kMs, *event});
            });
    }
    void send_at(uint64_t at_ms, std::vector<uint8_t> bytes) {
        // The frame is captured by copy, so the caller's vector may go away before the action runs
        // at at_ms.
        device_.at(at_ms, [this, bytes] { device_.host().send(backup::kBackupChannel, bytes); });
    }
    void at(uint64_t at_ms, std::function<void()> action) { device_.at(at_ms, std::move(action)); }
    void run(uint64_t until_ms) {
        // Any end other than the scheduled stop at until_ms, such as a halt, fails with the device
        // log attached.
        EXPECT_EQ(device_.run(until_ms), SimRunResult::Stopped) << Device::log();
    }

    Device& device() { return device_; }
    const std::vector<Received>& received() const { return received_; }
    std::vector<uint32_t> commands() const {
        std::vector<uint32_t> out;
        for (const Received& r : received_)
            out.push_back(r.event.cmd);
        return out;
    }

private:
    Device device_;
    std::vector<Received> received_;
};

constexpr uint32_t kAsk = static_cast<uint32_t>(backup::Cmd::Ask);
constexpr uint32_t kNack = static_cast<uint32_t>(backup::Cmd::Nack);
constexpr uint32_t kRead = static_cast<uint32_t>(backup::Cmd::Read);

// An acknowledgement is a header-only frame of the given cmd with address 0 and data_size 0.
void expect_acknowledgement(const backup::Event& event, uint32_t cmd) {
    EXPECT_EQ(event.cmd, cmd);
    EXPECT_EQ(event.address, 0u);
    EXPECT_EQ(event.data_size, 0u);
}

// The 40 data packets after received()[first]; the key area they carry.
std::vector<uint8_t> area_from(const std::vector<Received>& received, size_t first) {
    std::vector<uint8_t> area;
    // Too few packets is reported, but the loop stays within received, so the area then comes out
    // short.
    EXPECT_GE(received.size(), first + backup::kBlockCount);
    for (size_t i = first; i < received.size() && i < first + backup::kBlockCount; ++i) {
        const backup::Event& packet = received[i].event;
        EXPECT_EQ(packet.cmd, kRead);
        EXPECT_EQ(packet.address, 0u);
        EXPECT_EQ(packet.data_size, backup::kBlockSize);
        // Each packet must follow the one before it by at least 10 ms.
        if (i > first) {
            EXPECT_GE(received[i].at_ms - received[i - 1].at_ms, 10u) << i;
        }
        // Packets are joined in arrival order, so the k-th packet after first covers offsets from
        // k * kBlockSize on.
        area.insert(area.end(), packet.data.begin(), packet.data.end());
    }
    return area;
}

TEST(CryptoBackupServer, WriteThenReadReturnsTheBlockInPacket33) {
    BackupSystem system;
    system.record();
    const std::vector<uint8_t> data = block(3);
    system.send_at(kFirstRequestMs,
                   backup::encode(static_cast<uint32_t>(backup::Cmd::Write), 0x4000, data));
    system.send_at(kFirstRequestMs + 200, request(backup::Cmd::Read));
    system.run(kFirstRequestMs + 1500);

    const auto& received = system.received();
    // One Ask for the write, one for the read, then the whole key area in kBlockCount packets.
    ASSERT_EQ(received.size(), 2 + backup::kBlockCount) << Device::log();
    expect_acknowledgement(received[0].event, kAsk);
    expect_acknowledgement(received[1].event, kAsk);
    const std::vector<uint8_t> area = area_from(received, 2);
    ASSERT_EQ(area.size(), backup::kAreaSize);
    // Packet 33 carries 0x4000-0x41FF; everything else is still erased.
    EXPECT_EQ(received[2 + 32].event.data, data);
    for (size_t i = 0; i < area.size(); ++i) {
        if (i < 0x4000 || i >= 0x4200) {
            ASSERT_EQ(area[i], 0xFF) << i;
        }
    }
    // The pauses: an acknowledgement, 10 ms, then one packet every 10 ms at least.
    EXPECT_GE(received.back().at_ms - received[1].at_ms, 400u);
    const std::string log = Device::log();
    EXPECT_NE(log.find("Server Init"), std::string::npos);
    EXPECT_NE(log.find("Set command received"), std::string::npos);
    EXPECT_NE(log.find("Get command received"), std::string::npos);
}

TEST(CryptoBackupServer, UnknownCommandIsNotAnsweredAndTheNextIsServed) {
    BackupSystem system;
    system.record();
    // The server does not know command 9; it must get neither Ask nor Nack, so only the two NWP
    // requests are answered.
    system.send_at(kFirstRequestMs, backup::encode(9, 0));
    system.send_at(kFirstRequestMs + 100, request(backup::Cmd::NwpInit));
    system.send_at(kFirstRequestMs + 200, request(backup::Cmd::NwpDeinit));
    system.run(kFirstRequestMs + 500);

    ASSERT_EQ(system.commands(), (std::vector<uint32_t>{kAsk, kAsk})) << Device::log();
    // The first answer comes no earlier than the second frame, so nothing answered command 9.
    EXPECT_GE(system.received()[0].at_ms, kFirstRequestMs + 100);
    const std::string log = Device::log();
    EXPECT_NE(log.find("Unknown command: 9"), std::string::npos) << log;
    EXPECT_NE(log.find("NWP Init command received"), std::string::npos);
    EXPECT_NE(log.find("NWP Deinit command received"), std::string::npos);
}

std::vector<uint8_t> truncated(std::vector<uint8_t> payload, size_t size) {
    // The payload was taken by value, so cutting it yields a frame shorter than a header and
    // leaves the caller's frame intact.
    payload.resize(size);
    return payload;
}

TEST(CryptoBackupServer, CommandsOutsideTheLimitsGetNackAndTouchNothing) {
    const uint32_t write = static_cast<uint32_t>(backup::Cmd::Write);
    // Each entry must get exactly one Nack, in order, and leave both the key area and the NVM3
    // area as they were.
    const std::vector<std::vector<uint8_t>> refused = {
        {},                                                    // empty
        truncated(request(backup::Cmd::Read), 4),              // a command only
        truncated(request(backup::Cmd::Read), 11),             // one byte short of a header
        raw_event(write, 0, 513, 512),                         // more than a block
        raw_event(write, 0, 0xFFFFFFFF, 512),                  // data size near 2^32
        raw_event(write, 0, 0xFFFFFE00, 1007),                 // near 2^32, a long frame
        raw_event(write, 0, 100, 50),                          // more than was received
        raw_event(write, 0, 0, 512),                           // nothing to write
        raw_event(write, 0x5000, 16, 16),                      // just past the key area
        raw_event(write, 0x4F00, 512, 512),                    // crossing 0x5000
        raw_event(write, 0xFFFFFFF0, 32, 32),                  // wrapping round
        raw_event(write, simflash::kNvmBase, 512, 512, 0x00),  // the NVM3 area
    };
    BackupSystem system;
    system.record();
    // 12 frames, 20 ms apart from 1500, put the valid write at 1740, the read at 1840, the second
    // NVM read at 2740 and the end of the run at 2840.
    uint64_t at = kFirstRequestMs;
    for (const auto& payload : refused) {
        system.send_at(at, payload);
        at += 20;
    }
    const std::vector<uint8_t> last = block(9);
    // 0x4E00 + 0x200 = 0x5000, so this write fills exactly the last block of the key area.
    system.send_at(at, backup::encode(write, 0x4E00, last));
    system.send_at(at + 100, request(backup::Cmd::Read));
    std::vector<uint8_t> nvm_before(512), nvm_after(512);
    // The NVM3 area is read just before the first frame, to compare with a read taken once
    // everything has been answered.
    system.at(kFirstRequestMs - 1, [&] {
        ASSERT_TRUE(simflash::flash_read(simflash::kNvmBase, nvm_before.data(), 512));
    });
    system.at(at + 1000, [&] {
        ASSERT_TRUE(simflash::flash_read(simflash::kNvmBase, nvm_after.data(), 512));
    });
    system.run(at + 1100);

    const auto& received = system.received();
    // 12 Nacks, then the Ask of the write, the Ask of the read and the 40 data packets: 54 frames.
    ASSERT_EQ(received.size(), refused.size() + 2 + backup::kBlockCount) << Device::log();
    for (size_t i = 0; i < refused.size(); ++i)
        expect_acknowledgement(received[i].event, kNack);
    expect_acknowledgement(received[refused.size()].event, kAsk);
    expect_acknowledgement(received[refused.size() + 1].event, kAsk);
    const std::vector<uint8_t> area = area_from(received, refused.size() + 2);
    ASSERT_EQ(area.size(), backup::kAreaSize);
    EXPECT_EQ(std::vector<uint8_t>(area.begin() + 0x4E00, area.end()), last);
    // All 0x4E00 bytes before the valid block are still erased, so no refused write reached the
    // key area.
    EXPECT_EQ(std::count(area.begin(), area.begin() + 0x4E00, 0xFF), 0x4E00);
    EXPECT_EQ(nvm_after, nvm_before);
}

// save, wipe, restore through the host's client while the firmware lists its key storage.
TEST(CryptoBackupServer, SaveWipeRestoreBringsTheRecordsBack) {
    BackupSystem system;
    // Set after the constructor, which resets it.
    store_records = true;
    // At 3000 the save and the wipe started at 1500 are expected to be done; at 6000 the restore
    // started at 4000 is expected to be done.
    probes = {{3000, -1, -1}, {6000, -1, -1}};
    backup::Client client(system.device().host(), system.device().peer().scheduler());
    backup::Result saved, wiped, restored;
    // The wipe is started from the save's completion callback, so it runs only once the area has
    // been read out.
    system.at(kFirstRequestMs, [&] {
        client.save([&](const backup::Result& result) {
            saved = result;
            client.wipe([&](const backup::Result& result) { wiped = result; });
        });
    });
    system.at(4000, [&] {
        // Restores the area saved before the wipe, so saved must already be filled by 4000.
        client.restore(saved.area, [&](const backup::Result& result) { restored = result; });
    });
    system.run(6500);

    ASSERT_TRUE(saved.ok) << saved.error;
    ASSERT_EQ(saved.area.size(), backup::kAreaSize);
    EXPECT_EQ(saved.area[0x1C], kRecordData[0]);  // first record's data after its header
    EXPECT_TRUE(wiped.ok) << wiped.error;
    EXPECT_TRUE(restored.ok) << restored.error;
    // After the wipe neither partition holds a record; after the restore each partition holds its
    // one record again.
    EXPECT_EQ(probes[0].main_records, 0);
    EXPECT_EQ(probes[0].user_records, 0);
    EXPECT_EQ(probes[1].main_records, 1);
    EXPECT_EQ(probes[1].user_records, 1);
    EXPECT_NE(Device::log().find("Wiped NWP flash"), std::string::npos);
}

}  // namespace
