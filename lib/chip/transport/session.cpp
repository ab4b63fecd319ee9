#include "chip/transport/session.h"

#include <mbedtls/ccm.h>

#include "chip/core/little_endian.h"

namespace chip {
namespace {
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

// Wipes the key schedule however the operation ends.
class CcmContext {
public:
    CcmContext() { mbedtls_ccm_init(&ctx_); }
    ~CcmContext() { mbedtls_ccm_free(&ctx_); }
    CcmContext(const CcmContext&) = delete;
    CcmContext& operator=(const CcmContext&) = delete;
    bool SetKey(const uint8_t* key) {
        return mbedtls_ccm_setkey(&ctx_, MBEDTLS_CIPHER_ID_AES, key, kAes128KeyLength * 8) == 0;
    }
    mbedtls_ccm_context* get() { return &ctx_; }

private:
    mbedtls_ccm_context ctx_;
};

}  // namespace

void SecureSession::BuildNonce(uint8_t security_flags, uint32_t counter, NodeId source,
                               uint8_t (&nonce)[kNonceLength]) {
    nonce[0] = security_flags;
    Encoding::LittleEndian::Put<uint32_t>(nonce + 1, counter);
    Encoding::LittleEndian::Put<uint64_t>(nonce + 5, source);
}

CHIP_ERROR SecureSession::Encrypt(uint8_t* message, size_t header_length, size_t length,
                                  size_t capacity, size_t& out_length) const {
    VerifyOrReturnError(message != nullptr && header_length <= length, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(capacity >= length && capacity - length >= kMicLength,
                        CHIP_ERROR_BUFFER_TOO_SMALL);
    PacketHeader header;
    size_t decoded_length = 0;
    ReturnErrorOnFailure(header.Decode(ByteSpan(message, header_length), decoded_length));
    uint8_t nonce[kNonceLength];
    BuildNonce(header.securityFlags, header.messageCounter, params_.localNodeId, nonce);
    CcmContext ccm;
    VerifyOrReturnError(ccm.SetKey(EncryptKey()), CHIP_ERROR_INTERNAL);
    uint8_t* payload = message + header_length;
    const size_t payload_length = length - header_length;
    const int rc =
        mbedtls_ccm_encrypt_and_tag(ccm.get(), payload_length, nonce, sizeof(nonce), message,
                                    header_length, payload, payload, message + length, kMicLength);
    VerifyOrReturnError(rc == 0, CHIP_ERROR_INTERNAL);
    out_length = length + kMicLength;
    return CHIP_NO_ERROR;
}

CHIP_ERROR SecureSession::Decrypt(const PacketHeader& header, uint8_t* message,
                                  size_t header_length, size_t length, size_t& plain_length) const {
    VerifyOrReturnError(message != nullptr && header_length <= length, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(length - header_length >= kMicLength, CHIP_ERROR_INVALID_MESSAGE_LENGTH);
    uint8_t nonce[kNonceLength];
    BuildNonce(header.securityFlags, header.messageCounter, params_.peerNodeId, nonce);
    CcmContext ccm;
    VerifyOrReturnError(ccm.SetKey(DecryptKey()), CHIP_ERROR_INTERNAL);
    const size_t cipher_length = length - header_length - kMicLength;
    uint8_t* payload = message + header_length;
    const int rc = mbedtls_ccm_auth_decrypt(ccm.get(), cipher_length, nonce, sizeof(nonce), message,
                                            header_length, payload, payload,
                                            payload + cipher_length, kMicLength);
    VerifyOrReturnError(rc == 0, CHIP_ERROR_INTEGRITY_CHECK_FAILED);
    plain_length = header_length + cipher_length;
    return CHIP_NO_ERROR;
}

}  // namespace chip::Transport
