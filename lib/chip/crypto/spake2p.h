// SPAKE2+ on P-256 with SHA-256, HKDF and HMAC, as commissioning (PASE) uses it.
//
// The prover knows the passcode (w0, w1); the verifier (the device) stores only w0 and
// L = w1*G. Each side sends one share (X from the prover, Y from the verifier) and one key
// confirmation; both end with the shared secret Ke.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "chip/core/chip_error.h"
#include "chip/core/types.h"
#include "chip/crypto/hash.h"
#include "mbedtls/ecp.h"

namespace chip::Crypto {

constexpr size_t kP256_FE_Length = 32;
constexpr size_t kP256_Point_Length = 65;  // uncompressed: 0x04 || x || y
constexpr size_t kSpake2p_WS_Length = kP256_FE_Length + 8;
constexpr size_t kSpake2p_Confirm_Length = kSHA256_Hash_Length;
constexpr size_t kSpake2p_Ke_Length = 16;
constexpr size_t kSpake2p_VerifierSerialized_Length = kP256_FE_Length + kP256_Point_Length;

// w0 and w1 (each reduced modulo the group order) from a passcode: PBKDF2-HMAC-SHA256 over the
// passcode as 4 little-endian bytes gives 80 bytes, w0s || w1s.
CHIP_ERROR Spake2pComputeW0W1(uint32_t passcode, ByteSpan salt, uint32_t iterations,
                              std::span<uint8_t, kP256_FE_Length> w0,
                              std::span<uint8_t, kP256_FE_Length> w1);

// L = w1*G.
CHIP_ERROR Spake2pComputeL(std::span<const uint8_t, kP256_FE_Length> w1,
                           std::span<uint8_t, kP256_Point_Length> L);

// What the device keeps instead of the passcode.
struct Spake2pVerifier {
    uint8_t w0[kP256_FE_Length] = {};
    uint8_t L[kP256_Point_Length] = {};

    CHIP_ERROR Generate(uint32_t passcode, ByteSpan salt, uint32_t iterations);
    // w0 || L, the form a verifier is provisioned in.
    void Serialize(std::span<uint8_t, kSpake2p_VerifierSerialized_Length> out) const;
    CHIP_ERROR Deserialize(ByteSpan in);
};

class Spake2pP256 {
public:
    Spake2pP256();
    ~Spake2pP256();
    Spake2pP256(const Spake2pP256&) = delete;
    Spake2pP256& operator=(const Spake2pP256&) = delete;

    // Starts a run; `context` binds the run to what both sides exchanged before it.
    CHIP_ERROR Init(ByteSpan context);
    CHIP_ERROR BeginVerifier(ByteSpan myIdentity, ByteSpan peerIdentity,
                             std::span<const uint8_t, kP256_FE_Length> w0,
                             std::span<const uint8_t, kP256_Point_Length> L);
    CHIP_ERROR BeginProver(ByteSpan myIdentity, ByteSpan peerIdentity,
                           std::span<const uint8_t, kP256_FE_Length> w0,
                           std::span<const uint8_t, kP256_FE_Length> w1);

    // Prover: `peerShare` is empty and `out` receives X. Verifier: `peerShare` is X and `out`
    // receives Y. The ephemeral scalar is drawn from the DRBG; the second form takes it given
    // (known-answer tests).
    CHIP_ERROR ComputeRoundOne(ByteSpan peerShare, std::span<uint8_t, kP256_Point_Length> out);
    CHIP_ERROR ComputeRoundOne(ByteSpan peerShare, std::span<const uint8_t, kP256_FE_Length> scalar,
                               std::span<uint8_t, kP256_Point_Length> out);
    // Prover: `peerShare` is Y. Verifier: `peerShare` is X again. `out` receives this side's
    // key confirmation (cA from the prover, cB from the verifier).
    CHIP_ERROR ComputeRoundTwo(ByteSpan peerShare, std::span<uint8_t, kSpake2p_Confirm_Length> out);
    // Checks the peer's confirmation; CHIP_ERROR_INTEGRITY_CHECK_FAILED when it does not match.
    CHIP_ERROR KeyConfirm(ByteSpan peerConfirm);
    CHIP_ERROR GetKeys(std::span<uint8_t, kSpake2p_Ke_Length> ke) const;

    // Both halves of Hash(TT), for known-answer tests.
    ByteSpan Ka() const { return ByteSpan(mKaKe, kSpake2p_Ke_Length); }

private:
    enum class Role : uint8_t { kNone, kProver, kVerifier };
    enum class State : uint8_t { kIdle, kInit, kStarted, kRoundOne, kRoundTwo, kConfirmed };

    CHIP_ERROR Begin(ByteSpan identityA, ByteSpan identityB);
    CHIP_ERROR AppendTranscript(ByteSpan data);
    CHIP_ERROR AppendPoint(const mbedtls_ecp_point& point);
    CHIP_ERROR ReadPeerPoint(ByteSpan bytes, mbedtls_ecp_point& point) const;
    CHIP_ERROR Mul(mbedtls_ecp_point& out, const mbedtls_mpi& scalar,
                   const mbedtls_ecp_point& point);
    CHIP_ERROR Add(mbedtls_ecp_point& out, const mbedtls_ecp_point& a, const mbedtls_ecp_point& b);
    CHIP_ERROR Negate(mbedtls_ecp_point& point) const;
    CHIP_ERROR FinishTranscript(const mbedtls_ecp_point& Z, const mbedtls_ecp_point& V);
    void Reset();

    Role mRole = Role::kNone;
    State mState = State::kIdle;
    mbedtls_ecp_group mGroup;
    mbedtls_ecp_point mM, mN, mL, mX, mY;
    mbedtls_mpi mW0, mW1, mScalar;
    Hash_SHA256_stream mTranscript;
    uint8_t mKaKe[kSHA256_Hash_Length] = {};
    uint8_t mKcAKcB[2 * kSpake2p_Ke_Length] = {};
};

}  // namespace chip::Crypto
