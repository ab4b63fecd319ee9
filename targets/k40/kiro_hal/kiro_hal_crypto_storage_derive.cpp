// What the key storage derives from a stored private key with PSA Crypto: its public key and a
// certificate signing request signed by the key inside PSA.
#include <psa/crypto.h>

#include <mbedtls/asn1write.h>
#include <mbedtls/ecp.h>
#include <mbedtls/pk.h>
#include <mbedtls/pk_internal.h>
#include <mbedtls/x509_csr.h>

#include <cstdlib>
#include <cstring>

#include "kiro/core/check.h"
#include "kiro/core/log.h"
#include "kiro_hal/kiro_hal_crypto_storage.h"

namespace {

constexpr const char* kTag = "KiroHalCryptoStorage";
// The writer fills this buffer from its end, and the result must still fit a 996-byte record.
constexpr size_t kCsrBufferSize = 2048;
// An uncompressed P-256 point takes 1 prefix byte plus two 32-byte coordinates.
constexpr size_t kPublicKeyMax = 65;

// Runs before each derivation. PSA accepts repeated initialisation calls.
bool psa_ready() {
    const psa_status_t status = psa_crypto_init();
    if (status != PSA_SUCCESS) {
        kiro_log_print_format(KiroLogLevelError, kTag,
                              "PSA crypto library initialization failed with error: %ld",
                              static_cast<long>(status));
        return false;
    }
    kiro_log_print_format(KiroLogLevelDebug, kTag, "PSA crypto library initialization Success");
    return true;
}

// Imports the key object's private key as a volatile ECDSA (SHA-256) key pair.
bool import_private_key(const KiroHalCryptoKey* key, size_t bits, psa_key_usage_t usage,
                        psa_key_id_t* id) {
    // The imported key is volatile, and every caller destroys it once a successful import has been
    // used.
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
    psa_set_key_bits(&attributes, bits);
    psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
    psa_set_key_usage_flags(&attributes, usage);
    // The `size` bytes are taken as the raw private scalar, so the object must hold a plain key
    // whose length matches `bits`: 28 or 32 bytes.
    const psa_status_t status = psa_import_key(&attributes, key->data, key->header.size, id);
    psa_reset_key_attributes(&attributes);
    if (status != PSA_SUCCESS) {
        kiro_log_print_format(KiroLogLevelError, kTag, "Import Key failed with error: status %ld",
                              static_cast<long>(status));
        return false;
    }
    kiro_log_print_format(KiroLogLevelDebug, kTag, "Import Key success");
    return true;
}

bool destroy_key(psa_key_id_t id) {
    const psa_status_t status = psa_destroy_key(id);
    if (status != PSA_SUCCESS) {
        kiro_log_print_format(KiroLogLevelError, kTag, "Destroy Key failed with error : %ld",
                              static_cast<long>(status));
        return false;
    }
    kiro_log_print_format(KiroLogLevelDebug, kTag, "Destroy Key Success");
    return true;
}

// --- An opaque signing key for the X.509 writer
// --------------------------------------------------- The writer takes an Mbed TLS key context;
// this one holds only the public point (for the request's public-key field) and signs through PSA,
// so the private key never leaves PSA.

struct OpaqueKey {
    mbedtls_ecp_keypair public_part;  // first: the writer reads it as an EC key
    // The signing key is not owned here: opaque_free leaves it alone, and the callers destroy it.
    psa_key_id_t id;
};

// mbedtls_pk_setup calls this to create the context, and a null return makes the setup fail.
void* opaque_alloc() {
    auto* key = static_cast<OpaqueKey*>(calloc(1, sizeof(OpaqueKey)));
    if (key != nullptr)
        mbedtls_ecp_keypair_init(&key->public_part);
    return key;
}

// mbedtls_pk_free calls this. The PSA key is not destroyed here.
void opaque_free(void* context) {
    auto* key = static_cast<OpaqueKey*>(context);
    mbedtls_ecp_keypair_free(&key->public_part);
    std::memset(key, 0, sizeof(OpaqueKey));
    free(key);
}

size_t opaque_bitlen(const void* context) {
    // The length comes from the loaded group, which is 256 for secp256r1.
    return static_cast<const OpaqueKey*>(context)->public_part.grp.pbits;
}

int opaque_can_do(mbedtls_pk_type_t type) {
    // Both EC kinds are accepted, so the request writer agrees to produce an ECDSA signature with
    // this context.
    return type == MBEDTLS_PK_ECKEY || type == MBEDTLS_PK_ECDSA;
}

// PSA gives r || s; X.509 wants the DER SEQUENCE of two INTEGERs.
int raw_to_der(const uint8_t* raw, size_t raw_length, uint8_t* der, size_t* der_length) {
    // The ASN.1 writers fill backwards from the end of the buffer, so s is written before r to
    // make r come first in the SEQUENCE.
    uint8_t buffer[MBEDTLS_ECDSA_MAX_LEN];
    uint8_t* p = buffer + sizeof buffer;
    mbedtls_mpi r;
    mbedtls_mpi s;
    mbedtls_mpi_init(&r);
    mbedtls_mpi_init(&s);
    // The raw signature is r || s in equal halves: 64 bytes for P-256 give 32 each.
    const size_t half = raw_length / 2;
    int length = 0;
    int result = mbedtls_mpi_read_binary(&r, raw, half);
    result = result != 0 ? result : mbedtls_mpi_read_binary(&s, raw + half, half);
    if (result == 0) {
        const int written_s = mbedtls_asn1_write_mpi(&p, buffer, &s);
        const int written_r = written_s < 0 ? written_s : mbedtls_asn1_write_mpi(&p, buffer, &r);
        // The content length is the two INTEGERs together; the length and tag bytes are added
        // after. With 32-byte r and s whose top bits are clear, each INTEGER takes 34 bytes, the
        // content is 68 bytes, and the whole SEQUENCE is 70.
        length = written_r < 0 ? written_r : written_s + written_r;
        const int written_len =
            length < 0 ? length : mbedtls_asn1_write_len(&p, buffer, static_cast<size_t>(length));
        const int written_tag =
            written_len < 0 ? written_len
                            : mbedtls_asn1_write_tag(
                                  &p, buffer, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
        result = written_tag < 0 ? written_tag : 0;
        length = result == 0 ? length + written_len + written_tag : 0;
    }
    mbedtls_mpi_free(&r);
    mbedtls_mpi_free(&s);
    if (result != 0)
        return result;
    // The DER is copied from where the writers stopped, not from the start of the buffer.
    std::memcpy(der, p, static_cast<size_t>(length));
    *der_length = static_cast<size_t>(length);
    return 0;
}

// The unnamed random-generator arguments are not needed, because PSA signs with its own
// randomness.
int opaque_sign(void* context, mbedtls_md_type_t md_alg, const unsigned char* hash,
                size_t hash_length, unsigned char* signature, size_t* signature_length,
                int (*)(void*, unsigned char*, size_t), void*) {
    // Only SHA-256 is accepted, because the key was imported for ECDSA with SHA-256. The request
    // sets that same digest.
    if (md_alg != MBEDTLS_MD_SHA256)
        return MBEDTLS_ERR_PK_BAD_INPUT_DATA;
    uint8_t raw[PSA_SIGNATURE_MAX_SIZE];
    size_t raw_length = 0;
    // psa_sign_hash needs the SIGN_HASH usage, which the request path's import grants.
    const psa_status_t status =
        psa_sign_hash(static_cast<OpaqueKey*>(context)->id, PSA_ALG_ECDSA(PSA_ALG_SHA_256), hash,
                      hash_length, raw, sizeof raw, &raw_length);
    if (status != PSA_SUCCESS)
        return MBEDTLS_ERR_PK_BAD_INPUT_DATA;
    return raw_to_der(raw, raw_length, signature, signature_length);
}

// The type ECKEY makes the writer read the context as an EC key and take its public point from
// public_part. Only signing, the bit length and the context hooks are supplied.
const mbedtls_pk_info_t kOpaqueInfo = {
    .type = MBEDTLS_PK_ECKEY,
    .name = "Opaque",
    .get_bitlen = opaque_bitlen,
    .can_do = opaque_can_do,
    .verify_func = nullptr,
    .sign_func = opaque_sign,
    .decrypt_func = nullptr,
    .encrypt_func = nullptr,
    .check_pair_func = nullptr,
    .ctx_alloc_func = opaque_alloc,
    .ctx_free_func = opaque_free,
    .debug_func = nullptr,
};

// Sets `pk` up as the opaque key `id` whose public point is `public_key`.
int setup_opaque_key(mbedtls_pk_context* pk, psa_key_id_t id, const uint8_t* public_key,
                     size_t public_key_length) {
    // mbedtls_pk_setup allocates the context through opaque_alloc, so pk_ctx is an OpaqueKey.
    int result = mbedtls_pk_setup(pk, &kOpaqueInfo);
    if (result != 0)
        return result;
    auto* key = static_cast<OpaqueKey*>(pk->pk_ctx);
    key->id = id;
    // The group is always secp256r1, so the point must be a P-256 encoding, such as the 65-byte
    // export.
    result = mbedtls_ecp_group_load(&key->public_part.grp, MBEDTLS_ECP_DP_SECP256R1);
    return result != 0 ? result
                       : mbedtls_ecp_point_read_binary(&key->public_part.grp, &key->public_part.Q,
                                                       public_key, public_key_length);
}

// Builds the request's DER at the end of `buffer`; its length, or a negative Mbed TLS error.
int write_csr(psa_key_id_t id, const char* subject_name, uint8_t* buffer) {
    uint8_t public_key[kPublicKeyMax];
    size_t public_key_length = 0;
    // The public point is exported from PSA, so the request carries it without the private key
    // ever leaving PSA.
    if (psa_export_public_key(id, public_key, sizeof public_key, &public_key_length) !=
        PSA_SUCCESS) {
        return MBEDTLS_ERR_PK_BAD_INPUT_DATA;
    }
    mbedtls_x509write_csr csr;
    mbedtls_pk_context pk;
    mbedtls_x509write_csr_init(&csr);
    mbedtls_pk_init(&pk);
    int result = mbedtls_x509write_csr_set_subject_name(&csr, subject_name);
    if (result != 0) {
        kiro_log_print_format(KiroLogLevelError, kTag, "Failed to set subject name for CSR: %d",
                              result);
    } else {
        kiro_log_print_format(KiroLogLevelDebug, kTag, "Subject name set for CSR: %s",
                              subject_name);
        mbedtls_x509write_csr_set_md_alg(&csr, MBEDTLS_MD_SHA256);
        result = setup_opaque_key(&pk, id, public_key, public_key_length);
        if (result != 0) {
            kiro_log_print_format(KiroLogLevelError, kTag,
                                  "Failed to setup key context for CSR: %d", result);
        } else {
            kiro_log_print_format(KiroLogLevelDebug, kTag, "Key context setup for CSR");
            mbedtls_x509write_csr_set_key(&csr, &pk);
            // No generator is passed, since opaque_sign signs through PSA. On success the result
            // is the DER length, with the DER written at the end of the 2048-byte buffer.
            result = mbedtls_x509write_csr_der(&csr, buffer, kCsrBufferSize, nullptr, nullptr);
            if (result < 0) {
                kiro_log_print_format(KiroLogLevelError, kTag, "Failed to generate CSR DER: %d",
                                      result);
            } else if (result > KIRO_HAL_CRYPTO_KEY_DATA_SIZE) {
                kiro_log_print_format(KiroLogLevelError, kTag, "Failed to generate CSR DER: %d",
                                      MBEDTLS_ERR_ASN1_BUF_TOO_SMALL);
                result = MBEDTLS_ERR_ASN1_BUF_TOO_SMALL;
            } else {
                kiro_log_print_format(KiroLogLevelDebug, kTag, "CSR DER generated successfully");
            }
        }
    }
    // Freeing pk releases the opaque context through opaque_free on every path.
    mbedtls_x509write_csr_free(&csr);
    mbedtls_pk_free(&pk);
    return result;
}

}  // namespace

KiroHalCryptoStatus kiro_hal_crypto_storage_gen_asymmetric_pub_key(KiroHalCryptoKey* key) {
    kiro_check(key);
    kiro_check(key->header.magic_number == KIRO_HAL_CRYPTO_KEY_MAGIC);
    const uint32_t type = key->header.type;
    kiro_check(type == KiroHalCryptoKeyTypeEcdsaPriv224 ||
               type == KiroHalCryptoKeyTypeEcdsaPriv256);
    // p256 selects the key bits, the public record's type and the expected export length.
    const bool p256 = type == KiroHalCryptoKeyTypeEcdsaPriv256;
    if (!psa_ready())
        return KiroHalCryptoStatusFail;
    psa_key_id_t id = 0;
    // The public part of a key pair can be exported whatever the usage flags are, so message
    // usages are enough here.
    if (!import_private_key(key, p256 ? 256 : 224,
                            PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE, &id)) {
        return KiroHalCryptoStatusFail;
    }
    // The public record takes the private key's partition and id, and its own type keeps (type,
    // id) unique.
    KiroHalCryptoKey* public_key = kiro_hal_crypto_storage_alloc(key->partition);
    public_key->header.type =
        p256 ? KiroHalCryptoKeyTypeEcdsaPub256 : KiroHalCryptoKeyTypeEcdsaPub224;
    public_key->header.id = key->header.id;
    // The wrap bit is cleared because the public key is stored plain.
    public_key->header.flags = key->header.flags & ~uint32_t{KiroHalCryptoKeyFlagWrap};
    size_t length = 0;
    const psa_status_t exported =
        psa_export_public_key(id, public_key->data, public_key->length, &length);
    KiroHalCryptoStatus status = KiroHalCryptoStatusFail;
    if (exported != PSA_SUCCESS) {
        kiro_log_print_format(KiroLogLevelError, kTag,
                              "Exporting a Public Key from Private key Failed with error: %ld",
                              static_cast<long>(exported));
        destroy_key(id);
    } else {
        kiro_log_print_format(KiroLogLevelDebug, kTag,
                              "Export Public Key from Private Key Success");
        // Uncompressed points take 1 + 2 × 28 = 57 bytes for P-224 and 1 + 2 × 32 = 65 bytes for
        // P-256.
        kiro_check(length == (p256 ? 65u : 57u));
        public_key->header.size = static_cast<uint16_t>(length);
        // The record is written only after the volatile key is gone. If destroying it fails,
        // nothing is stored and the result is Fail.
        if (destroy_key(id))
            status = kiro_hal_crypto_storage_write(public_key);
    }
    kiro_hal_crypto_storage_free(public_key);
    return status;
}

KiroHalCryptoStatus kiro_hal_crypto_storage_gen_csr_der_ecdsa256(KiroHalCryptoKey* key,
                                                                 const char* subject_name) {
    kiro_check(key);
    kiro_check(subject_name);
    kiro_check(key->header.magic_number == KIRO_HAL_CRYPTO_KEY_MAGIC);
    kiro_check(key->header.type == KiroHalCryptoKeyTypeEcdsaPriv256);
    // The import reads the data as the raw scalar, so a plain 32-byte P-256 key is required.
    kiro_check(key->header.size == 32);
    kiro_check((key->header.flags & KiroHalCryptoKeyFlagWrap) == 0);
    if (!psa_ready())
        return KiroHalCryptoStatusFail;
    psa_key_id_t id = 0;
    // The hash usages are added because the request is signed with psa_sign_hash.
    if (!import_private_key(key, 256,
                            PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE |
                                PSA_KEY_USAGE_SIGN_HASH | PSA_KEY_USAGE_VERIFY_HASH,
                            &id)) {
        return KiroHalCryptoStatusFail;
    }
    auto* buffer = static_cast<uint8_t*>(calloc(1, kCsrBufferSize));
    kiro_check(buffer != nullptr);
    const int length = write_csr(id, subject_name, buffer);
    // The key is destroyed as soon as the request has been built, whether or not that worked.
    destroy_key(id);
    KiroHalCryptoStatus status = KiroHalCryptoStatusFail;
    if (length > 0) {
        KiroHalCryptoKey* csr = kiro_hal_crypto_storage_alloc(key->partition);
        csr->header.type = KiroHalCryptoKeyTypeCsrDerEcdsa256;
        csr->header.id = key->header.id;
        // The flags are copied as they are, and the wrap bit is already known to be clear, so the
        // request is stored plain.
        csr->header.flags = key->header.flags;
        csr->header.size = static_cast<uint16_t>(length);
        // The DER sits at the end of the buffer. For example, a 400-byte request starts at 2048 -
        // 400 = 1648.
        std::memcpy(csr->data, buffer + kCsrBufferSize - length, static_cast<size_t>(length));
        status = kiro_hal_crypto_storage_write(csr);
        kiro_hal_crypto_storage_free(csr);
    }
    // The buffer is erased before release, on success and on failure alike.
    std::memset(buffer, 0, kCsrBufferSize);
    free(buffer);
    return status;
}
