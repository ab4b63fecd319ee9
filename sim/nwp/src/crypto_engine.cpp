/*
 * Simulates the network processor's crypto engine: AES, ECDSA signing and verifying, HMAC, SHA,
 * key wrapping and a TRNG, all computed with Mbed TLS. A 32-byte device secret is read from a
 * state directory, created there, or fixed when no directory is given. HKDF turns it into the
 * AES-256 key that wraps and unwraps keys, and into the seed of an HMAC-DRBG. crypto_run sends
 * each request by kind to a run_ function, and crypto_duration_ns gives its simulated cost. The
 * TRNG must be driven in order (entropy check, then key programming, then random reads), and
 * crypto_power_on resets that order.
 */
#include "sim/nwp/crypto_engine.h"

#include <sys/random.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include <mbedtls/aes.h>
#include <mbedtls/asn1write.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/hkdf.h>
#include <mbedtls/hmac_drbg.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>

#include "sim/nwp/identity.h"
#include "sim/nwp/nwp.h"
#include "sim/world.h"

namespace simnwp {
namespace {

// Nanoseconds per microsecond, so every cost below is in nanoseconds. For example data_ns(64) =
// 30000 + 10 * 64 = 30640 ns.
constexpr uint64_t kUs = 1000;
constexpr uint64_t kBlockNs = 30 * kUs;  // AES, HMAC, SHA and wrap: set-up per request
constexpr uint64_t kPerByteNs = 10;      // and per byte of data
// crypto_duration_ns charges kVerifyNs only for a verify request; any other ECDSA request,
// including one with a null config, is charged kSignNs.
constexpr uint64_t kSignNs = 3000 * kUs;
constexpr uint64_t kVerifyNs = 6000 * kUs;
constexpr uint64_t kEntropyNs = 1000 * kUs;
constexpr uint64_t kProgramKeyNs = 50 * kUs;
constexpr uint64_t kRandomNs = 20 * kUs;

// The secret file holds kSecretHeader followed by 2 * kSecretSize = 64 hex digits and a newline,
// 89 bytes in all.
constexpr size_t kSecretSize = 32;
constexpr const char* kSecretFile = "/nwp_device_secret";
constexpr const char* kSecretHeader = "k40-nwp-device-secret 1\n";
// Length of the programmed TRNG key in 32-bit words. run_trng_program_key rejects any other count,
// so exactly 16 bytes are mixed into the generator.
constexpr size_t kTrngKeyWords = 4;
// One request in this many answers "not ready", never two in a row.
constexpr uint8_t kNotReadyOneIn = 4;

using Secret = std::array<uint8_t, kSecretSize>;

// All engine state lives in one global instance, shared by every request and by
// crypto_identity_load.
struct Engine {
    // wrapping_key is always derived from secret by set_secret; the two are never assigned
    // separately.
    Secret secret{};
    Secret wrapping_key{};
    // entropy_checked is set by a TrngEntropy request and gates key programming. key_programmed
    // gates random reads. Power-on clears both.
    bool entropy_checked = false;
    bool key_programmed = false;
    // Set after a not-ready answer so that the next random request cannot answer not-ready again.
    bool last_not_ready = false;
    // While false, the next draw rebuilds the DRBG through seed_rng. set_secret and
    // crypto_power_on clear it, so the generator follows a new secret or a new power-on count.
    bool rng_seeded = false;
    mbedtls_hmac_drbg_context rng;
};

Engine engine;

// Maps a digest type to Mbed TLS's digest description, which the hash, HMAC and HKDF calls take.
const mbedtls_md_info_t* md(mbedtls_md_type_t type) {
    return mbedtls_md_info_from_type(type);
}

// HKDF-SHA256 with no salt: the secret is the input key material, the label is the info string,
// and the output fills 32 bytes. Different labels give unrelated keys from one secret.
Secret derive(const Secret& secret, const char* label) {
    Secret out{};
    mbedtls_hkdf(md(MBEDTLS_MD_SHA256), nullptr, 0, secret.data(), secret.size(),
                 reinterpret_cast<const uint8_t*>(label), std::strlen(label), out.data(),
                 out.size());
    return out;
}

// The secret is stored first because seed_rng later derives from engine.secret. Clearing
// rng_seeded makes the next draw reseed from the new secret.
void set_secret(const Secret& secret) {
    engine.secret = secret;
    engine.wrapping_key = derive(secret, "k40 nwp key wrapping");
    engine.rng_seeded = false;
}

// The same value on every run: the serial's four bytes, in host byte order, open an otherwise zero
// seed, which then goes through HKDF.
Secret fixed_secret() {
    Secret seed{};
    const uint32_t serial = kFixedSerial;
    std::memcpy(seed.data(), &serial, sizeof serial);
    return derive(seed, "k40 nwp fixed device secret");
}

// The text must start with the exact header and hold at least 64 more characters. Each pair of hex
// digits becomes one byte, so "0a" gives 0x0a, and anything after the 64th digit is ignored. A
// pair that does not parse fails the whole file and leaves *secret partly written.
bool parse_secret(const std::string& text, Secret* secret) {
    const size_t header = std::strlen(kSecretHeader);
    if (text.size() < header + 2 * kSecretSize || text.compare(0, header, kSecretHeader) != 0)
        return false;
    for (size_t i = 0; i < kSecretSize; ++i) {
        unsigned value = 0;
        if (std::sscanf(text.c_str() + header + 2 * i, "%2x", &value) != 1)
            return false;
        (*secret)[i] = static_cast<uint8_t>(value);
    }
    return true;
}

// "e" opens the file close-on-exec (a glibc mode flag). At most 256 bytes are read, which covers
// the 89-byte secret file. A file that cannot be opened returns false, and crypto_identity_load
// takes that as no secret yet.
bool read_file(const std::string& path, std::string* text) {
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr)
        return false;
    char buffer[256];
    const size_t length = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    text->assign(buffer, length);
    return true;
}

// --- Keys
// -----------------------------------------------------------------------------------------

// Unwraps or copies a key into `key` (zeroed by its owner); false for a malformed descriptor.
bool unwrap(const sl_si91x_key_descriptor_t& descriptor, size_t length, uint8_t* key) {
    // Checks the descriptor before any copy: the key pointer must be set and length must fit the
    // destination buffers.
    if (descriptor.key == nullptr || length > SL_SI91X_MAX_DATA_SIZE)
        return false;
    if (descriptor.key_type == SL_SI91X_TRANSPARENT_KEY) {
        std::memcpy(key, descriptor.key, length);
        return true;
    }
    // A wrapped key decrypts with the AES-256 wrapping key, so it only opens on a device holding
    // the same secret. Its stored length must be whole 16-byte blocks.
    if (descriptor.key_type != SL_SI91X_WRAPPED_KEY || length % 16 != 0)
        return false;
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_dec(&aes, engine.wrapping_key.data(), 256);
    bool ok = true;
    if (descriptor.wrap_iv_mode == SL_SI91X_WRAP_IV_CBC_MODE) {
        uint8_t iv[16];
        // mbedtls_aes_crypt_cbc advances the IV in place, so a local copy leaves the descriptor's
        // IV unchanged.
        std::memcpy(iv, descriptor.wrap_iv, sizeof iv);
        ok = mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_DECRYPT, length, iv, descriptor.key, key) == 0;
    } else {
        // ECB decrypts block by block and stops at the first failing block.
        for (size_t at = 0; ok && at < length; at += 16)
            ok = mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_DECRYPT, descriptor.key + at, key + at) ==
                 0;
    }
    mbedtls_aes_free(&aes);
    return ok;
}

