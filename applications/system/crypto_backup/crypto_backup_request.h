#pragma once
// The checks a received channel-6 command passes before it is run, and the key-area flash
// accesses it leads to. Nothing here reaches outside the received bytes or the key area.
#include <cstddef>
#include <cstdint>

#include "crypto_backup/crypto_backup_server.h"
#include "platform/sl_status.h"

// Fills `request` from a received payload. False (answer Nack) for a payload shorter than the
// header, and for a Write whose data is empty, longer than 512 bytes or than what was received,
// or does not lie wholly inside the key area. Other commands, unknown ones included, pass with
// their header; only a Write carries data.
bool crypto_backup_request_parse(const uint8_t* payload, size_t size, CryptoBackupEvent* request);

// 512 bytes of the key area at `address` (a multiple of 512 below 0x5000).
sl_status_t crypto_backup_flash_read_block(uint32_t address, uint8_t* block);
// Programs a Write that passed crypto_backup_request_parse.
sl_status_t crypto_backup_flash_write(const CryptoBackupEvent* request);
// Erases the whole key area.
sl_status_t crypto_backup_flash_wipe();
