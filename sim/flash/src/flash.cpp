#include "sim/flash/flash.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "bench_flash.h"
#include "flash_journal.h"

namespace simflash {
namespace {

// Times of the part's serial NOR flash behind the NWP (typical datasheet figures for a 4 MiB
// QSPI NOR: page program 0.6 ms per 256-byte page, 4 KiB sector erase 45 ms) plus the NWP's
// command round trip.
constexpr uint64_t kCommandNs = 150'000;
constexpr uint64_t kPageProgramNs = 600'000;
constexpr uint32_t kProgramPage = 256;
constexpr uint64_t kSectorEraseNs = 45'000'000;

struct AreaInfo {
    uint32_t base;
    uint32_t size;
};
constexpr std::array<AreaInfo, 2> kAreas{{{kCommonBase, kCommonSize}, {kNvmBase, kNvmSize}}};

std::array<uint8_t, kCommonSize> common_bytes;
std::array<uint8_t, kNvmSize> nvm_bytes;
std::array<Image, 2> images{{{"/nwp_common_flash.img", common_bytes.data(), kCommonSize},
                             {"/nvm3_area.img", nvm_bytes.data(), kNvmSize}}};
std::vector<uint8_t> scratch(kNvmSize);
bool timing = true;

// The boot record of a development part: the NWP boots only signed, encrypted (AES-CTR) NWP
// firmware; the application core's image is neither signed nor encrypted and may be rolled back;
// both debug ports are open and the NWP may reach the core's memory. MBR variant 03.
std::array<uint8_t, kMbrSize> make_mbr() {
    std::array<uint8_t, kMbrSize> mbr{};
    mbr[0x151] = 0x40;  // bit 6 NWP secure boot; bit 7 NWP anti-rollback off
    mbr[0x152] = 0x01;  // bit 0 NWP signature check; bits 1, 2 core anti-rollback, signature off
    mbr[0x157] = 0x02;  // bits 1-2: NWP firmware encryption mode 1 (CTR)
    mbr[0x159] = 0x00;  // bits 4, 5: core secure boot and encryption off
    mbr[0x15F] = 0x00;  // bit 4: NWP JTAG not disabled
    mbr[0x162] = 0x00;  // bit 2: core JTAG, bit 4: NWP access to the core, not disabled
    mbr[0x165] = 0x00;  // bits 4-5: core firmware encryption mode 0 (none)
    mbr[0x194] = 0x03;  // MBR variant
    return mbr;
}
std::array<uint8_t, kMbrSize> mbr = make_mbr();

int index_of(Area area) {
    return static_cast<int>(area);
}

}  // namespace

bool flash_open(const std::string& state_dir, std::string* error) {
    flash_close();
    common_bytes.fill(0xFF);
    nvm_bytes.fill(0xFF);
    bench_flash_register();
    if (state_dir.empty())
        return true;
    return journal_open(state_dir, images.data(), images.size(), error);
}

void flash_close() {
    journal_close(images.data(), images.size());
}

bool flash_locate(uint32_t address, uint32_t length, Area* area, uint32_t* offset) {
    for (size_t i = 0; i < kAreas.size(); ++i) {
        const AreaInfo& info = kAreas[i];
        if (address >= info.base && address - info.base <= info.size &&
            length <= info.size - (address - info.base)) {
            *area = static_cast<Area>(i);
            *offset = address - info.base;
            return true;
        }
    }
    return false;
}

const uint8_t* flash_map(uint32_t address, uint32_t length) {
    if (address >= kMbrBase && address - kMbrBase <= kMbrSize &&
        length <= kMbrSize - (address - kMbrBase)) {
        return mbr.data() + (address - kMbrBase);
    }
    Area area;
    uint32_t offset;
    if (!flash_locate(address, length, &area, &offset) || area != Area::Nvm)
        return nullptr;
    return nvm_bytes.data() + offset;
}

bool flash_read(uint32_t address, uint8_t* out, uint32_t length) {
    Area area;
    uint32_t offset;
    if (!flash_locate(address, length, &area, &offset))
        return false;
    std::memcpy(out, images[index_of(area)].bytes + offset, length);
    return true;
}

Result flash_program(uint32_t address, const uint8_t* data, uint32_t length) {
    Area area;
    uint32_t offset;
    if (!flash_locate(address, length, &area, &offset))
        return Result::OutOfRange;
    if (length == 0)
        return Result::Ok;
    Image& image = images[index_of(area)];
    for (uint32_t i = 0; i < length; ++i)
        scratch[i] = image.bytes[offset + i] & data[i];
    if (journal_active() &&
        !journal_commit(images.data(), index_of(area), offset, scratch.data(), length)) {
        return Result::StorageFailed;
    }
    std::memcpy(image.bytes + offset, scratch.data(), length);
    return Result::Ok;
}

Result flash_erase(uint32_t address, uint32_t length) {
    Area area;
    uint32_t offset;
    if (!flash_locate(address, length, &area, &offset))
        return Result::OutOfRange;
    if (length == 0 || offset % kSectorSize != 0 || length % kSectorSize != 0)
        return Result::Misaligned;
    Image& image = images[index_of(area)];
    std::fill_n(scratch.begin(), kSectorSize, uint8_t{0xFF});
    // Sector by sector, as the part erases: each sector is erased or not, never half.
    for (uint32_t at = offset; at < offset + length; at += kSectorSize) {
        if (journal_active() &&
            !journal_commit(images.data(), index_of(area), at, scratch.data(), kSectorSize)) {
            return Result::StorageFailed;
        }
        std::memset(image.bytes + at, 0xFF, kSectorSize);
    }
    return Result::Ok;
}

uint64_t flash_program_ns(uint32_t length) {
    if (!timing)
        return 0;
    return kCommandNs + (length + kProgramPage - 1) / kProgramPage * kPageProgramNs;
}

uint64_t flash_erase_ns(uint32_t length) {
    if (!timing)
        return 0;
    return kCommandNs + (length + kSectorSize - 1) / kSectorSize * kSectorEraseNs;
}

void flash_set_timing(bool on) {
    timing = on;
}

void flash_mbr_set(uint32_t offset, uint8_t value) {
    if (offset < kMbrSize)
        mbr[offset] = value;
}

void flash_mbr_reset() {
    mbr = make_mbr();
}

}  // namespace simflash