// Rounds a size up to whole AES blocks: 24 becomes 32, 16 stays 16, and 0 stays 0.
size_t round_up_16(size_t size) {
    return (size + 15) / 16 * 16;
}

// A key buffer that forgets its bytes.
struct KeyBuffer {
    // The 16 spare bytes leave room for padding after a key of the maximum data size. The
    // destructor wipes the key on every return path.
    std::array<uint8_t, SL_SI91X_MAX_DATA_SIZE + 16> bytes{};
    ~KeyBuffer() { mbedtls_platform_zeroize(bytes.data(), bytes.size()); }
};

// --- Random
// ---------------------------------------------------------------------------------------

// In virtual time the generator repeats run after run (seeded from the device secret and the
// power-on count); in real time it is seeded from the host's entropy.
void seed_rng() {
    if (engine.rng_seeded)
        return;
    // The seed is 48 bytes: 32 derived from the secret, then the 8-byte power-on count, then 8
    // zero bytes. In real-time mode getrandom overwrites all 48.
    std::array<uint8_t, 48> seed{};
    const Secret base = derive(engine.secret, "k40 nwp random seed");
    std::memcpy(seed.data(), base.data(), base.size());
    const uint64_t power_ons = nwp_power_on_count();
    std::memcpy(seed.data() + base.size(), &power_ons, sizeof power_ons);
    if (sim_clock_mode() == SimClockMode::Real)
        getrandom(seed.data(), seed.size(), 0);
    // Frees any earlier generator state before seeding anew, so a reseed does not keep the old
    // context.
    mbedtls_hmac_drbg_free(&engine.rng);
    mbedtls_hmac_drbg_init(&engine.rng);
    mbedtls_hmac_drbg_seed_buf(&engine.rng, md(MBEDTLS_MD_SHA256), seed.data(), seed.size());
    // The seed material is wiped once the DRBG has absorbed it.
    mbedtls_platform_zeroize(seed.data(), seed.size());
    engine.rng_seeded = true;
}

