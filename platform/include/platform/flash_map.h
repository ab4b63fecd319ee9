#pragma once
// The chip's memory-mapped flash as the application core reads it: the master boot record and
// the NVM3 area.
#include <stddef.h>
#include <stdint.h>

#define PLATFORM_FLASH_MBR_ADDRESS 0x08000000u
#define PLATFORM_FLASH_MBR_SIZE 0x400u
#define PLATFORM_FLASH_NVM_ADDRESS 0x083F5000u
#define PLATFORM_FLASH_NVM_SIZE 0xA000u

// The bytes at [address, address + length), or NULL when the range is not mapped flash.
const uint8_t* platform_flash_map(uint32_t address, size_t length);
