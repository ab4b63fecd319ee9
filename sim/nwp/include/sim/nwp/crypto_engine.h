#pragma once
// The NWP's crypto engine: AES, ECDSA, HMAC, SHA, key wrapping and the true random generator,
// computed with Mbed TLS inside the model. Keys the NWP wraps are bound to this device: the
// wrapping key is derived from the device secret that `--state DIR` keeps beside the identity
// (DIR/nwp_device_secret, 32 random bytes made on first use; without a state directory, a fixed
// secret that follows from the fixed serial). docs/nwp_crypto.md has the request times.
#include <cstdint>
#include <string>

#include "platform/sl_si91x_crypto.h"

namespace simnwp {

enum class CryptoKind : uint8_t {
    Aes,
    Ecdsa,
    Hmac,
    Sha,
    Wrap,
    TrngEntropy,
    TrngProgramKey,
    TrngRandom,
};

// One request, pointing into the caller's memory until the response.
struct CryptoRequest {
    CryptoKind kind = CryptoKind::Sha;
    const sl_si91x_aes_config_t* aes = nullptr;
    const sl_si91x_ecdsa_config_t* ecdsa = nullptr;
    const sl_si91x_hmac_config_t* hmac = nullptr;
    const sl_si91x_wrap_config_t* wrap = nullptr;
    sl_si91x_sha_mode_t sha_mode = SL_SI91X_SHA_256;  // Sha
    const uint8_t* msg = nullptr;                     // Sha
    uint16_t msg_length = 0;                          // Sha
    const uint32_t* trng_key = nullptr;               // TrngProgramKey
    uint16_t trng_key_words = 0;                      // TrngProgramKey
    uint16_t random_length = 0;                       // TrngRandom, bytes
    uint8_t* output = nullptr;
};

// Loads or creates the device secret in `state_dir` (empty: the fixed one).
bool crypto_identity_load(const std::string& state_dir, std::string* error);
// Power-on: the random generator needs its entropy check and key again.
void crypto_power_on();
// Simulated time of a request.
uint64_t crypto_duration_ns(const CryptoRequest& request);
// Runs a request in the world.
sl_status_t crypto_run(const CryptoRequest& request);

}  // namespace simnwp
