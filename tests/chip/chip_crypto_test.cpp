// Known-answer tests for the hashes and KDFs (FIPS 180-2, RFC 4231, RFC 5869, RFC 7914's
// PBKDF2-SHA256 values) and for SPAKE2+ on P-256, plus prover/verifier round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/random.h>
#include <vector>

#include "chip/crypto/hash.h"
#include "chip/crypto/random.h"
#include "chip/crypto/spake2p.h"

namespace chip::Crypto {
namespace {

// Parses each pair of characters as one hex byte. A trailing odd character is dropped.
std::vector<uint8_t> Hex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Copies the characters without a terminating NUL, so "abc" becomes three bytes.
std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Entropy callback for DRBG_Init: 0 only when getrandom fills all length bytes, -1 otherwise.
int HostEntropy(void*, uint8_t* out, size_t length) {
    return getrandom(out, length, 0) == static_cast<ssize_t>(length) ? 0 : -1;
}

TEST(ChipCryptoHash, Sha256KnownAnswersWholeAndStreamed) {
    uint8_t digest[kSHA256_Hash_Length];
    ASSERT_EQ(Hash_SHA256(ByteSpan(Bytes("abc")), digest), CHIP_NO_ERROR);
    EXPECT_EQ(std::vector<uint8_t>(digest, digest + 32),
              Hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

    // The second message is split at byte 10 across two AddData calls, so the check shows that
    // chunked input gives the same digest as input in one piece.
    const auto text = Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
    Hash_SHA256_stream stream;
    // AddData before Begin is refused with INCORRECT_STATE, and a finished stream refuses a second
    // Finish the same way.
    EXPECT_EQ(stream.AddData(ByteSpan(text)), CHIP_ERROR_INCORRECT_STATE);
    ASSERT_EQ(stream.Begin(), CHIP_NO_ERROR);
    ASSERT_EQ(stream.AddData(ByteSpan(text).first(10)), CHIP_NO_ERROR);
    ASSERT_EQ(stream.AddData(ByteSpan(text).subspan(10)), CHIP_NO_ERROR);
    ASSERT_EQ(stream.Finish(digest), CHIP_NO_ERROR);
    EXPECT_EQ(std::vector<uint8_t>(digest, digest + 32),
              Hex("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"));
    EXPECT_EQ(stream.Finish(digest), CHIP_ERROR_INCORRECT_STATE);
}

TEST(ChipCryptoHash, HmacSha256Rfc4231) {
    uint8_t mac[kSHA256_Hash_Length];
    ASSERT_EQ(
        HMAC_SHA256(ByteSpan(Bytes("Jefe")), ByteSpan(Bytes("what do ya want for nothing?")), mac),
        CHIP_NO_ERROR);
    EXPECT_EQ(std::vector<uint8_t>(mac, mac + 32),
              Hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
    // A key longer than the block size is hashed first (test case 6).
    const std::vector<uint8_t> longKey(131, 0xaa);
    ASSERT_EQ(
        HMAC_SHA256(ByteSpan(longKey),
                    ByteSpan(Bytes("Test Using Larger Than Block-Size Key - Hash Key First")), mac),
        CHIP_NO_ERROR);
    EXPECT_EQ(std::vector<uint8_t>(mac, mac + 32),
              Hex("60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"));
    // An empty key is rejected with INVALID_ARGUMENT; the 131-byte buffer serves only as the
    // message here.
    EXPECT_EQ(HMAC_SHA256(ByteSpan(), ByteSpan(longKey), mac), CHIP_ERROR_INVALID_ARGUMENT);
}

TEST(ChipCryptoHash, HkdfSha256Rfc5869) {
    struct Case {
        std::string ikm, salt, info, okm;
    };
    const Case cases[] = {
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
         "f0f1f2f3f4f5f6f7f8f9",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        // Empty salt and info.
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const Case& c : cases) {
        // The output buffer is sized from the expected OKM, so each case asks for exactly as many
        // bytes as its known answer holds.
        const auto expected = Hex(c.okm);
        std::vector<uint8_t> okm(expected.size());
        ASSERT_EQ(
            HKDF_SHA256(ByteSpan(Hex(c.ikm)), ByteSpan(Hex(c.salt)), ByteSpan(Hex(c.info)), okm),
            CHIP_NO_ERROR);
        EXPECT_EQ(okm, expected) << c.okm;
    }
    // 255 * 32 + 1 = 8161 bytes is one byte more than 255 SHA-256 output blocks, and HKDF_SHA256
    // rejects it.
    std::vector<uint8_t> tooLong(255 * 32 + 1);
    EXPECT_EQ(HKDF_SHA256(ByteSpan(Hex("0b0b")), ByteSpan(), ByteSpan(), tooLong),
              CHIP_ERROR_INVALID_ARGUMENT);
}

TEST(ChipCryptoHash, Pbkdf2Sha256KnownAnswers) {
    struct Case {
        uint32_t iterations;
        std::string dk;
    };
    const Case cases[] = {
        {1, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {2, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
        {4096, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
    };
    // Counts 1, 2 and 4096 with the same password and salt must give three different known keys,
    // which shows the count feeds the derivation.
    for (const Case& c : cases) {
        uint8_t dk[32];
        ASSERT_EQ(
            PBKDF2_SHA256(ByteSpan(Bytes("password")), ByteSpan(Bytes("salt")), c.iterations, dk),
            CHIP_NO_ERROR);
        EXPECT_EQ(std::vector<uint8_t>(dk, dk + 32), Hex(c.dk)) << c.iterations;
    }
    uint8_t dk[32];
    // Zero iterations is refused instead of producing a key.
    EXPECT_EQ(PBKDF2_SHA256(ByteSpan(Bytes("password")), ByteSpan(Bytes("salt")), 0, dk),
              CHIP_ERROR_INVALID_ARGUMENT);
}

TEST(ChipCryptoHash, ConstantTimeEqualsComparesLengthAndContent) {
    const auto a = Hex("0102030405");
    EXPECT_TRUE(ConstantTimeEquals(ByteSpan(a), ByteSpan(Hex("0102030405"))));
    EXPECT_FALSE(ConstantTimeEquals(ByteSpan(a), ByteSpan(Hex("0102030406"))));
    // A 4-byte prefix of the 5-byte value compares unequal, so lengths are checked and not just
    // the shared prefix.
    EXPECT_FALSE(ConstantTimeEquals(ByteSpan(a), ByteSpan(Hex("01020304"))));
}

// The P-256 SHA-256 vector of the SPAKE2+ draft (identities "client"/"server").
struct Spake2pVector {
    // Holds fixed secret scalars x and y next to the shares X and Y they produce, so both rounds
    // are deterministic and every output can be compared byte for byte.
    std::vector<uint8_t> context = Bytes("SPAKE2+-P256-SHA256-HKDF draft-01");
    std::vector<uint8_t> a = Bytes("client");
    std::vector<uint8_t> b = Bytes("server");
    std::vector<uint8_t> w0 =
        Hex("e6887cf9bdfb7579c69bf47928a84514b5e355ac034863f7ffaf4390e67d798c");
    std::vector<uint8_t> w1 =
        Hex("24b5ae4abda868ec9336ffc3b78ee31c5755bef1759227ef5372ca139b94e512");
    std::vector<uint8_t> L = Hex(
        "0495645cfb74df6e58f9748bb83a86620bab7c82e107f57d6870da8cbcb2ff9f7063a14b6402c62f99afcb97"
        "06a4d1a143273259fe76f1c605a3639745a92154b9");
    std::vector<uint8_t> x =
        Hex("8b0f3f383905cf3a3bb955ef8fb62e24849dd349a05ca79aafb18041d30cbdb6");
    std::vector<uint8_t> X = Hex(
        "04af09987a593d3bac8694b123839422c3cc87e37d6b41c1d630f000dd64980e537ae704bcede04ea3bec9b7"
        "475b32fa2ca3b684be14d11645e38ea6609eb39e7e");
    std::vector<uint8_t> y =
        Hex("2e0895b0e763d6d5a9564433e64ac3cac74ff897f6c3445247ba1bab40082a91");
    std::vector<uint8_t> Y = Hex(
        "04417592620aebf9fd203616bbb9f121b730c258b286f890c5f19fea833a9c900cbe9057bc549a3e19975be9"
        "927f0e7614f08d1f0a108eede5fd7eb5624584a4f4");
    std::vector<uint8_t> Ka = Hex("f9cab9adcc0ed8e5a4db11a8505914b2");
    std::vector<uint8_t> Ke = Hex("801db297654816eb4f02868129b9dc89");
    std::vector<uint8_t> cA =
        Hex("d4376f2da9c72226dd151b77c2919071155fc22a2068d90b5faa6c78c11e77dd");
    std::vector<uint8_t> cB =
        Hex("0660a680663e8c5695956fb22dff298b1d07a526cf3cc591adfecd1f6ef6e02e");
};

// Views the first N bytes of v as a fixed-extent span. v must hold at least N bytes; every caller
// passes 32 for scalars or 65 for points.
template <size_t N>
std::span<const uint8_t, N> Fixed(const std::vector<uint8_t>& v) {
    return std::span<const uint8_t, N>(v.data(), N);
}

TEST(ChipCryptoSpake2p, DraftVectorBothSides) {
    const Spake2pVector v;
    uint8_t L[kP256_Point_Length];
    // L is computed from w1 alone and must equal the vector's L, which the verifier takes in place
    // of w1.
    ASSERT_EQ(Spake2pComputeL(Fixed<32>(v.w1), L), CHIP_NO_ERROR);
    EXPECT_EQ(std::vector<uint8_t>(L, L + sizeof(L)), v.L);

    Spake2pP256 prover, verifier;
    ASSERT_EQ(prover.Init(ByteSpan(v.context)), CHIP_NO_ERROR);
    ASSERT_EQ(prover.BeginProver(ByteSpan(v.a), ByteSpan(v.b), Fixed<32>(v.w0), Fixed<32>(v.w1)),
              CHIP_NO_ERROR);
    ASSERT_EQ(verifier.Init(ByteSpan(v.context)), CHIP_NO_ERROR);
    // Each side names its own identity first: the prover passes (a, b) and the verifier (b, a).
    ASSERT_EQ(verifier.BeginVerifier(ByteSpan(v.b), ByteSpan(v.a), Fixed<32>(v.w0), Fixed<65>(v.L)),
              CHIP_NO_ERROR);

    uint8_t X[kP256_Point_Length], Y[kP256_Point_Length];
    // The prover has no peer share yet, so its round one takes an empty span. Supplying x makes X
    // reproducible, and the verifier's round one consumes X and returns Y.
    ASSERT_EQ(prover.ComputeRoundOne(ByteSpan(), Fixed<32>(v.x), X), CHIP_NO_ERROR);
    EXPECT_EQ(std::vector<uint8_t>(X, X + sizeof(X)), v.X);
    ASSERT_EQ(verifier.ComputeRoundOne(ByteSpan(X), Fixed<32>(v.y), Y), CHIP_NO_ERROR);
    EXPECT_EQ(std::vector<uint8_t>(Y, Y + sizeof(Y)), v.Y);

    uint8_t cA[kSpake2p_Confirm_Length], cB[kSpake2p_Confirm_Length];
    // Round two takes the peer's share and yields this side's confirmation. Both sides reach the
    // same Ka, and each must accept the other's confirmation before GetKeys returns Ke.
    ASSERT_EQ(verifier.ComputeRoundTwo(ByteSpan(X), cB), CHIP_NO_ERROR);
    ASSERT_EQ(prover.ComputeRoundTwo(ByteSpan(Y), cA), CHIP_NO_ERROR);
    EXPECT_EQ(std::vector<uint8_t>(prover.Ka().begin(), prover.Ka().end()), v.Ka);
    EXPECT_EQ(std::vector<uint8_t>(verifier.Ka().begin(), verifier.Ka().end()), v.Ka);
    EXPECT_EQ(std::vector<uint8_t>(cA, cA + sizeof(cA)), v.cA);
    EXPECT_EQ(std::vector<uint8_t>(cB, cB + sizeof(cB)), v.cB);

    ASSERT_EQ(prover.KeyConfirm(ByteSpan(cB)), CHIP_NO_ERROR);
    ASSERT_EQ(verifier.KeyConfirm(ByteSpan(cA)), CHIP_NO_ERROR);
    uint8_t proverKe[kSpake2p_Ke_Length], verifierKe[kSpake2p_Ke_Length];
    ASSERT_EQ(prover.GetKeys(proverKe), CHIP_NO_ERROR);
    ASSERT_EQ(verifier.GetKeys(verifierKe), CHIP_NO_ERROR);
    EXPECT_EQ(std::vector<uint8_t>(proverKe, proverKe + 16), v.Ke);
    EXPECT_EQ(std::vector<uint8_t>(verifierKe, verifierKe + 16), v.Ke);
}

// The verifier commissioning tools derive for passcode 20202021, salt "SPAKE2P Key Salt" and
// 1000 iterations (w0 || L).
TEST(ChipCryptoSpake2p, VerifierFromPasscodeMatchesCommissioningToolsValue) {
    const auto expected = Hex(
        "b96170aae803346884724fe9a3b287c30330c2a660375d17bb205a8cf1aecb350457f8ab79ee253ab6a8e46b"
        "b09e543ae422736de501e3db37d441fe344920d09548e4c18240630c4ff4913c53513839b7c07fcc0627a1b8"
        "573a149fcd1fa466cf");
    // Generate runs passcode 20202021 through 1000 iterations with the given salt. Serialize
    // writes w0 followed by L.
    Spake2pVerifier verifier;
    ASSERT_EQ(verifier.Generate(20202021, ByteSpan(Bytes("SPAKE2P Key Salt")), 1000),
              CHIP_NO_ERROR);
    uint8_t serialized[kSpake2p_VerifierSerialized_Length];
    verifier.Serialize(serialized);
    EXPECT_EQ(std::vector<uint8_t>(serialized, serialized + sizeof(serialized)), expected);

    Spake2pVerifier copy;
    // 96 bytes is one short of w0 (32) plus L (65) and is refused. The full serialization
    // round-trips, checked here on L.
    EXPECT_EQ(copy.Deserialize(ByteSpan(serialized).first(96)), CHIP_ERROR_INVALID_ARGUMENT);
    ASSERT_EQ(copy.Deserialize(ByteSpan(serialized)), CHIP_NO_ERROR);
    EXPECT_EQ(0, memcmp(copy.L, verifier.L, sizeof(copy.L)));
}

class ChipCryptoSpake2pRoundTrip : public ::testing::Test {
protected:
    // The round-trip tests call ComputeRoundOne without a scalar, so a DRBG source is set once for
    // the suite before they run.
    static void SetUpTestSuite() { ASSERT_EQ(DRBG_Init(HostEntropy, nullptr), CHIP_NO_ERROR); }

    // Runs prover (with `proverPasscode`) against a verifier made for passcode 20202021.
    // Returns the verifier's verdict on the prover's confirmation.
    CHIP_ERROR Run(uint32_t proverPasscode, bool* proverAccepted) {
        // Only EXPECT_* appears here because ASSERT_* needs a function returning void. A failed
        // step therefore lets later steps run. Identities are left empty on both sides.
        const auto salt = Bytes("SPAKE2P Key Salt");
        const auto context = Bytes("a shared context");
        Spake2pVerifier stored;
        EXPECT_EQ(stored.Generate(20202021, ByteSpan(salt), 1000), CHIP_NO_ERROR);
        uint8_t w0[32], w1[32];
        // The prover derives w0 and w1 from its own passcode, so a different passcode leaves it
        // with values that do not match the stored w0 and L.
        EXPECT_EQ(Spake2pComputeW0W1(proverPasscode, ByteSpan(salt), 1000, w0, w1), CHIP_NO_ERROR);

        Spake2pP256 prover, verifier;
        EXPECT_EQ(prover.Init(ByteSpan(context)), CHIP_NO_ERROR);
        EXPECT_EQ(prover.BeginProver(ByteSpan(), ByteSpan(), w0, w1), CHIP_NO_ERROR);
        EXPECT_EQ(verifier.Init(ByteSpan(context)), CHIP_NO_ERROR);
        EXPECT_EQ(verifier.BeginVerifier(ByteSpan(), ByteSpan(), stored.w0, stored.L),
                  CHIP_NO_ERROR);
        uint8_t X[65], Y[65], cA[32], cB[32];
        EXPECT_EQ(prover.ComputeRoundOne(ByteSpan(), X), CHIP_NO_ERROR);
        EXPECT_EQ(verifier.ComputeRoundOne(ByteSpan(X), Y), CHIP_NO_ERROR);
        EXPECT_EQ(verifier.ComputeRoundTwo(ByteSpan(X), cB), CHIP_NO_ERROR);
        EXPECT_EQ(prover.ComputeRoundTwo(ByteSpan(Y), cA), CHIP_NO_ERROR);
        *proverAccepted = prover.KeyConfirm(ByteSpan(cB)) == CHIP_NO_ERROR;
        return verifier.KeyConfirm(ByteSpan(cA));
    }
};

TEST_F(ChipCryptoSpake2pRoundTrip, RightPasscodeConfirmsBothWays) {
    // Each test starts proverAccepted at the opposite of the expected outcome, so it fails unless
    // Run really writes the flag.
    bool proverAccepted = false;
    EXPECT_EQ(Run(20202021, &proverAccepted), CHIP_NO_ERROR);
    EXPECT_TRUE(proverAccepted);
}

TEST_F(ChipCryptoSpake2pRoundTrip, WrongPasscodeFailsConfirmationOnBothSides) {
    bool proverAccepted = true;
    // With 20202022 the two sides derive different keys. The verifier rejects cA with
    // INTEGRITY_CHECK_FAILED and the prover rejects cB.
    EXPECT_EQ(Run(20202022, &proverAccepted), CHIP_ERROR_INTEGRITY_CHECK_FAILED);
    EXPECT_FALSE(proverAccepted);
}

TEST_F(ChipCryptoSpake2pRoundTrip, RejectsBadSharesAndOutOfOrderCalls) {
    const Spake2pVector v;
    Spake2pP256 verifier;
    uint8_t Y[65], cB[32];
    // Before Init and BeginVerifier, round one is refused with INCORRECT_STATE.
    EXPECT_EQ(verifier.ComputeRoundOne(ByteSpan(v.X), Y), CHIP_ERROR_INCORRECT_STATE);
    ASSERT_EQ(verifier.Init(ByteSpan(v.context)), CHIP_NO_ERROR);
    ASSERT_EQ(verifier.BeginVerifier(ByteSpan(), ByteSpan(), Fixed<32>(v.w0), Fixed<65>(v.L)),
              CHIP_NO_ERROR);

    // Four malformed shares: X with its last byte flipped so the point leaves the curve, X
    // relabelled with the 0x02 compressed prefix, a lone 0x00 byte, and 65 zero bytes.
    auto offCurve = v.X;
    offCurve[64] ^= 1;
    auto compressedPrefix = v.X;
    compressedPrefix[0] = 0x02;
    const std::vector<uint8_t> infinity = {0x00};
    for (const auto& bad : {offCurve, compressedPrefix, infinity, std::vector<uint8_t>(65, 0)}) {
        EXPECT_EQ(verifier.ComputeRoundOne(ByteSpan(bad), Y), CHIP_ERROR_INVALID_PUBLIC_KEY);
    }
    // The rejected shares did not advance the state: round two is still refused, and round one
    // with the real X then succeeds.
    EXPECT_EQ(verifier.ComputeRoundTwo(ByteSpan(v.X), cB), CHIP_ERROR_INCORRECT_STATE);
    ASSERT_EQ(verifier.ComputeRoundOne(ByteSpan(v.X), Y), CHIP_NO_ERROR);
    // KeyConfirm is refused before round two. After round two failed on a mismatched share,
    // GetKeys is still refused.
    EXPECT_EQ(verifier.KeyConfirm(ByteSpan(v.cA)), CHIP_ERROR_INCORRECT_STATE);
    // Round two must see the same X as round one.
    EXPECT_EQ(verifier.ComputeRoundTwo(ByteSpan(v.Y), cB), CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t ke[16];
    EXPECT_EQ(verifier.GetKeys(ke), CHIP_ERROR_INCORRECT_STATE);
}

TEST(ChipCryptoRandom, DrbgNeedsASourceAndThenGivesFreshBytes) {
    // Init without a source fails. Once a source is set, two 32-byte draws must differ, which
    // catches a generator that repeats its output.
    EXPECT_EQ(DRBG_Init(nullptr, nullptr), CHIP_ERROR_INVALID_ARGUMENT);
    ASSERT_EQ(DRBG_Init(HostEntropy, nullptr), CHIP_NO_ERROR);
    uint8_t a[32] = {}, b[32] = {};
    ASSERT_EQ(DRBG_get_bytes(a), CHIP_NO_ERROR);
    ASSERT_EQ(DRBG_get_bytes(b), CHIP_NO_ERROR);
    EXPECT_NE(0, memcmp(a, b, sizeof(a)));
}

}  // namespace
}  // namespace chip::Crypto
