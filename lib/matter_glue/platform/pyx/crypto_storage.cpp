/*
 * Reads factory items from the crypto key storage and signs with a stored P-256 key through the
 * hardware engine. StoredItem allocates a key object, reads the record in its constructor and
 * frees the object in its destructor, so each call owns one object for its whole scope. Loading
 * copies the checked data out. Signing passes the data to the engine, wrapped or not as the
 * record's flag says, and converts the DER result to raw r and s.
 */
#include "crypto_storage.h"

#include <cstring>
#include <limits>

#include "chip/crypto/p256.h"
#include "chip/support/logging.h"
#include "kiro_hal/kiro_hal_crypto.h"

namespace chip::DeviceLayer::PYX {
namespace {

constexpr uint32_t kP256PrivateKeySize = 32;
// The longest DER encoding of a P-256 ECDSA signature: two 33-byte integers with their headers,
// plus the sequence header.
constexpr size_t kDerSignatureCapacity = 72;

// A key object of the main partition holding record (type, id), freed with the object.
class StoredItem {
public:
    // mKey is declared before mStatus, so the allocation in the initialiser list happens before
    // the read that uses it; reordering the fields would read into an unallocated object.
    StoredItem(KiroHalCryptoKeyType type, uint32_t id)
        : mKey(kiro_hal_crypto_storage_alloc(KiroHalCryptoPartitionMain)),
          mStatus(kiro_hal_crypto_storage_read(mKey, type, id)) {}
    ~StoredItem() { kiro_hal_crypto_storage_free(mKey); }
    StoredItem(const StoredItem&) = delete;
    StoredItem& operator=(const StoredItem&) = delete;

    // A size beyond the data area is a damaged record, whatever its CRC says.
    CHIP_ERROR Status() const {
        ReturnErrorOnFailure(TranslateKiroHalCryptoStatus(mStatus));
        // For example, a header size of 40 in a 32-byte data area is rejected even after a good
        // read.
        return mKey->header.size <= mKey->length ? CHIP_NO_ERROR
                                                 : CHIP_ERROR_INTEGRITY_CHECK_FAILED;
    }
    uint8_t* Data() { return mKey->data; }
    size_t Size() const { return mKey->header.size; }
    bool Wrapped() const { return (mKey->header.flags & KiroHalCryptoKeyFlagWrap) != 0; }

private:
    KiroHalCryptoKey* mKey;
    KiroHalCryptoStatus mStatus;
};

// DER signature of `message` by the stored key; false when the engine refuses.
bool SignDer(StoredItem& item, const ByteSpan& message, uint8_t* der, size_t* der_length) {
    const KiroHalCryptoWrappingMode wrapping =
        item.Wrapped() ? KiroHalCryptoWrappingModeOn : KiroHalCryptoWrappingModeOff;
    // The engine is always told the key is kP256PrivateKeySize bytes; the caller checks the record
    // size before calling.
    KiroHalCryptoEcdsa* handle = kiro_hal_crypto_ecdsa_sign_init(
        KiroHalCryptoEcdsaModeSha256, item.Data(), kP256PrivateKeySize, wrapping);
    // The engine only reads the message.
    const bool signed_ok =
        kiro_hal_crypto_ecdsa_sign(handle, const_cast<uint8_t*>(message.data()),
                                   static_cast<uint16_t>(message.size()), der, der_length);
    // The handle is released whether or not signing succeeded.
    kiro_hal_crypto_ecdsa_deinit(handle);
    return signed_ok;
}

}  // namespace

CHIP_ERROR TranslateKiroHalCryptoStatus(KiroHalCryptoStatus status) {
    switch (status) {
        case KiroHalCryptoStatusOk:
            return CHIP_NO_ERROR;
        case KiroHalCryptoStatusFail:
            return CHIP_ERROR_PERSISTED_STORAGE_FAILED;
        case KiroHalCryptoStatusFailWrite:
            return CHIP_ERROR_WRITE_FAILED;
        case KiroHalCryptoStatusStorageFull:
            return CHIP_ERROR_NO_MEMORY;
        case KiroHalCryptoStatusDuplicate:
            return CHIP_ERROR_DUPLICATE_KEY_ID;
        case KiroHalCryptoStatusNotFound:
            return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
        case KiroHalCryptoStatusErrorCrc:
            return CHIP_ERROR_INTEGRITY_CHECK_FAILED;
    }
    // Any status not listed falls through to CHIP_ERROR_INTERNAL.
    return CHIP_ERROR_INTERNAL;
}

MutableByteSpan ToMutableByteSpan(char* buf, size_t size) {
    return MutableByteSpan(reinterpret_cast<uint8_t*>(buf), size);
}

CHIP_ERROR LoadCryptoStorageKey(KiroHalCryptoKeyType type, uint32_t id, MutableByteSpan& out) {
    StoredItem item(type, id);
    ReturnErrorOnFailure(item.Status());
    VerifyOrReturnError(item.Size() <= out.size(), CHIP_ERROR_BUFFER_TOO_SMALL);
    // An empty record skips the copy and leaves `out` empty.
    if (item.Size() > 0) {
        std::memcpy(out.data(), item.Data(), item.Size());
    }
    out = out.first(item.Size());
    return CHIP_NO_ERROR;
}

CHIP_ERROR SignWithECDSA256Key(KiroHalCryptoKeyType type, uint32_t id, const ByteSpan& message,
                               MutableByteSpan& out_signature) {
    // Checked before touching storage, so a short buffer fails without reading the key.
    VerifyOrReturnError(out_signature.size() >= Crypto::kP256_ECDSA_Signature_Length_Raw,
                        CHIP_ERROR_BUFFER_TOO_SMALL);
    // The engine takes a 16-bit length, so a 70000-byte message is refused here rather than
    // truncated.
    VerifyOrReturnError(message.size() <= std::numeric_limits<uint16_t>::max(),
                        CHIP_ERROR_MESSAGE_TOO_LONG);
    StoredItem item(type, id);
    ReturnErrorOnFailure(item.Status());
    if (!item.Wrapped()) {
        ChipLogDetail(Crypto, "WARNING: Using unwrapped private key");
    }
    uint8_t der[kDerSignatureCapacity] = {};
    size_t der_length = sizeof der;
    // A record of another size is not a P-256 key (a wrapped one keeps the 32 bytes).
    if (item.Size() != kP256PrivateKeySize || !SignDer(item, message, der, &der_length)) {
        ChipLogError(Crypto, "Failed to sign message with device private key");
        return CHIP_ERROR_INTERNAL;
    }
    ReturnErrorOnFailure(Crypto::EcdsaAsn1SignatureToRaw(
        ByteSpan(der, der_length),
        std::span<uint8_t, Crypto::kP256_ECDSA_Signature_Length_Raw>(
            out_signature.data(), Crypto::kP256_ECDSA_Signature_Length_Raw)));
    out_signature = out_signature.first(Crypto::kP256_ECDSA_Signature_Length_Raw);
    return CHIP_NO_ERROR;
}

}  // namespace chip::DeviceLayer::PYX