// Has the f_rng callback shape that Mbed TLS expects; the context argument is unused. Every draw
// seeds the generator lazily first.
int random_bytes(void*, unsigned char* out, size_t length) {
    seed_rng();
    return mbedtls_hmac_drbg_random(&engine.rng, out, length);
}

// --- Requests
// -------------------------------------------------------------------------------------

sl_status_t run_aes(const sl_si91x_aes_config_t& config, uint8_t* output) {
    // Checks run before the key is touched. The message must be whole blocks within the maximum
    // size, the key must be 16, 24 or 32 bytes, CBC and CTR need an IV, and the operation must be
    // encrypt or decrypt.
    const uint32_t key_size = config.key.key_size;
    if (config.msg == nullptr || output == nullptr || config.msg_length % 16 != 0 ||
        config.msg_length > SL_SI91X_MAX_DATA_SIZE ||
        (key_size != 16 && key_size != 24 && key_size != 32) ||
        (config.aes_mode != SL_SI91X_AES_ECB && config.iv == nullptr) ||
        (config.operation != SL_SI91X_AES_ENCRYPT && config.operation != SL_SI91X_AES_DECRYPT)) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    KeyBuffer key;
    // A wrapped key is stored padded to whole blocks, so a 24-byte key arrives as 32 bytes; only
    // the first key_size bytes are used as the key.
    const size_t stored =
        config.key.key_type == SL_SI91X_WRAPPED_KEY ? round_up_16(key_size) : key_size;
    if (!unwrap(config.key, stored, key.bytes.data()))
        return SL_STATUS_INVALID_PARAMETER;
    const bool encrypt = config.operation == SL_SI91X_AES_ENCRYPT;
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    // CTR runs the cipher forward in both directions.
    const bool forward = encrypt || config.aes_mode == SL_SI91X_AES_CTR;
    int result = forward ? mbedtls_aes_setkey_enc(&aes, key.bytes.data(), key_size * 8)
                         : mbedtls_aes_setkey_dec(&aes, key.bytes.data(), key_size * 8);
    // ECB has no IV, so this buffer stays zeroed. Otherwise a copy is used, because CBC and CTR
    // advance it.
    uint8_t iv[16] = {};
    if (config.iv != nullptr)
        std::memcpy(iv, config.iv, sizeof iv);
    // The direction is passed to CBC and ECB; CTR takes none.
    const int direction = encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT;
    switch (config.aes_mode) {
        case SL_SI91X_AES_CBC:
            // A setkey failure is kept as the result, so the cipher does not run with a key that
            // failed to load.
            result = result != 0 ? result
                                 : mbedtls_aes_crypt_cbc(&aes, direction, config.msg_length, iv,
                                                         config.msg, output);
            break;
        case SL_SI91X_AES_ECB:
            for (size_t at = 0; result == 0 && at < config.msg_length; at += 16)
                result = mbedtls_aes_crypt_ecb(&aes, direction, config.msg + at, output + at);
            break;
        case SL_SI91X_AES_CTR: {
            // The counter offset and keystream block start fresh, so each request begins its
            // counter at the given IV and carries nothing over from the one before.
            size_t offset = 0;
            uint8_t stream[16] = {};
            result = result != 0 ? result
                                 : mbedtls_aes_crypt_ctr(&aes, config.msg_length, &offset, iv,
                                                         stream, config.msg, output);
            break;
        }
        default:
            // A mode outside the three handled fails as an invalid parameter.
            result = -1;
    }
    mbedtls_aes_free(&aes);
    return result == 0 ? SL_STATUS_OK : SL_STATUS_INVALID_PARAMETER;
}

