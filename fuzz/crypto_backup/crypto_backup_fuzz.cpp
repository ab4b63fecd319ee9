// The channel-6 receive path: what passes the checks, and the flash accesses it leads to, stay
// inside the received bytes and the key area (0x0000-0x4FFF). The NWP's flash commands are
// stand-ins over a buffer of exactly the key area's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto_backup/crypto_backup_request.h"
#include "platform/sl_si91x_flash.h"

namespace {

// The largest payload the link delivers; longer inputs are dropped before parsing.
constexpr size_t kFrameDataSize = 1019;
uint8_t key_area[CryptoBackupAreaSize];

// Aborts on any access not wholly inside key_area, in the same overflow-free form of subtracting
// after the address check; e.g. address CryptoBackupAreaSize with length 0 passes.
void check_inside_key_area(uint32_t address, size_t length) {
    if (address > CryptoBackupAreaSize || length > CryptoBackupAreaSize - address)
        std::abort();
}

}  // namespace

sl_status_t sl_si91x_command_to_read_common_flash(uint32_t read_address, size_t length,
                                                  uint8_t* output_buffer) {
    check_inside_key_area(read_address, length);
    std::memcpy(output_buffer, key_area + read_address, length);
    return SL_STATUS_OK;
}

sl_status_t sl_si91x_command_to_write_common_flash(uint32_t write_address,
                                                   const uint8_t* write_data,
                                                   uint16_t write_data_length,
                                                   uint8_t flash_sector_erase_enable) {
    check_inside_key_area(write_address, write_data_length);
    if (flash_sector_erase_enable == SL_SI91X_COMMON_FLASH_ERASE) {
        std::memset(key_area + write_address, 0xFF, write_data_length);
        return SL_STATUS_OK;
    }
    // Bits only clear, so the stored result is the AND of old and new bytes, as on NOR flash.
    for (size_t i = 0; i < write_data_length; ++i)
        key_area[write_address + i] &= write_data[i];
    return SL_STATUS_OK;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size > kFrameDataSize)
        return 0;
    // An exact-size copy: any read past the received payload is caught.
    std::vector<uint8_t> payload(input, input + size);
    CryptoBackupEvent request;
    // Only accepted requests are checked further; rejecting any input is allowed.
    if (!crypto_backup_request_parse(payload.data(), payload.size(), &request))
        return 0;
    // An accepted request must have come with at least a whole header.
    if (size < CryptoBackupHeaderSize)
        std::abort();
    switch (request.cmd) {
        case CryptoBackupCmdWrite:
            // An accepted write must carry non-empty data no longer than CryptoBackupDataSize,
            // lying within the received bytes after the header and equal to them byte for byte.
            if (request.data_size == 0 || request.data_size > CryptoBackupDataSize ||
                request.data_size > size - CryptoBackupHeaderSize ||
                std::memcmp(request.data, payload.data() + CryptoBackupHeaderSize,
                            request.data_size) != 0)
                std::abort();
            crypto_backup_flash_write(&request);
            break;
        case CryptoBackupCmdRead: {
            uint8_t block[CryptoBackupDataSize];
            // Reads the whole area block by block, so the read callback sees every block address
            // the read path computes.
            for (uint32_t address = 0; address < CryptoBackupAreaSize;
                 address += CryptoBackupDataSize)
                crypto_backup_flash_read_block(address, block);
            break;
        }
        case CryptoBackupCmdUserDataWipe:
            crypto_backup_flash_wipe();
            break;
        // Any other accepted command has no flash access to check.
        default:
            break;
    }
    return 0;
}
