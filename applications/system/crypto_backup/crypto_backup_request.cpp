/*
 * Checks a received backup payload and turns it into a CryptoBackupEvent, and wraps the flash
 * calls its commands need. The 12-byte header is three 32-bit fields at offsets 0, 4 and 8. Only a
 * Write then has its size checked against the bytes received and the key area, and only a Write
 * has its data copied.
 */
#include "crypto_backup/crypto_backup_request.h"

#include <cstring>

#include "platform/sl_si91x_flash.h"

namespace {

bool write_is_acceptable(const CryptoBackupEvent& request, size_t received_data) {
    if (request.data_size == 0 || request.data_size > CryptoBackupDataSize ||
        request.data_size > received_data)
        return false;
    // Both terms are at most 0x5000 here, so the sum cannot wrap.
    return request.address < CryptoBackupAreaSize &&
           request.data_size <= CryptoBackupAreaSize - request.address;
}

}  // namespace

bool crypto_backup_request_parse(const uint8_t* payload, size_t size, CryptoBackupEvent* request) {
    if (size < CryptoBackupHeaderSize)
        return false;
    std::memcpy(&request->cmd, payload, sizeof request->cmd);
    std::memcpy(&request->address, payload + 4, sizeof request->address);
    std::memcpy(&request->data_size, payload + 8, sizeof request->data_size);
    // For other commands, address and data_size are stored unchecked and data keeps whatever it
    // held before.
    if (request->cmd != CryptoBackupCmdWrite)
        return true;
    if (!write_is_acceptable(*request, size - CryptoBackupHeaderSize))
        return false;
    std::memcpy(request->data, payload + CryptoBackupHeaderSize, request->data_size);
    return true;
}

sl_status_t crypto_backup_flash_read_block(uint32_t address, uint8_t* block) {
    return sl_si91x_command_to_read_common_flash(address, CryptoBackupDataSize, block);
}

sl_status_t crypto_backup_flash_write(const CryptoBackupEvent* request) {
    return sl_si91x_command_to_write_common_flash(request->address, request->data,
                                                  static_cast<uint16_t>(request->data_size),
                                                  SL_SI91X_COMMON_FLASH_WRITE);
}

sl_status_t crypto_backup_flash_wipe() {
    return sl_si91x_command_to_write_common_flash(0, nullptr, CryptoBackupAreaSize,
                                                  SL_SI91X_COMMON_FLASH_ERASE);
}