// Chooses the group and private scalar size from the curve (28 bytes for P-224, 32 for P-256), and
// the hash on its own, so any hash pairs with either curve. An unknown value of either returns
// false.
bool ecdsa_parameters(const sl_si91x_ecdsa_config_t& config, mbedtls_ecp_group_id* group,
                      mbedtls_md_type_t* hash, size_t* private_size) {
    switch (config.curve) {
        case SL_SI91X_ECC_SECP224R1:
            *group = MBEDTLS_ECP_DP_SECP224R1;
            *private_size = 28;
            break;
        case SL_SI91X_ECC_SECP256R1:
            *group = MBEDTLS_ECP_DP_SECP256R1;
            *private_size = 32;
            break;
        default:
            return false;
    }
    switch (config.sha_mode) {
        case SL_SI91X_ECDSA_SHA_256:
            *hash = MBEDTLS_MD_SHA256;
            return true;
        case SL_SI91X_ECDSA_SHA_384:
            *hash = MBEDTLS_MD_SHA384;
            return true;
        case SL_SI91X_ECDSA_SHA_512:
            *hash = MBEDTLS_MD_SHA512;
            return true;
    }
    return false;
}

// The curve, loaded once: its precomputed multiples of the generator stay for later requests.
const mbedtls_ecp_group* curve(mbedtls_ecp_group_id id) {
    // Statics start zeroed, so their id reads as none until the first load. Any id other than
    // P-224 selects the P-256 slot.
    static mbedtls_ecp_group p224;
    static mbedtls_ecp_group p256;
    mbedtls_ecp_group* group = id == MBEDTLS_ECP_DP_SECP224R1 ? &p224 : &p256;
    if (group->id == MBEDTLS_ECP_DP_NONE) {
        mbedtls_ecp_group_init(group);
        mbedtls_ecp_group_load(group, id);
    }
    return group;
}

// The DER SEQUENCE of r and s, as X.509 and OpenSSL take a signature.
bool signature_der(const mbedtls_mpi& r, const mbedtls_mpi& s, uint8_t* output, size_t* length) {
    // The Mbed TLS ASN.1 writers fill the buffer backwards from its end. Writing s before r
    // therefore yields SEQUENCE { r, s }, and the length and tag are prepended last.
    uint8_t buffer[MBEDTLS_ECDSA_MAX_LEN];
    uint8_t* p = buffer + sizeof buffer;
    const int written_s = mbedtls_asn1_write_mpi(&p, buffer, &s);
    const int written_r = written_s < 0 ? written_s : mbedtls_asn1_write_mpi(&p, buffer, &r);
    if (written_r < 0)
        return false;
    // The byte counts of the two integers give the sequence's content length.
    const size_t content = static_cast<size_t>(written_s + written_r);
    if (mbedtls_asn1_write_len(&p, buffer, content) < 0 ||
        mbedtls_asn1_write_tag(&p, buffer, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) < 0) {
        return false;
    }
    *length = static_cast<size_t>(buffer + sizeof buffer - p);
    std::memcpy(output, p, *length);
    return true;
}

