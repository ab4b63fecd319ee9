#pragma once
// The NWP's flash commands: reads, programs and sector erases of the common flash (the key
// area at 0x0000-0x4FFF) and of the chip's NVM3 area (0x083F5000-0x083FEFFF). Each is one NWP
// command and blocks until the NWP answers. A program only clears bits (NOR flash): the caller
// erases first and reads back to check.
#include <stddef.h>
#include <stdint.h>

#include "platform/sl_status.h"

enum : uint8_t {
    SL_SI91X_COMMON_FLASH_WRITE = 0,
    SL_SI91X_COMMON_FLASH_ERASE = 1,  // whole 4 KiB sectors: aligned address and length
};

// SL_STATUS_NULL_POINTER, SL_STATUS_INVALID_PARAMETER outside the areas or for a misaligned
// erase, SL_STATUS_NOT_INITIALIZED before the NWP runs.
sl_status_t sl_si91x_command_to_read_common_flash(uint32_t read_address, size_t length,
                                                  uint8_t* output_buffer);
sl_status_t sl_si91x_command_to_write_common_flash(uint32_t write_address,
                                                   const uint8_t* write_data,
                                                   uint16_t write_data_length,
                                                   uint8_t flash_sector_erase_enable);
