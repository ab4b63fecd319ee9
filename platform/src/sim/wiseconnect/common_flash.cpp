// The NWP's flash commands and the memory-mapped view of the chip's flash.
#include <cstring>

#include "platform/flash_map.h"
#include "platform/sl_si91x_flash.h"
#include "sdk.h"
#include "sim/flash/flash.h"

namespace {

// Sends one command through the SDK's blocking command path and returns only its status. The
// response record is dropped.
sl_status_t run(simnwp::Command& command) {
    simnwp::Response response;
    return wiseconnect::sdk_command(command, &response);
}

}  // namespace

sl_status_t sl_si91x_command_to_read_common_flash(uint32_t read_address, size_t length,
                                                  uint8_t* output_buffer) {
    if (output_buffer == nullptr)
        return SL_STATUS_NULL_POINTER;
    // The command carries a 32-bit length, so a larger size_t is refused here instead of being cut
    // down by the cast below.
    if (length > UINT32_MAX)
        return SL_STATUS_INVALID_PARAMETER;
    simnwp::Command command;
    command.kind = simnwp::CommandKind::FlashRead;
    command.flash_address = read_address;
    command.flash_length = static_cast<uint32_t>(length);
    // The caller's buffer is handed over by pointer as the destination, so it must hold at least
    // length bytes.
    command.flash_destination = output_buffer;
    return run(command);
}

sl_status_t sl_si91x_command_to_write_common_flash(uint32_t write_address,
                                                   const uint8_t* write_data,
                                                   uint16_t write_data_length,
                                                   uint8_t flash_sector_erase_enable) {
    simnwp::Command command;
    command.flash_address = write_address;
    command.flash_length = write_data_length;
    // The last argument chooses erase or write. Erase carries no data, so write_data is checked
    // for null only on the write path. Any other value is refused.
    if (flash_sector_erase_enable == SL_SI91X_COMMON_FLASH_ERASE) {
        command.kind = simnwp::CommandKind::FlashErase;
    } else if (flash_sector_erase_enable == SL_SI91X_COMMON_FLASH_WRITE) {
        if (write_data == nullptr)
            return SL_STATUS_NULL_POINTER;
        command.kind = simnwp::CommandKind::FlashWrite;
        command.flash_source = write_data;
    } else {
        return SL_STATUS_INVALID_PARAMETER;
    }
    return run(command);
}

// Returns a read-only view of the simulated flash. It returns null when length does not fit the
// 32-bit length the flash takes.
const uint8_t* platform_flash_map(uint32_t address, size_t length) {
    if (length > UINT32_MAX)
        return nullptr;
    return simflash::flash_map(address, static_cast<uint32_t>(length));
}