// Deterministic ECDSA (RFC 6979): the same key and message give the same signature.
sl_status_t ecdsa_sign(const sl_si91x_ecdsa_config_t& config, mbedtls_ecp_group_id group_id,
                       const uint8_t* hash, size_t hash_size, mbedtls_md_type_t hash_type,
                       size_t private_size, uint8_t* output) {
    if (output == nullptr || config.signature_length_out == nullptr)
        return SL_STATUS_INVALID_PARAMETER;
    const bool wrapped = config.key.key_type == SL_SI91X_WRAPPED_KEY;
    // The key must be exactly the scalar size: 28 or 32 bytes.
    if (config.key.key_size != private_size)
        return SL_STATUS_INVALID_PARAMETER;
    KeyBuffer key;
    // A wrapped 28-byte P-224 key arrives padded to 32 bytes, and only its first 28 are read as
    // the scalar.
    if (!unwrap(config.key, wrapped ? round_up_16(private_size) : private_size, key.bytes.data()))
        return SL_STATUS_INVALID_PARAMETER;
    // The group is only read, but Mbed TLS takes it without const.
    auto* group = const_cast<mbedtls_ecp_group*>(curve(group_id));
    mbedtls_mpi d;
    mbedtls_mpi r;
    mbedtls_mpi s;
    mbedtls_mpi_init(&d);
    mbedtls_mpi_init(&r);
    mbedtls_mpi_init(&s);
    sl_status_t status = SL_STATUS_INVALID_PARAMETER;
    size_t length = 0;
    // Each step runs only if the one before succeeded. check_privkey rejects a scalar of zero or
    // one not below the group order. random_bytes feeds only the blinding step; the nonce still
    // comes from the key and hash. On any failure signature_length_out is left unwritten.
    if (mbedtls_mpi_read_binary(&d, key.bytes.data(), private_size) == 0 &&
        mbedtls_ecp_check_privkey(group, &d) == 0 &&
        mbedtls_ecdsa_sign_det_ext(group, &r, &s, &d, hash, hash_size, hash_type, random_bytes,
                                   nullptr) == 0 &&
        signature_der(r, s, output, &length)) {
        *config.signature_length_out = static_cast<uint32_t>(length);
        status = SL_STATUS_OK;
    }
    mbedtls_mpi_free(&d);
    mbedtls_mpi_free(&r);
    mbedtls_mpi_free(&s);
    return status;
}

sl_status_t ecdsa_verify(const sl_si91x_ecdsa_config_t& config, mbedtls_ecp_group_id group,
                         const uint8_t* hash, size_t hash_size, size_t private_size) {
    // Only plain public keys are taken, as an uncompressed point 0x04 || X || Y: 65 bytes for
    // P-256 and 57 for P-224.
    if (config.key.key_type != SL_SI91X_TRANSPARENT_KEY || config.key.key == nullptr ||
        config.key.key_size != 2 * private_size + 1 || config.signature == nullptr) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    mbedtls_ecdsa_context context;
    mbedtls_ecdsa_init(&context);
    sl_status_t status = SL_STATUS_INVALID_PARAMETER;
    // A malformed key or a point off the curve gives INVALID_PARAMETER. Only a well-formed key
    // with a failing DER signature gives the invalid-signature status.
    if (mbedtls_ecp_group_load(&context.grp, group) == 0 &&
        mbedtls_ecp_point_read_binary(&context.grp, &context.Q, config.key.key,
                                      config.key.key_size) == 0 &&
        mbedtls_ecp_check_pubkey(&context.grp, &context.Q) == 0) {
        status = mbedtls_ecdsa_read_signature(&context, hash, hash_size, config.signature,
                                              config.signature_length) == 0
                     ? SL_STATUS_OK
                     : SL_STATUS_SI91X_ECDSA_INVALID_SIGNATURE;
    }
    mbedtls_ecdsa_free(&context);
    return status;
}

sl_status_t run_ecdsa(const sl_si91x_ecdsa_config_t& config, uint8_t* output) {
    mbedtls_ecp_group_id group = MBEDTLS_ECP_DP_NONE;
    mbedtls_md_type_t hash_type = MBEDTLS_MD_NONE;
    size_t private_size = 0;
    // A null message is allowed only with length zero, so an empty message still hashes.
    if (!ecdsa_parameters(config, &group, &hash_type, &private_size) ||
        (config.msg == nullptr && config.msg_length != 0)) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    uint8_t hash[MBEDTLS_MD_MAX_SIZE];
    // The message is hashed here with the chosen digest. ECDSA itself uses only the leftmost bits
    // of a hash longer than the curve order, as with SHA-512 on P-256.
    mbedtls_md(md(hash_type), config.msg, config.msg_length, hash);
    const size_t hash_size = mbedtls_md_get_size(md(hash_type));
    if (config.operation == SL_SI91X_ECDSA_SIGN)
        return ecdsa_sign(config, group, hash, hash_size, hash_type, private_size, output);
    if (config.operation == SL_SI91X_ECDSA_VERIFY)
        return ecdsa_verify(config, group, hash, hash_size, private_size);
    return SL_STATUS_INVALID_PARAMETER;
}

