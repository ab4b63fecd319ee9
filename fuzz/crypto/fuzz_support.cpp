/*
 * Replaces the chip's flash, crypto engine, random generator, log and crash handler for the key
 * storage fuzzers with code over one static 0x5000-byte buffer. flash_load must run first for each
 * input: it erases the whole buffer to 0xFF and then copies the input over its start, cut to the
 * buffer's size. Reads and writes pass the same bounds check, and writes only clear bits, as NOR
 * programming does, unless the erase flag sets the range to 0xFF. Wrapping XORs the key bytes with
 * a fixed mask, padded with zeros to the wrapped size, and the random generator returns a fixed
 * fill.
 */
#include "fuzz_support.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "kiro/core/check.h"
#include "kiro/core/log.h"
#include "platform/sl_si91x_crypto.h"
#include "platform/sl_si91x_flash.h"

namespace cryptofuzz {
namespace {

uint8_t flash[kCommonFlashSize];

// Subtracting only after checking address keeps address + length from overflowing; e.g. address
// 0x4FF0 passes with length 0x10 but fails with 0x11, and address 0x5000 passes with length 0.
bool inside(uint32_t address, size_t length) {
    return address <= kCommonFlashSize && length <= kCommonFlashSize - address;
}

}  // namespace

void flash_load(const uint8_t* input, size_t size) {
    std::memset(flash, 0xFF, sizeof flash);
    std::memcpy(flash, input, size < sizeof flash ? size : sizeof flash);
}

}  // namespace cryptofuzz

using cryptofuzz::flash;
using cryptofuzz::inside;

sl_status_t sl_si91x_command_to_read_common_flash(uint32_t address, size_t length, uint8_t* out) {
    if (out == nullptr || !inside(address, length))
        return SL_STATUS_INVALID_PARAMETER;
    std::memcpy(out, flash + address, length);
    return SL_STATUS_OK;
}

sl_status_t sl_si91x_command_to_write_common_flash(uint32_t address, const uint8_t* data,
                                                   uint16_t length, uint8_t erase) {
    if (!inside(address, length))
        return SL_STATUS_INVALID_PARAMETER;
    if (erase == SL_SI91X_COMMON_FLASH_ERASE) {
        std::memset(flash + address, 0xFF, length);
        return SL_STATUS_OK;
    }
    // AND with what is already there: a programmed byte can only lose bits, so writing over
    // non-erased data leaves the AND of old and new, not the new data.
    for (uint16_t i = 0; i < length; ++i)
        flash[address + i] &= data[i];
    return SL_STATUS_OK;
}

sl_status_t sl_si91x_wrap(const sl_si91x_wrap_config_t* config, uint8_t* output) {
    // The output length comes from sl_si91x_wrapped_size, not key_size, so output must hold that
    // many bytes; bytes past key_size come out as zero XOR the mask.
    const uint32_t size = sl_si91x_wrapped_size(config->key_size, config->padding);
    for (uint32_t i = 0; i < size; ++i)
        output[i] = static_cast<uint8_t>((i < config->key_size ? config->key[i] : 0) ^ 0x5A);
    return SL_STATUS_OK;
}

// The storage never computes with keys; the engine's other requests are not offered here.
sl_status_t sl_si91x_aes(const sl_si91x_aes_config_t*, uint8_t*) {
    return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_si91x_ecdsa(const sl_si91x_ecdsa_config_t*, uint8_t*) {
    return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_si91x_hmac(const sl_si91x_hmac_config_t*, uint8_t*) {
    return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_si91x_sha(sl_si91x_sha_mode_t, const uint8_t*, uint16_t, uint8_t*) {
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_si91x_trng_entropy(void) {
    return SL_STATUS_OK;
}

sl_status_t sl_si91x_trng_program_key(const uint32_t*, uint16_t) {
    return SL_STATUS_OK;
}

// Every draw fills data_length bytes with the same value, so runs stay repeatable.
sl_status_t sl_si91x_trng_get_random_num(uint32_t* random_data, uint16_t data_length) {
    std::memset(random_data, 0x42, data_length);
    return SL_STATUS_OK;
}

void kiro_log_print_format(KiroLogLevel, const char*, const char*, ...) {}

// Fatal checks abort so the fuzzer records them as findings.
void __kiro_crash_implementation(const char*) {
    abort();
}
