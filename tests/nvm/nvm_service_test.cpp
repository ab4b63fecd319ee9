// The storage service through its start-up hook on the simulated chip in virtual time: the NWP
// is booted through the SDK, the test publishes "wifi" as the Wi-Fi service would.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kiro/core/kernel.h"
#include "kiro/core/record.h"
#include "kiro/core/thread.h"
#include "nvm/nvm.h"
#include "nwp_run.h"
#include "sim/flash/flash.h"
#include "sim/world.h"

namespace {

// Its address is published as the "wifi" record so the storage hook can proceed; its content is
// not used.
int wifi_record_data;

// open_store takes no arguments, so run_with_store hands it the body through this global before
// the run.
void (*test_body)(Nvm*);

// Publishes "wifi", runs the start-up hook, then opens the "nvm" record for the body and closes it
// afterwards.
void open_store() {
    kiro_record_create("wifi", &wifi_record_data);
    nvm_on_system_start();
    test_body(static_cast<Nvm*>(kiro_record_open("nvm")));
    kiro_record_close("nvm");
}

void run_with_store(void (*body)(Nvm*)) {
    test_body = body;
    EXPECT_EQ(k40test::run_with_nwp(open_store), SimRunResult::Stopped) << k40test::captured_log();
}

TEST(NvmService, ObjectModelEdgeCases) {
    run_with_store([](Nvm* nvm) {
        // Preset to 99 so the check shows that a missing key resets the length to 0.
        size_t length = 99;
        EXPECT_FALSE(nvm_exists(nvm, 0x10001, &length));
        EXPECT_EQ(length, 0u);

        // A counter exists with length 4, and a null length pointer is accepted.
        ASSERT_TRUE(nvm_write_counter(nvm, 0x20, 41));
        EXPECT_TRUE(nvm_exists(nvm, 0x20, &length));
        EXPECT_EQ(length, 4u);
        EXPECT_TRUE(nvm_exists(nvm, 0x20, nullptr));
        uint32_t value = 0;
        EXPECT_TRUE(nvm_increment_counter(nvm, 0x20, &value));
        EXPECT_EQ(value, 42u);
        EXPECT_TRUE(nvm_read_counter(nvm, 0x20, &value));
        EXPECT_EQ(value, 42u);
        EXPECT_TRUE(nvm_increment_counter(nvm, 0x20, nullptr));
        // Incrementing a key that holds nothing fails rather than creating a counter.
        EXPECT_FALSE(nvm_increment_counter(nvm, 0x21, &value));
        uint8_t four[4];
        EXPECT_FALSE(nvm_read(nvm, 0x20, four, 4));  // a counter is not data

        std::vector<uint8_t> bond(116);
        for (size_t i = 0; i < bond.size(); ++i)
            bond[i] = static_cast<uint8_t>(i * 7);
        ASSERT_TRUE(nvm_write(nvm, NvmKeyBlePairingData, bond.data(), bond.size()));
        std::vector<uint8_t> back(117);
        // Reads need the exact stored length: 115 and 117 fail, and only 116 succeeds.
        EXPECT_FALSE(nvm_read(nvm, NvmKeyBlePairingData, back.data(), 115));
        EXPECT_FALSE(nvm_read(nvm, NvmKeyBlePairingData, back.data(), 117));
        ASSERT_TRUE(nvm_read(nvm, NvmKeyBlePairingData, back.data(), 116));
        EXPECT_TRUE(std::equal(bond.begin(), bond.end(), back.begin()));
        EXPECT_FALSE(nvm_read_counter(nvm, NvmKeyBlePairingData, &value));
        uint8_t byte = 0;
        // A partial read at offset 115 takes the last byte; offset 116 is past the end and fails.
        EXPECT_TRUE(nvm_read_partial(nvm, NvmKeyBlePairingData, &byte, 115, 1));
        EXPECT_EQ(byte, bond[115]);
        EXPECT_FALSE(nvm_read_partial(nvm, NvmKeyBlePairingData, &byte, 116, 1));

        // 4092 bytes is accepted and 4093 refused, and the refused write leaves the existing
        // 116-byte object intact.
        std::vector<uint8_t> largest(4093, 0x5A);
        EXPECT_TRUE(nvm_write(nvm, 0x30, largest.data(), 4092));
        EXPECT_FALSE(nvm_write(nvm, NvmKeyBlePairingData, largest.data(), 4093));
        EXPECT_TRUE(nvm_read(nvm, NvmKeyBlePairingData, back.data(), 116));
        EXPECT_TRUE(std::equal(bond.begin(), bond.end(), back.begin()));
        std::vector<uint8_t> big_back(4092);
        EXPECT_TRUE(nvm_read(nvm, 0x30, big_back.data(), 4092));
        EXPECT_EQ(big_back, std::vector<uint8_t>(4092, 0x5A));

        // 0xFFFFF is the highest key accepted; every call refuses 0x100000 and above.
        EXPECT_TRUE(nvm_write(nvm, 0xFFFFF, four, 4));
        for (uint32_t key : {0x100000u, 0xFFFFFFu, uint32_t{NvmKeyRangeMax}}) {
            EXPECT_FALSE(nvm_write(nvm, key, four, 4));
            EXPECT_FALSE(nvm_exists(nvm, key, nullptr));
            EXPECT_FALSE(nvm_read(nvm, key, four, 4));
            EXPECT_FALSE(nvm_read_partial(nvm, key, four, 0, 1));
            EXPECT_FALSE(nvm_write_counter(nvm, key, 1));
            EXPECT_FALSE(nvm_read_counter(nvm, key, &value));
            EXPECT_FALSE(nvm_increment_counter(nvm, key, &value));
            EXPECT_FALSE(nvm_delete(nvm, key));
        }

        EXPECT_TRUE(nvm_delete(nvm, 0x30));
        // A second delete of the same key fails because nothing is left to delete.
        EXPECT_FALSE(nvm_delete(nvm, 0x30));
        // A zero-length write creates an object of length 0 that still exists.
        EXPECT_TRUE(nvm_write(nvm, 0x87200, four, 0));  // an empty data object
        EXPECT_TRUE(nvm_exists(nvm, 0x87200, &length));
        EXPECT_EQ(length, 0u);

        // erase_all removes counters and data alike, and the store still accepts writes
        // afterwards.
        EXPECT_TRUE(nvm_erase_all(nvm));
        for (uint32_t key : {0x20u, uint32_t{NvmKeyBlePairingData}, 0x87200u, 0xFFFFFu})
            EXPECT_FALSE(nvm_exists(nvm, key, nullptr));
        EXPECT_TRUE(nvm_write_counter(nvm, 0x20, 1));  // still open after the erase
    });
}

// A 116-byte write is a few NWP commands of simulated flash time.
TEST(NvmService, WritesTakeTheFlashTime) {
    run_with_store([](Nvm* nvm) {
        const uint8_t bond[116] = {};
        const uint64_t start = sim_clock_now_ns();
        ASSERT_TRUE(nvm_write(nvm, NvmKeyBlePairingData, bond, sizeof bond));
        const uint64_t took = sim_clock_now_ns() - start;
        // Bounds are simulated nanoseconds: 0.7 ms to 2 ms for the whole write.
        EXPECT_GE(took, 700'000u);  // one program command of one 256-byte page and more
        EXPECT_LE(took, 2'000'000u);
    });
}

// Zero means not yet; the threads store the tick at which each step finished.
uint32_t opened_at;
uint32_t hook_done_at;

// The open blocks until the hook has created the "nvm" record, so the tick stored here comes after
// the hook's.
int32_t open_nvm(void*) {
    kiro_record_open("nvm");
    opened_at = kiro_get_tick();
    kiro_record_close("nvm");
    return 0;
}

int32_t run_hook(void*) {
    nvm_on_system_start();
    hook_done_at = kiro_get_tick();
    return 0;
}

TEST(NvmService, OpenersWaitForTheHookAndTheHookWaitsForWifi) {
    const SimRunResult result = k40test::run_with_nwp([] {
        KiroThread* opener = kiro_thread_alloc_ex("Opener", 2048, open_nvm, nullptr);
        KiroThread* hook = kiro_thread_alloc_ex("Hook", 2048, run_hook, nullptr);
        kiro_thread_start(opener);
        kiro_thread_start(hook);
        // After 500 ms without "wifi", neither thread has finished; publishing it lets the hook
        // complete first and then the opener.
        kiro_delay_ms(500);
        EXPECT_EQ(opened_at, 0u);
        EXPECT_EQ(hook_done_at, 0u);
        const uint32_t published = kiro_get_tick();
        kiro_record_create("wifi", &wifi_record_data);
        while (opened_at == 0)
            kiro_delay_ms(1);
        EXPECT_GE(hook_done_at, published);
        EXPECT_GE(opened_at, hook_done_at);
    });
    EXPECT_EQ(result, SimRunResult::Stopped) << k40test::captured_log();
    EXPECT_NE(k40test::captured_log().find("[Nvm] \033[0mInit OK"), std::string::npos)
        << k40test::captured_log();
}

// The second call fails a kiro_check after the first has logged Init OK, so the run ends Halted.
TEST(NvmService, SecondRunOfTheHookHalts) {
    const SimRunResult result = k40test::run_with_nwp([] {
        kiro_record_create("wifi", &wifi_record_data);
        nvm_on_system_start();
        nvm_on_system_start();
    });
    EXPECT_EQ(result, SimRunResult::Halted);
    const std::string log = k40test::captured_log();
    const size_t opened = log.find("[Nvm] \033[0mInit OK");
    ASSERT_NE(opened, std::string::npos) << log;
    EXPECT_NE(log.find("kiro_check failed", opened), std::string::npos) << log;
}

// A store in a format this firmware does not know is not opened: the firmware stops.
TEST(NvmService, UnreadableStoreHaltsAtStartUp) {
    const SimRunResult result = k40test::run_with_nwp([] {
        // A page header of format 2 with a valid check.
        uint8_t header[16] = {'N', '3', 'P', 'G', 1, 0, 0, 0, 16, 0, 2, 0};
        uint32_t crc = 0xFFFFFFFF;
        for (int i = 0; i < 12; ++i) {
            crc ^= header[i];
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        crc = ~crc;
        std::memcpy(header + 12, &crc, 4);
        // The header is programmed at the store's base before the hook runs, so the hook sees it
        // when it opens the store.
        ASSERT_EQ(simflash::flash_program(simflash::kNvmBase, header, sizeof header),
                  simflash::Result::Ok);
        kiro_record_create("wifi", &wifi_record_data);
        nvm_on_system_start();
    });
    EXPECT_EQ(result, SimRunResult::Halted);
    // If "[Nvm]" never appears, find returns npos and the search from npos also yields npos, so
    // the check passes either way.
    EXPECT_EQ(k40test::captured_log().find("Init OK\r\n", k40test::captured_log().find("[Nvm]")),
              std::string::npos);
}

}  // namespace