// Returns null for an unknown mode. run_hmac and run_wrap both treat that as an invalid parameter.
const mbedtls_md_info_t* hmac_md(sl_si91x_hmac_mode_t mode) {
    switch (mode) {
        case SL_SI91X_HMAC_SHA_1:
            return md(MBEDTLS_MD_SHA1);
        case SL_SI91X_HMAC_SHA_256:
            return md(MBEDTLS_MD_SHA256);
        case SL_SI91X_HMAC_SHA_384:
            return md(MBEDTLS_MD_SHA384);
        case SL_SI91X_HMAC_SHA_512:
            return md(MBEDTLS_MD_SHA512);
    }
    return nullptr;
}

// Strips the padding the wrap added; false when it is not well formed (a wrong device's key).
bool unpad(const uint8_t* key, size_t wrapped_size, size_t* key_size) {
    // The last byte gives the pad count, which must be 1 to 16. Every pad byte must equal that
    // count: a 32-byte block ending in twelve 0x0c bytes yields key_size 20.
    if (wrapped_size == 0)
        return false;
    const uint8_t pad = key[wrapped_size - 1];
    if (pad == 0 || pad > 16 || pad > wrapped_size)
        return false;
    for (size_t i = wrapped_size - pad; i < wrapped_size; ++i) {
        if (key[i] != pad)
            return false;
    }
    *key_size = wrapped_size - pad;
    return true;
}

sl_status_t run_hmac(const sl_si91x_hmac_config_t& config, uint8_t* output) {
    const mbedtls_md_info_t* info = hmac_md(config.hmac_mode);
    if (info == nullptr || output == nullptr || (config.msg == nullptr && config.msg_length != 0))
        return SL_STATUS_INVALID_PARAMETER;
    KeyBuffer key;
    // For a wrapped key, key_size is the padded, wrapped length. unpad then shrinks it to the real
    // key length before the HMAC runs.
    size_t key_size = config.key.key_size;
    if (!unwrap(config.key, key_size, key.bytes.data()))
        return SL_STATUS_INVALID_PARAMETER;
    if (config.key.key_type == SL_SI91X_WRAPPED_KEY &&
        !unpad(key.bytes.data(), config.key.key_size, &key_size)) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    return mbedtls_md_hmac(info, key.bytes.data(), key_size, config.msg, config.msg_length,
                           output) == 0
               ? SL_STATUS_OK
               : SL_STATUS_FAIL;
}

sl_status_t run_sha(const CryptoRequest& request) {
    mbedtls_md_type_t type = MBEDTLS_MD_NONE;
    switch (request.sha_mode) {
        case SL_SI91X_SHA_1:
            type = MBEDTLS_MD_SHA1;
            break;
        case SL_SI91X_SHA_256:
            type = MBEDTLS_MD_SHA256;
            break;
        case SL_SI91X_SHA_384:
            type = MBEDTLS_MD_SHA384;
            break;
        case SL_SI91X_SHA_512:
            type = MBEDTLS_MD_SHA512;
            break;
        case SL_SI91X_SHA_224:
            type = MBEDTLS_MD_SHA224;
            break;
    }
    // An unknown mode leaves the type as none and is rejected. The output size is not checked
    // here.
    if (type == MBEDTLS_MD_NONE || request.output == nullptr ||
        (request.msg == nullptr && request.msg_length != 0)) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    return mbedtls_md(md(type), request.msg, request.msg_length, request.output) == 0
               ? SL_STATUS_OK
               : SL_STATUS_FAIL;
}

