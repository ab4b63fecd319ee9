/*
 * Holds the process-wide MRP configuration and implements the AES-128-CCM secure session. Activate
 * builds the two CCM key schedules from the direction keys, wipes the raw keys, and starts a
 * random local counter. Encrypt and Decrypt then work in place on a buffer that starts with the
 * message header, and that header is authenticated as additional data. Clear frees and
 * reinitialises the contexts and wipes all state; it runs on activation, on failure and in the
 * destructor.
 */
#include "chip/transport/session.h"

#include <mbedtls/ccm.h>

#include "chip/core/little_endian.h"

namespace chip {
namespace {
// Starts with the struct's default timings of 500, 300 and 4000 ms.
ReliableMessageProtocolConfig local_mrp_config;
}

const ReliableMessageProtocolConfig& GetLocalMRPConfig() {
    return local_mrp_config;
}
void SetLocalMRPConfig(const ReliableMessageProtocolConfig& config) {
    local_mrp_config = config;
}

}  // namespace chip

namespace chip::Transport {
namespace {

// Writing through a volatile pointer keeps the compiler from dropping the zeroing of memory that
// is about to go out of scope or be reassigned.
void Wipe(void* data, size_t size) {
    volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
    while (size-- > 0) {
        *p++ = 0;
    }
}

}  // namespace

CHIP_ERROR SecureSession::Activate(const SecureSessionParams& params, RandomSource& random) {
    // Frees any schedules left from an earlier use before new keys are set.
    Clear();
    params_ = params;
    // The initiator encrypts with I2R and decrypts with R2I; the responder does the reverse.
    const uint8_t* encrypt_key = params.role == Role::kInitiator ? params.i2rKey : params.r2iKey;
    const uint8_t* decrypt_key = params.role == Role::kInitiator ? params.r2iKey : params.i2rKey;
    if (mbedtls_ccm_setkey(&encrypt_ctx_, MBEDTLS_CIPHER_ID_AES, encrypt_key,
                           kAes128KeyLength * 8) != 0 ||
        mbedtls_ccm_setkey(&decrypt_ctx_, MBEDTLS_CIPHER_ID_AES, decrypt_key,
                           kAes128KeyLength * 8) != 0) {
        // Wipes the copied keys, and the session stays unused.
        Clear();
        return CHIP_ERROR_NO_MEMORY;
    }
    // The schedules hold what is needed; the raw keys are not kept.
    Wipe(params_.i2rKey, sizeof(params_.i2rKey));
    Wipe(params_.r2iKey, sizeof(params_.r2iKey));
    // Each activation starts from a new random counter and an unsynchronized peer window.
    local_counter_.Init(random);
    peer_counter_.Reset();
    in_use_ = true;
    return CHIP_NO_ERROR;
}

void SecureSession::Clear() {
    mbedtls_ccm_free(&encrypt_ctx_);
    mbedtls_ccm_free(&decrypt_ctx_);
    mbedtls_ccm_init(&encrypt_ctx_);
    mbedtls_ccm_init(&decrypt_ctx_);
    // Zeroes the raw bytes first, since the assignment below need not overwrite every byte.
    Wipe(&params_, sizeof(params_));
    params_ = SecureSessionParams();
    local_counter_ = MessageCounter();
    peer_counter_ = PeerMessageCounter(PeerMessageCounter::Kind::kSecureUnicast);
    ResetSessionState();
    in_use_ = false;
}

void SecureSession::BuildNonce(uint8_t security_flags, uint32_t counter, NodeId source,
                               uint8_t (&nonce)[kNonceLength]) {
    // The layout is 1 + 4 + 8 = 13 bytes.
    nonce[0] = security_flags;
    Encoding::LittleEndian::Put<uint32_t>(nonce + 1, counter);
    Encoding::LittleEndian::Put<uint64_t>(nonce + 5, source);
}

CHIP_ERROR SecureSession::Encrypt(uint8_t* message, size_t header_length, size_t length,
                                  size_t capacity, size_t& out_length) {
    VerifyOrReturnError(message != nullptr && header_length <= length, CHIP_ERROR_INVALID_ARGUMENT);
    // The subtraction avoids overflow in length + kMicLength, and the MIC goes right after the
    // payload.
    VerifyOrReturnError(capacity >= length && capacity - length >= kMicLength,
                        CHIP_ERROR_BUFFER_TOO_SMALL);
    PacketHeader header;
    size_t decoded_length = 0;
    // The buffer must begin with a valid header, since its security flags and counter feed the
    // nonce.
    ReturnErrorOnFailure(header.Decode(ByteSpan(message, header_length), decoded_length));
    uint8_t nonce[kNonceLength];
    // Our own node id is the source, matching the peer's use of its peer node id on decrypt.
    BuildNonce(header.securityFlags, header.messageCounter, params_.localNodeId, nonce);
    VerifyOrReturnError(in_use_, CHIP_ERROR_INCORRECT_STATE);
    uint8_t* payload = message + header_length;
    const size_t payload_length = length - header_length;
    // The ciphertext overwrites the payload in place and the 16-byte tag is written at message +
    // length.
    const int rc =
        mbedtls_ccm_encrypt_and_tag(&encrypt_ctx_, payload_length, nonce, sizeof(nonce), message,
                                    header_length, payload, payload, message + length, kMicLength);
    VerifyOrReturnError(rc == 0, CHIP_ERROR_INTERNAL);
    out_length = length + kMicLength;
    return CHIP_NO_ERROR;
}

CHIP_ERROR SecureSession::Decrypt(const PacketHeader& header, uint8_t* message,
                                  size_t header_length, size_t length, size_t& plain_length) {
    VerifyOrReturnError(message != nullptr && header_length <= length, CHIP_ERROR_INVALID_ARGUMENT);
    // At least 16 bytes must follow the header to hold the MIC.
    VerifyOrReturnError(length - header_length >= kMicLength, CHIP_ERROR_INVALID_MESSAGE_LENGTH);
    uint8_t nonce[kNonceLength];
    BuildNonce(header.securityFlags, header.messageCounter, params_.peerNodeId, nonce);
    VerifyOrReturnError(in_use_, CHIP_ERROR_INCORRECT_STATE);
    const size_t cipher_length = length - header_length - kMicLength;
    uint8_t* payload = message + header_length;
    // The MIC occupies the last 16 bytes; the bytes between header and MIC are decrypted in place.
    const int rc = mbedtls_ccm_auth_decrypt(&decrypt_ctx_, cipher_length, nonce, sizeof(nonce),
                                            message, header_length, payload, payload,
                                            payload + cipher_length, kMicLength);
    VerifyOrReturnError(rc == 0, CHIP_ERROR_INTEGRITY_CHECK_FAILED);
    // The returned length includes the header but not the MIC.
    plain_length = header_length + cipher_length;
    return CHIP_NO_ERROR;
}

}  // namespace chip::Transport
