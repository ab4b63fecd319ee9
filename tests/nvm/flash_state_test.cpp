// The flash model's NOR rules and its files under a state directory: what a run wrote is there
// in the next, a complete journal record is applied on opening and a torn one ignored, and an
// image of the wrong size is refused with a message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "sim/flash/flash.h"

namespace {

namespace fs = std::filesystem;
using simflash::Result;

struct StateDir {
    fs::path path = fs::temp_directory_path() / ("flash-state-" + std::to_string(getpid()));
    StateDir() { fs::remove_all(path); }
    ~StateDir() {
        simflash::flash_close();
        fs::remove_all(path);
    }
};

std::vector<uint8_t> read(uint32_t address, uint32_t length) {
    std::vector<uint8_t> bytes(length);
    EXPECT_TRUE(simflash::flash_read(address, bytes.data(), length));
    return bytes;
}

uint32_t crc32(const std::vector<uint8_t>& bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A journal record for `payload` at `offset` of the NVM3 image; `tear` spoils its last byte.
void write_journal(const fs::path& dir, uint32_t offset, const std::vector<uint8_t>& payload,
                   bool tear) {
    std::vector<uint8_t> record = {'K', '4', '0', 'J'};
    put32(record, 1);
    put32(record, 1);
    put32(record, offset);
    put32(record, static_cast<uint32_t>(payload.size()));
    std::vector<uint8_t> covered = record;
    covered.insert(covered.end(), payload.begin(), payload.end());
    put32(record, crc32(covered));
    record.insert(record.end(), payload.begin(), payload.end());
    if (tear)
        record.back() ^= 0xFF;
    std::ofstream(dir / "flash.journal", std::ios::binary)
        .write(reinterpret_cast<const char*>(record.data()), static_cast<long>(record.size()));
}

TEST(FlashModel, NorRulesAndAreas) {
    std::string error;
    ASSERT_TRUE(simflash::flash_open("", &error));
    EXPECT_EQ(read(0x4FFC, 4), std::vector<uint8_t>(4, 0xFF));
    const uint8_t first[2] = {0xF0, 0x0F};
    const uint8_t second[2] = {0x3C, 0xFF};
    ASSERT_EQ(simflash::flash_program(0x100, first, 2), Result::Ok);
    ASSERT_EQ(simflash::flash_program(0x100, second, 2), Result::Ok);
    EXPECT_EQ(read(0x100, 2), (std::vector<uint8_t>{0x30, 0x0F}));  // bits only clear
    EXPECT_EQ(simflash::flash_erase(0x100, 4096), Result::Misaligned);
    EXPECT_EQ(simflash::flash_erase(0x0, 100), Result::Misaligned);
    ASSERT_EQ(simflash::flash_erase(0x0, 4096), Result::Ok);
    EXPECT_EQ(read(0x100, 2), std::vector<uint8_t>(2, 0xFF));
    EXPECT_EQ(simflash::flash_program(0x4FFF, first, 2), Result::OutOfRange);  // crosses the end
    EXPECT_EQ(simflash::flash_program(0x083FF000, first, 1), Result::OutOfRange);
    ASSERT_EQ(simflash::flash_program(0x083FEFFF, first, 1), Result::Ok);
    EXPECT_EQ(*simflash::flash_map(0x083FEFFF, 1), 0xF0);
    EXPECT_EQ(simflash::flash_map(0x0, 4), nullptr);  // the key area is not memory-mapped
    EXPECT_EQ(simflash::flash_map(0x08000151, 2)[0], 0x40);
}

TEST(FlashModel, StateSurvivesRunsAndTheJournalDecidesAnInterruptedChange) {
    StateDir dir;
    std::string error;
    ASSERT_TRUE(simflash::flash_open(dir.path, &error)) << error;
    EXPECT_EQ(fs::file_size(dir.path / "nvm3_area.img"), 40960u);
    EXPECT_EQ(fs::file_size(dir.path / "nwp_common_flash.img"), 20480u);
    const uint8_t key[3] = {1, 2, 3};
    ASSERT_EQ(simflash::flash_program(0x10, key, 3), Result::Ok);
    ASSERT_EQ(simflash::flash_program(0x083F5000, key, 3), Result::Ok);
    simflash::flash_close();

    ASSERT_TRUE(simflash::flash_open(dir.path, &error)) << error;
    EXPECT_EQ(read(0x10, 3), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(read(0x083F5000, 3), (std::vector<uint8_t>{1, 2, 3}));
    simflash::flash_close();

    // A change whose journal record is complete but whose image write never happened.
    write_journal(dir.path, 0x20, {9, 8, 7, 6}, false);
    ASSERT_TRUE(simflash::flash_open(dir.path, &error)) << error;
    EXPECT_EQ(read(0x083F5020, 4), (std::vector<uint8_t>{9, 8, 7, 6}));
    simflash::flash_close();

    // A torn record is a change that never began to reach the image.
    write_journal(dir.path, 0x40, {5, 5}, true);
    ASSERT_TRUE(simflash::flash_open(dir.path, &error)) << error;
    EXPECT_EQ(read(0x083F5040, 2), std::vector<uint8_t>(2, 0xFF));
}

TEST(FlashModel, WrongSizedImagesAreRefused) {
    for (const size_t size : {size_t{0x9FFF}, size_t{0xA001}, size_t{1}}) {
        StateDir dir;
        fs::create_directories(dir.path);
        std::ofstream(dir.path / "nvm3_area.img", std::ios::binary)
            .write(std::string(size, '\xFF').data(), static_cast<long>(size));
        std::string error;
        EXPECT_FALSE(simflash::flash_open(dir.path, &error));
        EXPECT_NE(error.find("nvm3_area.img holds " + std::to_string(size) +
                             " bytes; this flash image must be exactly 40960 bytes"),
                  std::string::npos)
            << error;
    }
}

}  // namespace
