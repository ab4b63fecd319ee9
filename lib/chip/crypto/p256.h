// P-256 keys, ECDSA with SHA-256 and ECDH, as operational credentials and CASE use them.
//
// Public keys are 65 bytes uncompressed (0x04 || X || Y); signatures are raw r || s (64 bytes);
// a serialized key pair is the public key followed by the 32-byte private scalar (97 bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "chip/core/chip_error.h"
#include "chip/core/types.h"
#include "chip/crypto/hash.h"

namespace chip::Crypto {

constexpr size_t kP256_PrivateKey_Length = 32;
constexpr size_t kP256_PublicKey_Length = 65;
constexpr size_t kP256_ECDSA_Signature_Length_Raw = 64;
constexpr size_t kP256_ECDH_Secret_Length = 32;
constexpr size_t kP256_SerializedKeypair_Length = kP256_PublicKey_Length + kP256_PrivateKey_Length;
constexpr size_t kMAX_CSR_Length = 255;

// A fixed buffer with the length actually used.
template <size_t Capacity>
class SensitiveDataBuffer {
public:
    ~SensitiveDataBuffer() { ClearSecretData(std::span<uint8_t>(mBytes, Capacity)); }
    uint8_t* Bytes() { return mBytes; }
    const uint8_t* ConstBytes() const { return mBytes; }
    size_t Length() const { return mLength; }
    CHIP_ERROR SetLength(size_t length) {
        VerifyOrReturnError(length <= Capacity, CHIP_ERROR_INVALID_ARGUMENT);
        mLength = length;
        return CHIP_NO_ERROR;
    }
    ByteSpan Span() const { return ByteSpan(mBytes, mLength); }

private:
    uint8_t mBytes[Capacity] = {};
    size_t mLength = 0;
};

using P256ECDHDerivedSecret = SensitiveDataBuffer<kP256_ECDH_Secret_Length>;
using P256SerializedKeypair = SensitiveDataBuffer<kP256_SerializedKeypair_Length>;

class P256ECDSASignature {
public:
    uint8_t* Bytes() { return mBytes; }
    const uint8_t* ConstBytes() const { return mBytes; }
    size_t Length() const { return mLength; }
    CHIP_ERROR SetLength(size_t length) {
        VerifyOrReturnError(length == kP256_ECDSA_Signature_Length_Raw,
                            CHIP_ERROR_INVALID_ARGUMENT);
        mLength = length;
        return CHIP_NO_ERROR;
    }
    ByteSpan Span() const { return ByteSpan(mBytes, mLength); }

private:
    uint8_t mBytes[kP256_ECDSA_Signature_Length_Raw] = {};
    size_t mLength = 0;
};

class P256PublicKey {
public:
    P256PublicKey() = default;
    // `raw` must be 65 bytes; whether it is a point on the curve is checked when it is used.
    explicit P256PublicKey(std::span<const uint8_t, kP256_PublicKey_Length> raw);

    uint8_t* Bytes() { return mBytes; }
    const uint8_t* ConstBytes() const { return mBytes; }
    static constexpr size_t Length() { return kP256_PublicKey_Length; }
    ByteSpan Span() const { return ByteSpan(mBytes, kP256_PublicKey_Length); }
    bool operator==(const P256PublicKey& other) const;

    // CHIP_ERROR_INVALID_SIGNATURE when the signature does not match; CHIP_ERROR_INVALID_PUBLIC_KEY
    // when the key is not a point on P-256.
    CHIP_ERROR ECDSA_validate_msg_signature(const uint8_t* msg, size_t msgLength,
                                            const P256ECDSASignature& signature) const;
    CHIP_ERROR ECDSA_validate_hash_signature(const uint8_t* hash, size_t hashLength,
                                             const P256ECDSASignature& signature) const;

private:
    uint8_t mBytes[kP256_PublicKey_Length] = {};
};

// What a key pair will be used for (back-ends that keep ECDH and ECDSA keys apart use it).
enum class ECPKeyTarget : uint8_t { ECDH, ECDSA };

class P256Keypair {
public:
    P256Keypair() = default;
    ~P256Keypair();
    P256Keypair(const P256Keypair&) = delete;
    P256Keypair& operator=(const P256Keypair&) = delete;

    // A fresh key pair from the DRBG.
    CHIP_ERROR Initialize();
    CHIP_ERROR Initialize(ECPKeyTarget) { return Initialize(); }
    CHIP_ERROR Serialize(P256SerializedKeypair& output) const;
    // Exactly 97 bytes whose public half matches the private scalar, else
    // CHIP_ERROR_INVALID_ARGUMENT.
    CHIP_ERROR Deserialize(P256SerializedKeypair& input);

    // SHA-256 of the message, then ECDSA (deterministic nonces are not required; the DRBG blinds).
    CHIP_ERROR ECDSA_sign_msg(const uint8_t* msg, size_t msgLength, P256ECDSASignature& out) const;
    CHIP_ERROR ECDH_derive_secret(const P256PublicKey& remote, P256ECDHDerivedSecret& out) const;
    // A PKCS#10 request (DER) for this key, subject "O=CSA", signed with this key. `csrLength`
    // holds the buffer size on entry and the request's length on return.
    CHIP_ERROR NewCertificateSigningRequest(uint8_t* csr, size_t& csrLength) const;

    const P256PublicKey& Pubkey() const { return mPublicKey; }
    bool IsInitialized() const { return mInitialized; }
    void Clear();

private:
    P256PublicKey mPublicKey;
    uint8_t mPrivateKey[kP256_PrivateKey_Length] = {};
    bool mInitialized = false;
};

// Checks that `csr` is a well-formed PKCS#10 request for a P-256 key signed by that key, and
// returns the key.
CHIP_ERROR VerifyCertificateSigningRequest(ByteSpan csr, P256PublicKey& publicKey);

// r || s from an ECDSA-Sig-Value (DER SEQUENCE of two INTEGERs) and back.
CHIP_ERROR EcdsaAsn1SignatureToRaw(ByteSpan asn1,
                                   std::span<uint8_t, kP256_ECDSA_Signature_Length_Raw> raw);
CHIP_ERROR EcdsaRawSignatureToAsn1(ByteSpan raw, MutableByteSpan out, size_t& written);

}  // namespace chip::Crypto
