#pragma once
// The chip's flash as the NWP and the application core see it.
//
// Areas (addresses as the NWP's flash commands and the core's memory map use them):
//   common flash  0x00000000..0x00004FFF  the NWP's key area, written through NWP commands
//   NVM3 area     0x083F5000..0x083FEFFF  ten 4 KiB pages, memory-mapped, written through NWP
//                                         commands
//   MBR           0x08000000..0x080003FF  the boot record, read-only
// Both writable areas behave like NOR flash: erased bytes read 0xFF, programming can only clear
// bits (the stored byte becomes old AND new, so writing 1 over a programmed 0 leaves 0), and
// erasing works on whole 4 KiB sectors. docs/flash_and_nvm.md has the times and the file layout.
#include <cstdint>
#include <string>

namespace simflash {

constexpr uint32_t kSectorSize = 4096;
constexpr uint32_t kCommonBase = 0x00000000;
constexpr uint32_t kCommonSize = 0x5000;
constexpr uint32_t kNvmBase = 0x083F5000;
constexpr uint32_t kNvmSize = 0xA000;
constexpr uint32_t kMbrBase = 0x08000000;
constexpr uint32_t kMbrSize = 0x400;

enum class Area : uint8_t { Common = 0, Nvm = 1 };

enum class Result : uint8_t {
    Ok,
    OutOfRange,     // not inside one writable area
    Misaligned,     // an erase that does not cover whole sectors
    StorageFailed,  // the image file could not be written
};

// Loads the images from `state_dir` (erased when a file does not exist yet; a pending journal
// record is applied first) or, with an empty directory, starts from erased flash in memory.
// False with a message for the user when a file has the wrong size or cannot be used.
bool flash_open(const std::string& state_dir, std::string* error);
void flash_close();

// Where [address, address + length) lies: false unless inside one writable area.
bool flash_locate(uint32_t address, uint32_t length, Area* area, uint32_t* offset);

// The memory-mapped view of [address, address + length) in the NVM3 area or the MBR; nullptr
// elsewhere (the common flash is read through NWP commands only).
const uint8_t* flash_map(uint32_t address, uint32_t length);
// Reads any area (the NWP's own read command); false outside the writable areas.
bool flash_read(uint32_t address, uint8_t* out, uint32_t length);

// Programs and erases; when they return Ok the result is in the image file (with --state).
Result flash_program(uint32_t address, const uint8_t* data, uint32_t length);
Result flash_erase(uint32_t address, uint32_t length);  // whole sectors

// Simulated duration of the NWP command; zero while timing is off (for measurements).
uint64_t flash_program_ns(uint32_t length);
uint64_t flash_erase_ns(uint32_t length);
void flash_set_timing(bool on);

// The boot record of the modelled part; tests may change a byte for the run.
void flash_mbr_set(uint32_t offset, uint8_t value);
void flash_mbr_reset();

}  // namespace simflash
