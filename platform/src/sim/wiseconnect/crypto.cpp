// The NWP's crypto requests: each is one command through the command engine, like the flash ones.
#include "platform/sl_si91x_crypto.h"
#include "sdk.h"
#include "sim/nwp/crypto_engine.h"

namespace {

// Wraps a crypto request in a Crypto command. The command holds only a pointer to the request on
// this stack frame. That is valid because sdk_command blocks until the response has been copied
// back.
sl_status_t run(const simnwp::CryptoRequest& request) {
    simnwp::Command command;
    command.kind = simnwp::CommandKind::Crypto;
    command.crypto = &request;
    simnwp::Response response;
    return wiseconnect::sdk_command(command, &response);
}

}  // namespace

sl_status_t sl_si91x_aes(const sl_si91x_aes_config_t* config, uint8_t* output) {
    if (config == nullptr || output == nullptr)
        return SL_STATUS_NULL_POINTER;
    simnwp::CryptoRequest request;
    request.kind = simnwp::CryptoKind::Aes;
    request.aes = config;
    request.output = output;
    return run(request);
}

// Unlike AES, HMAC and wrap, this call checks only the configuration, so output may be null.
sl_status_t sl_si91x_ecdsa(const sl_si91x_ecdsa_config_t* config, uint8_t* output) {
    if (config == nullptr)
        return SL_STATUS_NULL_POINTER;
    simnwp::CryptoRequest request;
    request.kind = simnwp::CryptoKind::Ecdsa;
    request.ecdsa = config;
    request.output = output;
    return run(request);
}

sl_status_t sl_si91x_hmac(const sl_si91x_hmac_config_t* config, uint8_t* output) {
    if (config == nullptr || output == nullptr)
        return SL_STATUS_NULL_POINTER;
    simnwp::CryptoRequest request;
    request.kind = simnwp::CryptoKind::Hmac;
    request.hmac = config;
    request.output = output;
    return run(request);
}

sl_status_t sl_si91x_sha(sl_si91x_sha_mode_t sha_mode, const uint8_t* msg, uint16_t msg_length,
                         uint8_t* digest) {
    // An empty message may come with a null pointer, but a non-empty one may not. The digest
    // buffer is required in every case.
    if (digest == nullptr || (msg == nullptr && msg_length != 0))
        return SL_STATUS_NULL_POINTER;
    simnwp::CryptoRequest request;
    request.kind = simnwp::CryptoKind::Sha;
    request.sha_mode = sha_mode;
    request.msg = msg;
    request.msg_length = msg_length;
    request.output = digest;
    return run(request);
}

sl_status_t sl_si91x_wrap(const sl_si91x_wrap_config_t* config, uint8_t* output) {
    if (config == nullptr || output == nullptr)
        return SL_STATUS_NULL_POINTER;
    simnwp::CryptoRequest request;
    request.kind = simnwp::CryptoKind::Wrap;
    request.wrap = config;
    request.output = output;
    return run(request);
}

// The request carries no data. Only its kind reaches the engine.
sl_status_t sl_si91x_trng_entropy(void) {
    simnwp::CryptoRequest request;
    request.kind = simnwp::CryptoKind::TrngEntropy;
    return run(request);
}

sl_status_t sl_si91x_trng_program_key(const uint32_t* trng_key, uint16_t key_length) {
    if (trng_key == nullptr)
        return SL_STATUS_NULL_POINTER;
    simnwp::CryptoRequest request;
    request.kind = simnwp::CryptoKind::TrngProgramKey;
    request.trng_key = trng_key;
    // The key length goes to the request as a count of 32-bit words, matching the uint32_t key
    // array.
    request.trng_key_words = key_length;
    return run(request);
}

sl_status_t sl_si91x_trng_get_random_num(uint32_t* random_data, uint16_t data_length) {
    if (random_data == nullptr)
        return SL_STATUS_NULL_POINTER;
    simnwp::CryptoRequest request;
    request.kind = simnwp::CryptoKind::TrngRandom;
    // data_length is passed through unchanged. The word buffer reaches the engine as bytes through
    // the output field that all requests share.
    request.random_length = data_length;
    request.output = reinterpret_cast<uint8_t*>(random_data);
    return run(request);
}