sl_status_t run_wrap(const sl_si91x_wrap_config_t& config, uint8_t* output) {
    const bool padded = config.padding == SL_SI91X_PADDING_ON;
    // Only key type 0 is accepted. Without padding the key must be whole blocks. With padding,
    // hmac_mode must name a known digest.
    if (config.key == nullptr || output == nullptr || config.key_type != 0 ||
        config.key_size > SL_SI91X_MAX_DATA_SIZE || (!padded && config.key_size % 16 != 0) ||
        (padded && hmac_md(config.hmac_mode) == nullptr)) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    const size_t wrapped_size = sl_si91x_wrapped_size(config.key_size, config.padding);
    KeyBuffer plain;
    std::memcpy(plain.bytes.data(), config.key, config.key_size);
    // The pad bytes each hold the pad count, the layout that unpad checks. When wrapped_size
    // equals key_size the count is zero and nothing is written.
    const auto pad = static_cast<uint8_t>(wrapped_size - config.key_size);
    std::memset(plain.bytes.data() + config.key_size, pad, pad);
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_enc(&aes, engine.wrapping_key.data(), 256);
    int result = 0;
    // CBC uses a copy of the caller's IV; any other IV mode encrypts block by block in ECB.
    if (config.wrap_iv_mode == SL_SI91X_WRAP_IV_CBC_MODE) {
        uint8_t iv[16];
        std::memcpy(iv, config.wrap_iv, sizeof iv);
        result = mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, wrapped_size, iv,
                                       plain.bytes.data(), output);
    } else {
        for (size_t at = 0; result == 0 && at < wrapped_size; at += 16) {
            result = mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_ENCRYPT, plain.bytes.data() + at,
                                           output + at);
        }
    }
    mbedtls_aes_free(&aes);
    return result == 0 ? SL_STATUS_OK : SL_STATUS_FAIL;
}

sl_status_t run_trng_program_key(const CryptoRequest& request) {
    // The key must be four words. Programming before an entropy check fails with INVALID_STATE,
    // whatever the key.
    if (request.trng_key == nullptr || request.trng_key_words != kTrngKeyWords)
        return SL_STATUS_INVALID_PARAMETER;
    if (!engine.entropy_checked)
        return SL_STATUS_INVALID_STATE;
    seed_rng();
    // The key is mixed into the existing DRBG state rather than replacing it, so in virtual time
    // the output stays repeatable for the same key.
    mbedtls_hmac_drbg_update_ret(&engine.rng, reinterpret_cast<const uint8_t*>(request.trng_key),
                                 kTrngKeyWords * sizeof(uint32_t));
    engine.key_programmed = true;
    return SL_STATUS_OK;
}

sl_status_t run_trng_random(const CryptoRequest& request) {
    if (request.output == nullptr || request.random_length == 0 ||
        request.random_length > SL_SI91X_MAX_DATA_SIZE) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    // Random reads need a programmed key since the last power-on.
    if (!engine.key_programmed)
        return SL_STATUS_INVALID_STATE;
    uint8_t draw = 0;
    // One drawn byte decides readiness. If it is divisible by 4 and the previous answer was not
    // already not-ready, the request fails, so about one in four requests fails. The draw consumes
    // generator output, so the bytes returned depend on how many retries came before.
    random_bytes(nullptr, &draw, 1);
    if (!engine.last_not_ready && draw % kNotReadyOneIn == 0) {
        engine.last_not_ready = true;
        return SL_STATUS_SI91X_TRNG_NOT_READY;
    }
    engine.last_not_ready = false;
    return random_bytes(nullptr, request.output, request.random_length) == 0 ? SL_STATUS_OK
                                                                             : SL_STATUS_FAIL;
}

// Fixed set-up cost plus a per-byte cost.
uint64_t data_ns(size_t length) {
    return kBlockNs + kPerByteNs * length;
}

}  // namespace

