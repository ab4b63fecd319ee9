#pragma once
// The bench's view of the flash: the request "flash_read".

namespace simflash {

void bench_flash_register();

}  // namespace simflash
