/*
 * Implements SPAKE2+ over P-256 with mbedtls: free functions derive w0 and w1 from a passcode
 * through PBKDF2 and L = w1*G from w1, Spake2pVerifier stores w0 followed by L, and Spake2pP256
 * runs one exchange as a state machine. A session goes Init, then BeginProver or BeginVerifier,
 * then ComputeRoundOne, ComputeRoundTwo, KeyConfirm and GetKeys; each step checks mState and
 * refuses calls out of order. Every value entering the key schedule is appended to mTranscript
 * with a length prefix, in the order context, prover identity, verifier identity, M, N, X, Y, Z,
 * V, w0, and the finished transcript fills mKaKe.
 */
#include "chip/crypto/spake2p.h"

#include <cstring>

#include "chip/crypto/random.h"
#include "mbedtls/bignum.h"

namespace chip::Crypto {
namespace {

// The SPAKE2+ P-256 constants M and N, compressed.
constexpr uint8_t kM[] = {0x02, 0x88, 0x6e, 0x2f, 0x97, 0xac, 0xe4, 0x6e, 0x55, 0xba, 0x9d,
                          0xd7, 0x24, 0x25, 0x79, 0xf2, 0x99, 0x3b, 0x64, 0xe1, 0x6e, 0xf3,
                          0xdc, 0xab, 0x95, 0xaf, 0xd4, 0x97, 0x33, 0x3d, 0x8f, 0xa1, 0x2f};
constexpr uint8_t kN[] = {0x03, 0xd8, 0xbb, 0xd6, 0xc6, 0x39, 0xc6, 0x29, 0x37, 0xb0, 0x4d,
                          0x99, 0x7f, 0x38, 0xc3, 0x77, 0x07, 0x19, 0xc6, 0x29, 0xd7, 0x01,
                          0x4d, 0x49, 0xa2, 0x4b, 0x4f, 0x98, 0xba, 0xa1, 0x29, 0x2b, 0x49};

// HKDF info for deriving the two confirmation keys; the trailing NUL is left out where it is used.
constexpr char kConfirmationKeysInfo[] = "ConfirmationKeys";

// Scoped mbedtls_mpi for temporaries.
struct Mpi {
    Mpi() { mbedtls_mpi_init(&value); }
    ~Mpi() { mbedtls_mpi_free(&value); }
    Mpi(const Mpi&) = delete;
    Mpi& operator=(const Mpi&) = delete;
    mbedtls_mpi value;
};

// Scoped mbedtls_ecp_point, the same pattern as Mpi; copying is deleted so no point is freed
// twice.
struct Point {
    Point() { mbedtls_ecp_point_init(&value); }
    ~Point() { mbedtls_ecp_point_free(&value); }
    Point(const Point&) = delete;
    Point& operator=(const Point&) = delete;
    mbedtls_ecp_point value;
};

// Every nonzero mbedtls return code collapses into CHIP_ERROR_INTERNAL; the specific mbedtls
// reason is not kept.
CHIP_ERROR FromMbedtls(int rc) {
    return rc == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

// P-256 has p = 3 mod 4, so y = (x^3 - 3x + b)^((p + 1) / 4) when a root exists.
CHIP_ERROR DecompressPoint(const mbedtls_ecp_group& group, const uint8_t (&compressed)[33],
                           mbedtls_ecp_point& out) {
    Mpi rhs, tmp, exponent, check;
    const mbedtls_mpi& p = group.P;
    // Byte 0 supplies only Y's parity, used below; X is the 32 bytes after it.
    ReturnErrorOnFailure(FromMbedtls(mbedtls_mpi_read_binary(&out.X, compressed + 1, 32)));
    // Builds x^3 - 3x + b as (x*x - 3)*x + b and reduces only once afterwards, since mbedtls_mpi
    // values grow as needed.
    ReturnErrorOnFailure(FromMbedtls(mbedtls_mpi_mul_mpi(&tmp.value, &out.X, &out.X)));
    ReturnErrorOnFailure(FromMbedtls(mbedtls_mpi_sub_int(&tmp.value, &tmp.value, 3)));
    ReturnErrorOnFailure(FromMbedtls(mbedtls_mpi_mul_mpi(&rhs.value, &tmp.value, &out.X)));
    ReturnErrorOnFailure(FromMbedtls(mbedtls_mpi_add_mpi(&rhs.value, &rhs.value, &group.B)));
    ReturnErrorOnFailure(FromMbedtls(mbedtls_mpi_mod_mpi(&rhs.value, &rhs.value, &p)));
    // (p + 1) / 4 is computed as p + 1 shifted right by two bits, exact because p = 3 mod 4.
    ReturnErrorOnFailure(FromMbedtls(mbedtls_mpi_add_int(&exponent.value, &p, 1)));
    ReturnErrorOnFailure(FromMbedtls(mbedtls_mpi_shift_r(&exponent.value, 2)));
    ReturnErrorOnFailure(
        FromMbedtls(mbedtls_mpi_exp_mod(&out.Y, &rhs.value, &exponent.value, &p, nullptr)));
    ReturnErrorOnFailure(FromMbedtls(mbedtls_mpi_mul_mpi(&check.value, &out.Y, &out.Y)));
    ReturnErrorOnFailure(FromMbedtls(mbedtls_mpi_mod_mpi(&check.value, &check.value, &p)));
    // Squaring the candidate root must give back rhs; if it does not, x has no point on the curve
    // and the constant is rejected.
    VerifyOrReturnError(mbedtls_mpi_cmp_mpi(&check.value, &rhs.value) == 0, CHIP_ERROR_INTERNAL);
    // The root found may have the wrong parity; p - y is the other root and, p being odd, has the
    // opposite low bit. If the first byte's low bit is 1 and y came out even, y becomes p - y,
    // which is odd.
    if (static_cast<uint8_t>(mbedtls_mpi_get_bit(&out.Y, 0)) != (compressed[0] & 1)) {
        ReturnErrorOnFailure(FromMbedtls(mbedtls_mpi_sub_mpi(&out.Y, &p, &out.Y)));
    }
    // Z = 1 marks the point as affine, which mbedtls needs before checking it or doing arithmetic
    // with it.
    ReturnErrorOnFailure(FromMbedtls(mbedtls_mpi_lset(&out.Z, 1)));
    return FromMbedtls(mbedtls_ecp_check_pubkey(&group, &out));
}

CHIP_ERROR LoadP256(mbedtls_ecp_group& group) {
    return FromMbedtls(mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1));
}

// Reads a big-endian value and reduces it modulo the group order.
CHIP_ERROR ReduceModOrder(const mbedtls_ecp_group& group, ByteSpan bytes, mbedtls_mpi& out) {
    ReturnErrorOnFailure(FromMbedtls(mbedtls_mpi_read_binary(&out, bytes.data(), bytes.size())));
    // Reducing by N puts every scalar in [0, n-1] whatever its length, so an input at or above n
    // is folded down rather than rejected.
    return FromMbedtls(mbedtls_mpi_mod_mpi(&out, &out, &group.N));
}

CHIP_ERROR WritePoint(const mbedtls_ecp_group& group, const mbedtls_ecp_point& point,
                      std::span<uint8_t, kP256_Point_Length> out) {
    size_t written = 0;
    int rc = mbedtls_ecp_point_write_binary(&group, &point, MBEDTLS_ECP_PF_UNCOMPRESSED, &written,
                                            out.data(), out.size());
    // Only the full 65-byte uncompressed form counts as success; any shorter encoding is treated
    // as failure.
    return (rc == 0 && written == kP256_Point_Length) ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

// Blinding randomness for scalar multiplication: the stack's DRBG once it is seeded, otherwise
// mbedtls's own blinding.
int (*BlindingRng())(void*, unsigned char*, size_t) {
    return DRBG_IsInitialized() ? DRBG_mbedtls_rng : nullptr;
}

}  // namespace

CHIP_ERROR Spake2pComputeW0W1(uint32_t passcode, ByteSpan salt, uint32_t iterations,
                              std::span<uint8_t, kP256_FE_Length> w0,
                              std::span<uint8_t, kP256_FE_Length> w1) {
    // The passcode enters PBKDF2 as four little-endian bytes: 0x01020304 becomes 04 03 02 01.
    const uint8_t password[4] = {
        static_cast<uint8_t>(passcode), static_cast<uint8_t>(passcode >> 8),
        static_cast<uint8_t>(passcode >> 16), static_cast<uint8_t>(passcode >> 24)};
    // The PBKDF2 output is split into two halves of kSpake2p_WS_Length bytes; the first becomes w0
    // and the second w1, each reduced mod n.
    uint8_t ws[2 * kSpake2p_WS_Length];
    CHIP_ERROR err = PBKDF2_SHA256(ByteSpan(password), salt, iterations, ws);
    if (err.IsSuccess()) {
        mbedtls_ecp_group group;
        mbedtls_ecp_group_init(&group);
        Mpi value;
        err = LoadP256(group);
        if (err.IsSuccess()) {
            err = ReduceModOrder(group, ByteSpan(ws, kSpake2p_WS_Length), value.value);
        }
        if (err.IsSuccess()) {
            // mbedtls_mpi_write_binary left-pads with zeros, so a reduced value with leading zero
            // bytes still fills the fixed-width big-endian field.
            err = FromMbedtls(mbedtls_mpi_write_binary(&value.value, w0.data(), w0.size()));
        }
        if (err.IsSuccess()) {
            err = ReduceModOrder(group, ByteSpan(ws + kSpake2p_WS_Length, kSpake2p_WS_Length),
                                 value.value);
        }
        if (err.IsSuccess()) {
            err = FromMbedtls(mbedtls_mpi_write_binary(&value.value, w1.data(), w1.size()));
        }
        // The group is freed and ws is wiped on every path, which is why errors are chained
        // through err instead of returning early.
        mbedtls_ecp_group_free(&group);
    }
    ClearSecretData(ws);
    return err;
}

CHIP_ERROR Spake2pComputeL(std::span<const uint8_t, kP256_FE_Length> w1,
                           std::span<uint8_t, kP256_Point_Length> L) {
    mbedtls_ecp_group group;
    mbedtls_ecp_group_init(&group);
    Mpi w1Value;
    Point l;
    CHIP_ERROR err = LoadP256(group);
    if (err.IsSuccess()) {
        // w1 is reduced again so a caller-supplied value at or above n yields the same L as its
        // residue would.
        err = ReduceModOrder(group, w1, w1Value.value);
    }
    if (err.IsSuccess()) {
        err = FromMbedtls(
            mbedtls_ecp_mul(&group, &l.value, &w1Value.value, &group.G, BlindingRng(), nullptr));
    }
    if (err.IsSuccess()) {
        err = WritePoint(group, l.value, L);
    }
    mbedtls_ecp_group_free(&group);
    return err;
}

CHIP_ERROR Spake2pVerifier::Generate(uint32_t passcode, ByteSpan salt, uint32_t iterations) {
    uint8_t w1[kP256_FE_Length];
    // w0 goes straight into the verifier, while w1 lives on the stack only long enough to derive L
    // and is then wiped, so the verifier never stores w1.
    CHIP_ERROR err = Spake2pComputeW0W1(passcode, salt, iterations, w0, w1);
    if (err.IsSuccess()) {
        err = Spake2pComputeL(w1, L);
    }
    ClearSecretData(w1);
    return err;
}

// Layout is w0 followed by L, the order Deserialize reads back.
void Spake2pVerifier::Serialize(std::span<uint8_t, kSpake2p_VerifierSerialized_Length> out) const {
    memcpy(out.data(), w0, sizeof(w0));
    memcpy(out.data() + sizeof(w0), L, sizeof(L));
}

CHIP_ERROR Spake2pVerifier::Deserialize(ByteSpan in) {
    VerifyOrReturnError(in.size() == kSpake2p_VerifierSerialized_Length,
                        CHIP_ERROR_INVALID_ARGUMENT);
    // Only the total length is checked here; L is checked as a curve point when BeginVerifier
    // reads it.
    memcpy(w0, in.data(), sizeof(w0));
    memcpy(L, in.data() + sizeof(w0), sizeof(L));
    return CHIP_NO_ERROR;
}

Spake2pP256::Spake2pP256() {
    mbedtls_ecp_group_init(&mGroup);
    // Every mbedtls object is initialized up front so Reset and the destructor can free them
    // whatever state the session reached.
    for (mbedtls_ecp_point* p : {&mM, &mN, &mL, &mX, &mY}) {
        mbedtls_ecp_point_init(p);
    }
    for (mbedtls_mpi* m : {&mW0, &mW1, &mScalar}) {
        mbedtls_mpi_init(m);
    }
}

Spake2pP256::~Spake2pP256() {
    Reset();
    mbedtls_ecp_group_free(&mGroup);
    for (mbedtls_ecp_point* p : {&mM, &mN, &mL, &mX, &mY}) {
        mbedtls_ecp_point_free(p);
    }
}

void Spake2pP256::Reset() {
    // mbedtls_mpi_free zeroes the limbs before releasing them.
    for (mbedtls_mpi* m : {&mW0, &mW1, &mScalar}) {
        mbedtls_mpi_free(m);
        mbedtls_mpi_init(m);
    }
    // Wiping the derived keys keeps a reused object from exposing the previous session's Ke or
    // confirmation keys.
    ClearSecretData(mKaKe);
    ClearSecretData(mKcAKcB);
    mRole = Role::kNone;
    mState = State::kIdle;
}

CHIP_ERROR Spake2pP256::Init(ByteSpan context) {
    Reset();
    // The group and the constants M and N are set up on the first Init and then kept for later
    // sessions on the same object.
    if (mGroup.id == MBEDTLS_ECP_DP_NONE) {
        ReturnErrorOnFailure(LoadP256(mGroup));
        ReturnErrorOnFailure(DecompressPoint(mGroup, kM, mM));
        ReturnErrorOnFailure(DecompressPoint(mGroup, kN, mN));
    }
    // The transcript restarts on every Init, and its first entry is the caller's context.
    ReturnErrorOnFailure(mTranscript.Begin());
    ReturnErrorOnFailure(AppendTranscript(context));
    mState = State::kInit;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2pP256::AppendTranscript(ByteSpan data) {
    // Each transcript entry is an 8-byte little-endian length followed by the data; a 5-byte item
    // adds 05 00 00 00 00 00 00 00 and then its 5 bytes.
    uint8_t length[8];
    uint64_t size = data.size();
    for (uint8_t& b : length) {
        b = static_cast<uint8_t>(size);
        size >>= 8;
    }
    ReturnErrorOnFailure(mTranscript.AddData(ByteSpan(length)));
    return mTranscript.AddData(data);
}

CHIP_ERROR Spake2pP256::AppendPoint(const mbedtls_ecp_point& point) {
    uint8_t bytes[kP256_Point_Length];
    ReturnErrorOnFailure(WritePoint(mGroup, point, bytes));
    return AppendTranscript(ByteSpan(bytes));
}

// Identities always go in prover first; BeginVerifier passes its arguments swapped so both sides
// hash the same order.
CHIP_ERROR Spake2pP256::Begin(ByteSpan identityA, ByteSpan identityB) {
    ReturnErrorOnFailure(AppendTranscript(identityA));
    ReturnErrorOnFailure(AppendTranscript(identityB));
    ReturnErrorOnFailure(AppendPoint(mM));
    ReturnErrorOnFailure(AppendPoint(mN));
    mState = State::kStarted;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2pP256::BeginVerifier(ByteSpan myIdentity, ByteSpan peerIdentity,
                                      std::span<const uint8_t, kP256_FE_Length> w0,
                                      std::span<const uint8_t, kP256_Point_Length> L) {
    VerifyOrReturnError(mState == State::kInit, CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(ReduceModOrder(mGroup, w0, mW0));
    // L comes from outside this session, so it is parsed and checked as a curve point before any
    // use.
    ReturnErrorOnFailure(ReadPeerPoint(L, mL));
    mRole = Role::kVerifier;
    return Begin(peerIdentity, myIdentity);
}

CHIP_ERROR Spake2pP256::BeginProver(ByteSpan myIdentity, ByteSpan peerIdentity,
                                    std::span<const uint8_t, kP256_FE_Length> w0,
                                    std::span<const uint8_t, kP256_FE_Length> w1) {
    VerifyOrReturnError(mState == State::kInit, CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(ReduceModOrder(mGroup, w0, mW0));
    ReturnErrorOnFailure(ReduceModOrder(mGroup, w1, mW1));
    mRole = Role::kProver;
    return Begin(myIdentity, peerIdentity);
}

CHIP_ERROR Spake2pP256::ReadPeerPoint(ByteSpan bytes, mbedtls_ecp_point& point) const {
    // Only the 65-byte uncompressed form is accepted; a parse failure or a point off the curve is
    // reported as CHIP_ERROR_INVALID_PUBLIC_KEY.
    VerifyOrReturnError(bytes.size() == kP256_Point_Length, CHIP_ERROR_INVALID_PUBLIC_KEY);
    if (mbedtls_ecp_point_read_binary(&mGroup, &point, bytes.data(), bytes.size()) != 0 ||
        mbedtls_ecp_check_pubkey(&mGroup, &point) != 0) {
        return CHIP_ERROR_INVALID_PUBLIC_KEY;
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2pP256::Mul(mbedtls_ecp_point& out, const mbedtls_mpi& scalar,
                            const mbedtls_ecp_point& point) {
    // Blinding for the multiplication comes from BlindingRng: the stack's DRBG once seeded,
    // otherwise none is passed.
    return FromMbedtls(mbedtls_ecp_mul(&mGroup, &out, &scalar, &point, BlindingRng(), nullptr));
}

CHIP_ERROR Spake2pP256::Add(mbedtls_ecp_point& out, const mbedtls_ecp_point& a,
                            const mbedtls_ecp_point& b) {
    // With both factors 1 this is a plain point addition; no secret scalar is involved.
    Mpi one;
    ReturnErrorOnFailure(FromMbedtls(mbedtls_mpi_lset(&one.value, 1)));
    return FromMbedtls(mbedtls_ecp_muladd(&mGroup, &out, &one.value, &a, &one.value, &b));
}

CHIP_ERROR Spake2pP256::Negate(mbedtls_ecp_point& point) const {
    // A point with Y = 0 is its own negation, and p - 0 would give p, which is out of range.
    if (mbedtls_mpi_cmp_int(&point.Y, 0) == 0) {
        return CHIP_NO_ERROR;
    }
    // -(x, y) = (x, p - y), so only Y changes.
    return FromMbedtls(mbedtls_mpi_sub_mpi(&point.Y, &mGroup.P, &point.Y));
}

CHIP_ERROR Spake2pP256::ComputeRoundOne(ByteSpan peerShare,
                                        std::span<uint8_t, kP256_Point_Length> out) {
    VerifyOrReturnError(mState == State::kStarted, CHIP_ERROR_INCORRECT_STATE);
    uint8_t scalar[kP256_FE_Length];
    Mpi value;
    // A fresh ephemeral scalar in [1, n-1] from the stack's DRBG; with no seeded DRBG the callback
    // returns -1 and this step fails.
    ReturnErrorOnFailure(
        FromMbedtls(mbedtls_ecp_gen_privkey(&mGroup, &value.value, DRBG_mbedtls_rng, nullptr)));
    ReturnErrorOnFailure(
        FromMbedtls(mbedtls_mpi_write_binary(&value.value, scalar, sizeof(scalar))));
    // The byte copy of the scalar is wiped whether or not the overload that does the work
    // succeeds.
    CHIP_ERROR err = ComputeRoundOne(peerShare, scalar, out);
    ClearSecretData(scalar);
    return err;
}

CHIP_ERROR Spake2pP256::ComputeRoundOne(ByteSpan peerShare,
                                        std::span<const uint8_t, kP256_FE_Length> scalar,
                                        std::span<uint8_t, kP256_Point_Length> out) {
    VerifyOrReturnError(mState == State::kStarted, CHIP_ERROR_INCORRECT_STATE);
    if (mRole == Role::kProver) {
        // The prover sends first and has no peer share yet; the verifier must pass the prover's X
        // here, which it keeps in mX.
        VerifyOrReturnError(peerShare.empty(), CHIP_ERROR_INVALID_ARGUMENT);
    } else {
        ReturnErrorOnFailure(ReadPeerPoint(peerShare, mX));
    }
    ReturnErrorOnFailure(
        FromMbedtls(mbedtls_mpi_read_binary(&mScalar, scalar.data(), scalar.size())));
    // Rejects a supplied scalar of zero or one not below n.
    VerifyOrReturnError(mbedtls_ecp_check_privkey(&mGroup, &mScalar) == 0,
                        CHIP_ERROR_INVALID_ARGUMENT);

    // share = scalar*G + w0*(M for the prover, N for the verifier)
    mbedtls_ecp_point& share = (mRole == Role::kProver) ? mX : mY;
    Point ephemeral, blind;
    // share = scalar*G + w0*M or w0*N takes two multiplications and one addition; the result stays
    // in mX or mY for the transcript.
    ReturnErrorOnFailure(Mul(ephemeral.value, mScalar, mGroup.G));
    ReturnErrorOnFailure(Mul(blind.value, mW0, (mRole == Role::kProver) ? mM : mN));
    ReturnErrorOnFailure(Add(share, ephemeral.value, blind.value));
    ReturnErrorOnFailure(WritePoint(mGroup, share, out));
    mState = State::kRoundOne;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2pP256::ComputeRoundTwo(ByteSpan peerShare,
                                        std::span<uint8_t, kSpake2p_Confirm_Length> out) {
    VerifyOrReturnError(mState == State::kRoundOne, CHIP_ERROR_INCORRECT_STATE);
    // The prover learns Y only now; the verifier already stored X in round one, so it just checks
    // that the share given here is the same point.
    if (mRole == Role::kProver) {
        ReturnErrorOnFailure(ReadPeerPoint(peerShare, mY));
    } else {
        Point again;
        ReturnErrorOnFailure(ReadPeerPoint(peerShare, again.value));
        VerifyOrReturnError(mbedtls_ecp_point_cmp(&again.value, &mX) == 0,
                            CHIP_ERROR_INVALID_ARGUMENT);
    }

    // Remove the peer's blinding: T = peerShare - w0*(N for the prover, M for the verifier).
    Point unblinded, blind, Z, V;
    const mbedtls_ecp_point& peer = (mRole == Role::kProver) ? mY : mX;
    ReturnErrorOnFailure(Mul(blind.value, mW0, (mRole == Role::kProver) ? mN : mM));
    ReturnErrorOnFailure(Negate(blind.value));
    ReturnErrorOnFailure(Add(unblinded.value, peer, blind.value));
    // An unblinded point at infinity would make Z and V trivial, so that share is refused.
    VerifyOrReturnError(mbedtls_ecp_is_zero(&unblinded.value) == 0, CHIP_ERROR_INVALID_PUBLIC_KEY);
    // Z = own scalar * T: the prover gets x*(Y - w0*N) = x*y*G and the verifier gets y*(X - w0*M)
    // = y*x*G.
    ReturnErrorOnFailure(Mul(Z.value, mScalar, unblinded.value));
    // The prover's V = w1*y*G; the verifier's V = y*L = y*w1*G, so both reach the same V without
    // the verifier holding w1.
    if (mRole == Role::kProver) {
        ReturnErrorOnFailure(Mul(V.value, mW1, unblinded.value));
    } else {
        ReturnErrorOnFailure(Mul(V.value, mScalar, mL));
    }
    // Z and V match only if both sides used the same w0 and w1, so a wrong passcode changes the
    // transcript and with it every derived key.
    ReturnErrorOnFailure(FinishTranscript(Z.value, V.value));

    // cA = HMAC(KcA, Y) from the prover, cB = HMAC(KcB, X) from the verifier.
    uint8_t share[kP256_Point_Length];
    const bool prover = mRole == Role::kProver;
    ReturnErrorOnFailure(WritePoint(mGroup, prover ? mY : mX, share));
    // mKcAKcB holds KcA then KcB; the prover MACs the verifier's Y under KcA, and the verifier
    // MACs the prover's X under KcB.
    const ByteSpan key(mKcAKcB + (prover ? 0 : kSpake2p_Ke_Length), kSpake2p_Ke_Length);
    ReturnErrorOnFailure(HMAC_SHA256(key, ByteSpan(share), out));
    mState = State::kRoundTwo;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2pP256::FinishTranscript(const mbedtls_ecp_point& Z, const mbedtls_ecp_point& V) {
    uint8_t w0[kP256_FE_Length];
    // Points go in as X, Y, Z, V and then w0, the order both roles must share.
    ReturnErrorOnFailure(AppendPoint(mX));
    ReturnErrorOnFailure(AppendPoint(mY));
    ReturnErrorOnFailure(AppendPoint(Z));
    ReturnErrorOnFailure(AppendPoint(V));
    ReturnErrorOnFailure(FromMbedtls(mbedtls_mpi_write_binary(&mW0, w0, sizeof(w0))));
    CHIP_ERROR err = AppendTranscript(ByteSpan(w0));
    // The byte copy of w0 is wiped before the error is checked, so it does not stay on the stack
    // when appending fails.
    ClearSecretData(w0);
    ReturnErrorOnFailure(err);
    ReturnErrorOnFailure(mTranscript.Finish(mKaKe));

    const ByteSpan info(reinterpret_cast<const uint8_t*>(kConfirmationKeysInfo),
                        sizeof(kConfirmationKeysInfo) - 1);
    // No salt is used; the info string labels the derivation, and the output fills all of mKcAKcB.
    return HKDF_SHA256(Ka(), ByteSpan(), info, mKcAKcB);
}

CHIP_ERROR Spake2pP256::KeyConfirm(ByteSpan peerConfirm) {
    VerifyOrReturnError(mState == State::kRoundTwo, CHIP_ERROR_INCORRECT_STATE);
    uint8_t share[kP256_Point_Length];
    uint8_t expected[kSpake2p_Confirm_Length];
    const bool prover = mRole == Role::kProver;
    // Mirrors ComputeRoundTwo: the prover expects a MAC over its own X under KcB, the verifier one
    // over its own Y under KcA.
    ReturnErrorOnFailure(WritePoint(mGroup, prover ? mX : mY, share));
    const ByteSpan key(mKcAKcB + (prover ? kSpake2p_Ke_Length : 0), kSpake2p_Ke_Length);
    ReturnErrorOnFailure(HMAC_SHA256(key, ByteSpan(share), expected));
    // A mismatch leaves the state at kRoundTwo, so GetKeys keeps refusing to release keys.
    VerifyOrReturnError(ConstantTimeEquals(ByteSpan(expected), peerConfirm),
                        CHIP_ERROR_INTEGRITY_CHECK_FAILED);
    mState = State::kConfirmed;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2pP256::GetKeys(std::span<uint8_t, kSpake2p_Ke_Length> ke) const {
    VerifyOrReturnError(mState == State::kConfirmed, CHIP_ERROR_INCORRECT_STATE);
    // Ke is the second half of mKaKe, handed out only after the peer's confirmation matched.
    memcpy(ke.data(), mKaKe + kSpake2p_Ke_Length, kSpake2p_Ke_Length);
    return CHIP_NO_ERROR;
}

}  // namespace chip::Crypto