bool crypto_identity_load(const std::string& state_dir, std::string* error) {
    // With no state directory the fixed secret is used, the same on every run, and nothing is
    // written.
    if (state_dir.empty()) {
        set_secret(fixed_secret());
        return true;
    }
    const std::string path = state_dir + kSecretFile;
    std::string text;
    Secret secret{};
    if (read_file(path, &text)) {
        // A file that exists but does not parse is an error; it is never replaced by a new secret.
        if (!parse_secret(text, &secret)) {
            *error = path + " is not a device secret file (delete it for a new device)";
            return false;
        }
        set_secret(secret);
        return true;
    }
    // A missing or unreadable file leads to a new random secret. It is written as the header, 64
    // lowercase hex digits and a newline, the layout parse_secret reads back.
    if (getrandom(secret.data(), secret.size(), 0) != static_cast<ssize_t>(secret.size())) {
        *error = "no random bytes for a new device secret";
        return false;
    }
    text = kSecretHeader;
    // Two hex digits plus the terminating NUL.
    char hex[3];
    for (uint8_t byte : secret) {
        std::snprintf(hex, sizeof hex, "%02x", byte);
        text += hex;
    }
    text += '\n';
    // The new secret is installed only after it has been written, so a failed write leaves the
    // engine unchanged.
    if (!identity_write_file(path, text, error))
        return false;
    set_secret(secret);
    return true;
}

void crypto_power_on() {
    // The fixed secret is installed only while the wrapping key still equals its initial value, so
    // a secret loaded by crypto_identity_load survives power cycles.
    if (engine.wrapping_key == Secret{})
        set_secret(fixed_secret());
    // Power-on restarts the TRNG sequence and forces a reseed that takes in the new power-on
    // count.
    engine.entropy_checked = false;
    engine.key_programmed = false;
    engine.last_not_ready = false;
    engine.rng_seeded = false;
}

uint64_t crypto_duration_ns(const CryptoRequest& request) {
    switch (request.kind) {
        case CryptoKind::Aes:
            // A null config costs as a zero-length message: kBlockNs.
            return data_ns(request.aes != nullptr ? request.aes->msg_length : 0);
        case CryptoKind::Ecdsa:
            return request.ecdsa != nullptr && request.ecdsa->operation == SL_SI91X_ECDSA_VERIFY
                       ? kVerifyNs
                       : kSignNs;
        case CryptoKind::Hmac:
            return data_ns(request.hmac != nullptr ? request.hmac->msg_length : 0);
        case CryptoKind::Sha:
            return data_ns(request.msg_length);
        case CryptoKind::Wrap:
            // Wrapping is charged by the plain key's length, before padding.
            return data_ns(request.wrap != nullptr ? request.wrap->key_size : 0);
        case CryptoKind::TrngEntropy:
            return kEntropyNs;
        case CryptoKind::TrngProgramKey:
            return kProgramKeyNs;
        case CryptoKind::TrngRandom:
            // For example, 32 random bytes cost 20000 + 320 = 20320 ns.
            return kRandomNs + kPerByteNs * request.random_length;
    }
    // A kind outside the enumerated cases costs one block set-up.
    return kBlockNs;
}

sl_status_t crypto_run(const CryptoRequest& request) {
    switch (request.kind) {
        case CryptoKind::Aes:
            // A null config returns NULL_POINTER before any work is done; the run_ functions check
            // the remaining pointers themselves.
            return request.aes != nullptr ? run_aes(*request.aes, request.output)
                                          : SL_STATUS_NULL_POINTER;
        case CryptoKind::Ecdsa:
            return request.ecdsa != nullptr ? run_ecdsa(*request.ecdsa, request.output)
                                            : SL_STATUS_NULL_POINTER;
        case CryptoKind::Hmac:
            return request.hmac != nullptr ? run_hmac(*request.hmac, request.output)
                                           : SL_STATUS_NULL_POINTER;
        case CryptoKind::Sha:
            return run_sha(request);
        case CryptoKind::Wrap:
            return request.wrap != nullptr ? run_wrap(*request.wrap, request.output)
                                           : SL_STATUS_NULL_POINTER;
        case CryptoKind::TrngEntropy:
            // The entropy check always succeeds. It only unlocks key programming until the next
            // power-on.
            engine.entropy_checked = true;
            return SL_STATUS_OK;
        case CryptoKind::TrngProgramKey:
            return run_trng_program_key(request);
        case CryptoKind::TrngRandom:
            return run_trng_random(request);
    }
    // A kind outside the enumerated cases is rejected.
    return SL_STATUS_INVALID_PARAMETER;
}

}  // namespace simnwp
