/*
 * Runs both sides of the CASE Sigma handshake. The responder takes Sigma1 and Sigma3 and answers
 * with Sigma2 and a final status report. The initiator builds Sigma1, answers Sigma2 with Sigma3
 * and then waits for that status. Each message is one anonymous TLV structure, read through
 * ForEachMember into structs of spans, so those structs are only valid while the payload buffer
 * lives. Both sides derive per-message AES-CCM keys from one ECDH secret using HKDF salted with
 * the IPK, and sign TBSData with their operational key. Two SHA-256 transcripts run in parallel:
 * one is finished after Sigma2 for the Sigma3 key, and the other also takes Sigma3 for the session
 * keys.
 */
#include "chip/secure_channel/case_session.h"

#include <algorithm>
#include <cstring>

#include "chip/core/tlv_reader.h"
#include "chip/core/tlv_writer.h"
#include "chip/crypto/random.h"
#include "mbedtls/ccm.h"

namespace chip::SecureChannel {

namespace {

using TLV::ContextTag;
using TLV::TLVReader;
using TLV::TLVType;
using TLV::TLVWriter;

// CCM nonce length in bytes. Each encrypted message uses its own fixed nonce, paired with a key
// that is derived for that message alone.
constexpr size_t kNonceLength = 13;
constexpr uint8_t kSigma2Nonce[kNonceLength] = {'N', 'C', 'A', 'S', 'E', '_', 'S',
                                                'i', 'g', 'm', 'a', '2', 'N'};
constexpr uint8_t kSigma3Nonce[kNonceLength] = {'N', 'C', 'A', 'S', 'E', '_', 'S',
                                                'i', 'g', 'm', 'a', '3', 'N'};
// HKDF info labels keep the Sigma2 key, the Sigma3 key and the session key material apart, because
// they share one secret and one IPK.
constexpr uint8_t kSigma2Info[] = {'S', 'i', 'g', 'm', 'a', '2'};
constexpr uint8_t kSigma3Info[] = {'S', 'i', 'g', 'm', 'a', '3'};
constexpr uint8_t kSessionKeysInfo[] = {'S', 'e', 's', 's', 'i', 'o', 'n', 'K', 'e', 'y', 's'};
// Length of S2K and S3K. AesCcm passes the key size times 8 as bits, so 16 bytes gives AES-128.
constexpr size_t kSigmaKeyLength = 16;
// Upper bound on plaintext TBEData: two certificates plus a fixed margin. The decoders reject any
// ciphertext longer than this plus the MIC, which is what lets the fixed plain buffers in
// HandleSigma2 and HandleSigma3 hold the decrypted data.
constexpr size_t kMaxTbeLength = 2 * Credentials::kMaxCHIPCertLength + 120;
// Upper bound on encoded TBSData, used to size the stack buffers that EncodeTbsData writes into.
constexpr size_t kMaxTbsLength = 2 * Credentials::kMaxCHIPCertLength + 2 * 70 + 20;

// --- messages ---

struct Sigma1 {
    // Spans point into the received payload, and an empty span means the member was absent.
    // DecodeSigma1 checks the length of every fixed-length member.
    ByteSpan initiatorRandom;
    // Stays 0 when tag 2 is missing.
    uint16_t initiatorSessionId = 0;
    ByteSpan destinationId;
    ByteSpan initiatorEphPubKey;
    // Left empty when tag 5 is absent.
    std::optional<SessionParameters> sessionParameters;
    ByteSpan resumptionId;
    ByteSpan resumeMic;
};

// Decoded Sigma2. encrypted2 holds the ciphertext immediately followed by the MIC.
struct Sigma2 {
    ByteSpan responderRandom;
    uint16_t responderSessionId = 0;
    ByteSpan responderEphPubKey;
    ByteSpan encrypted2;
    std::optional<SessionParameters> sessionParameters;
};

// TBEData2 / TBEData3: the sender's chain and signature (and, in Sigma2, a resumption id).
struct SignedCredentials {
    // icac is empty when the chain has no intermediate. resumptionId is only expected in TBEData2.
    ByteSpan noc;
    ByteSpan icac;
    ByteSpan signature;
    ByteSpan resumptionId;
};

// Returns the context tag number, or 0 for any non-context tag. The caller must therefore check
// IsContext to tell context tag 0 apart from an anonymous or profile tag.
uint8_t MemberTag(const TLVReader& reader) {
    return reader.GetTag().IsContext() ? static_cast<uint8_t>(reader.GetTag().Number()) : 0;
}

// Reads the one anonymous structure of a message and hands each member to `member`; unknown
// tags are skipped, a tag seen twice or anything after the structure is an error.
template <typename Member>
CHIP_ERROR ForEachMember(TLVReader& reader, Member member) {
    // The payload must start with an anonymous structure; anything else fails before any member is
    // read.
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    // Bit n is set once context tag n has been seen. Only tags 0..31 are tracked, so tags 32 and
    // above pass on without duplicate detection.
    uint32_t seen = 0;
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        const uint8_t tag = MemberTag(reader);
        // Rejects anonymous and profile tags inside the structure, because for them tag is 0 and
        // IsContext is false.
        VerifyOrReturnError(tag != 0 || reader.GetTag().IsContext(), CHIP_ERROR_INVALID_TLV_TAG);
        if (tag < 32) {
            VerifyOrReturnError((seen & (1U << tag)) == 0, CHIP_ERROR_INVALID_TLV_TAG);
            seen |= 1U << tag;
        }
        // The callback reads the current element itself. For unknown tags it returns success, and
        // the next Next call steps over the element.
        ReturnErrorOnFailure(member(tag));
    }
    // The loop must stop at the end of the container; any other reader error is returned
    // unchanged.
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
    ReturnErrorOnFailure(reader.ExitContainer(outer));
    // Nothing may follow the structure, so trailing bytes make the whole message invalid.
    VerifyOrReturnError(reader.Next() == CHIP_ERROR_END_OF_TLV, CHIP_ERROR_INVALID_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

// Reads a byte string and demands its exact size, for example kSHA256_Hash_Length bytes for a
// destination id. A wrong size is reported as an invalid CASE parameter rather than as a TLV
// error.
CHIP_ERROR GetFixed(const TLVReader& reader, size_t length, ByteSpan& out) {
    ReturnErrorOnFailure(reader.Get(out));
    VerifyOrReturnError(out.size() == length, CHIP_ERROR_INVALID_CASE_PARAMETER);
    return CHIP_NO_ERROR;
}

CHIP_ERROR DecodeSigma1(ByteSpan in, Sigma1& out) {
    TLVReader reader;
    reader.Init(in);
    ReturnErrorOnFailure(ForEachMember(reader, [&](uint8_t tag) -> CHIP_ERROR {
        switch (tag) {
            case 1:
                return GetFixed(reader, kSigmaRandomLength, out.initiatorRandom);
            case 2:
                return reader.Get(out.initiatorSessionId);
            case 3:
                return GetFixed(reader, Crypto::kSHA256_Hash_Length, out.destinationId);
            case 4:
                return GetFixed(reader, Crypto::kP256_PublicKey_Length, out.initiatorEphPubKey);
            case 5:
                return DecodeSessionParameters(reader, out.sessionParameters);
            case 6:
                return GetFixed(reader, kCaseResumptionIdLength, out.resumptionId);
            case 7:
                return GetFixed(reader, kCaseMicLength, out.resumeMic);
            default:
                return CHIP_NO_ERROR;
        }
    }));
    // The random, destination id and ephemeral key are mandatory. The session id, parameters and
    // resumption fields may be absent.
    VerifyOrReturnError(!out.initiatorRandom.empty() && !out.destinationId.empty() &&
                            !out.initiatorEphPubKey.empty(),
                        CHIP_ERROR_MISSING_TLV_ELEMENT);
    // Resumption id and MIC come together or not at all.
    VerifyOrReturnError(out.resumptionId.empty() == out.resumeMic.empty(),
                        CHIP_ERROR_INVALID_CASE_PARAMETER);
    return CHIP_NO_ERROR;
}

// Same pattern as DecodeSigma1, with the random, ephemeral key and encrypted blob required.
CHIP_ERROR DecodeSigma2(ByteSpan in, Sigma2& out) {
    TLVReader reader;
    reader.Init(in);
    ReturnErrorOnFailure(ForEachMember(reader, [&](uint8_t tag) -> CHIP_ERROR {
        switch (tag) {
            case 1:
                return GetFixed(reader, kSigmaRandomLength, out.responderRandom);
            case 2:
                return reader.Get(out.responderSessionId);
            case 3:
                return GetFixed(reader, Crypto::kP256_PublicKey_Length, out.responderEphPubKey);
            case 4:
                ReturnErrorOnFailure(reader.Get(out.encrypted2));
                // Requires at least one plaintext byte beyond the MIC and no more than
                // kMaxTbeLength plaintext bytes. HandleSigma2 relies on this when it subtracts the
                // MIC and decrypts into its fixed buffer.
                VerifyOrReturnError(out.encrypted2.size() > kCaseMicLength &&
                                        out.encrypted2.size() <= kMaxTbeLength + kCaseMicLength,
                                    CHIP_ERROR_INVALID_CASE_PARAMETER);
                return CHIP_NO_ERROR;
            case 5:
                return DecodeSessionParameters(reader, out.sessionParameters);
            default:
                return CHIP_NO_ERROR;
        }
    }));
    VerifyOrReturnError(
        !out.responderRandom.empty() && !out.responderEphPubKey.empty() && !out.encrypted2.empty(),
        CHIP_ERROR_MISSING_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

// Sigma3 carries only tag 1, the encrypted TBEData3. All other tags are ignored.
CHIP_ERROR DecodeSigma3(ByteSpan in, ByteSpan& encrypted3) {
    TLVReader reader;
    reader.Init(in);
    ReturnErrorOnFailure(ForEachMember(reader, [&](uint8_t tag) -> CHIP_ERROR {
        // The size bounds match those of Sigma2, so HandleSigma3 gets the same guarantees about
        // plainLength.
        if (tag == 1) {
            ReturnErrorOnFailure(reader.Get(encrypted3));
            VerifyOrReturnError(encrypted3.size() > kCaseMicLength &&
                                    encrypted3.size() <= kMaxTbeLength + kCaseMicLength,
                                CHIP_ERROR_INVALID_CASE_PARAMETER);
        }
        return CHIP_NO_ERROR;
    }));
    VerifyOrReturnError(!encrypted3.empty(), CHIP_ERROR_MISSING_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

// withResumptionId is true for TBEData2, which must carry a resumption id; TBEData3 need not. The
// NOC and a raw-length signature are always required, and the ICAC is optional.
CHIP_ERROR DecodeSignedCredentials(ByteSpan in, bool withResumptionId, SignedCredentials& out) {
    TLVReader reader;
    reader.Init(in);
    ReturnErrorOnFailure(ForEachMember(reader, [&](uint8_t tag) -> CHIP_ERROR {
        switch (tag) {
            case 1:
                return reader.Get(out.noc);
            case 2:
                return reader.Get(out.icac);
            case 3:
                return GetFixed(reader, Crypto::kP256_ECDSA_Signature_Length_Raw, out.signature);
            case 4:
                return GetFixed(reader, kCaseResumptionIdLength, out.resumptionId);
            default:
                return CHIP_NO_ERROR;
        }
    }));
    VerifyOrReturnError(!out.noc.empty() && !out.signature.empty() &&
                            (!withResumptionId || !out.resumptionId.empty()),
                        CHIP_ERROR_MISSING_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

// Writes TBEData in tag order 1 to 4. It leaves out icac and resumptionId when they are empty,
// which is exactly what DecodeSignedCredentials treats as absent. written is set only when every
// write succeeded.
CHIP_ERROR EncodeSignedCredentials(const SignedCredentials& in, MutableByteSpan out,
                                   size_t& written) {
    TLVWriter writer;
    writer.Init(out);
    TLVType outer;
    ReturnErrorOnFailure(
        writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(ContextTag(1), in.noc));
    if (!in.icac.empty()) {
        ReturnErrorOnFailure(writer.Put(ContextTag(2), in.icac));
    }
    ReturnErrorOnFailure(writer.Put(ContextTag(3), in.signature));
    if (!in.resumptionId.empty()) {
        ReturnErrorOnFailure(writer.Put(ContextTag(4), in.resumptionId));
    }
    ReturnErrorOnFailure(writer.EndContainer(outer));
    written = writer.GetLengthWritten();
    return CHIP_NO_ERROR;
}

// TBSData2/TBSData3: sender's chain, sender's ephemeral key, receiver's ephemeral key.
CHIP_ERROR EncodeTbsData(ByteSpan noc, ByteSpan icac, ByteSpan senderKey, ByteSpan receiverKey,
                         MutableByteSpan out, size_t& written) {
    // Signer and verifier must produce identical bytes. The signer passes its own ephemeral key as
    // senderKey, and the verifier passes the peer's key there, so swapping the two keys makes
    // every signature check fail.
    TLVWriter writer;
    writer.Init(out);
    TLVType outer;
    ReturnErrorOnFailure(
        writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(ContextTag(1), noc));
    if (!icac.empty()) {
        ReturnErrorOnFailure(writer.Put(ContextTag(2), icac));
    }
    ReturnErrorOnFailure(writer.Put(ContextTag(3), senderKey));
    ReturnErrorOnFailure(writer.Put(ContextTag(4), receiverKey));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    written = writer.GetLengthWritten();
    return CHIP_NO_ERROR;
}

// --- crypto helpers ---

CHIP_ERROR AesCcm(bool encrypt, ByteSpan key, const uint8_t (&nonce)[kNonceLength], ByteSpan in,
                  uint8_t* out, uint8_t* tag) {
    // There is no associated data. The MIC of kCaseMicLength bytes is written to, or read from,
    // `tag` apart from the ciphertext, and `out` must hold in.size() bytes.
    mbedtls_ccm_context ccm;
    mbedtls_ccm_init(&ccm);
    int rc = mbedtls_ccm_setkey(&ccm, MBEDTLS_CIPHER_ID_AES, key.data(),
                                static_cast<unsigned>(key.size() * 8));
    if (rc == 0) {
        rc = encrypt ? mbedtls_ccm_encrypt_and_tag(&ccm, in.size(), nonce, kNonceLength, nullptr, 0,
                                                   in.data(), out, tag, kCaseMicLength)
                     : mbedtls_ccm_auth_decrypt(&ccm, in.size(), nonce, kNonceLength, nullptr, 0,
                                                in.data(), out, tag, kCaseMicLength);
    }
    // The context is freed on every path, including a failed setkey.
    mbedtls_ccm_free(&ccm);
    // On decrypt, any mismatch (wrong key, altered ciphertext or altered tag) is reported as an
    // integrity failure. On encrypt, a failure is an internal error.
    if (rc != 0) {
        return encrypt ? CHIP_ERROR_INTERNAL : CHIP_ERROR_INTEGRITY_CHECK_FAILED;
    }
    return CHIP_NO_ERROR;
}

// HKDF over the shared secret with salt = IPK || `saltTail`.
CHIP_ERROR DeriveKey(const Crypto::P256ECDHDerivedSecret& secret, ByteSpan ipk, ByteSpan saltTail,
                     ByteSpan info, MutableByteSpan out) {
    // Sized for the IPK plus the longest salt tail used here: the Sigma2 tail of random, public
    // key and hash. The check below guards both memcpy calls.
    uint8_t salt[kIPKLength + kSigmaRandomLength + Crypto::kP256_PublicKey_Length +
                 Crypto::kSHA256_Hash_Length];
    VerifyOrReturnError(ipk.size() + saltTail.size() <= sizeof(salt), CHIP_ERROR_INTERNAL);
    std::memcpy(salt, ipk.data(), ipk.size());
    std::memcpy(salt + ipk.size(), saltTail.data(), saltTail.size());
    const CHIP_ERROR err =
        Crypto::HKDF_SHA256(secret.Span(), ByteSpan(salt, ipk.size() + saltTail.size()), info, out);
    // The salt begins with the IPK, so it is wiped whatever HKDF returned.
    Crypto::ClearSecretData(salt);
    return err;
}

// HMAC-SHA256 keyed with the IPK over initiator random, root public key, fabric id and node id.
// Both the initiator and every candidate fabric on the responder compute it the same way.
CHIP_ERROR ComputeDestinationId(ByteSpan ipk, ByteSpan initiatorRandom,
                                const Crypto::P256PublicKey& rootKey, uint64_t fabricId,
                                NodeId nodeId, uint8_t (&out)[Crypto::kSHA256_Hash_Length]) {
    // The final 16 bytes hold the fabric id and node id, 8 bytes each.
    uint8_t message[kSigmaRandomLength + Crypto::kP256_PublicKey_Length + 16];
    VerifyOrReturnError(initiatorRandom.size() == kSigmaRandomLength, CHIP_ERROR_INVALID_ARGUMENT);
    std::memcpy(message, initiatorRandom.data(), kSigmaRandomLength);
    std::memcpy(message + kSigmaRandomLength, rootKey.ConstBytes(), Crypto::kP256_PublicKey_Length);
    uint8_t* ids = message + kSigmaRandomLength + Crypto::kP256_PublicKey_Length;
    // Little-endian encoding. For example, fabric id 0x0102 gives ids[0]=0x02, ids[1]=0x01 and
    // ids[2..7]=0; the node id fills ids[8..15] the same way.
    for (size_t i = 0; i < 8; ++i) {
        ids[i] = static_cast<uint8_t>(fabricId >> (8 * i));
        ids[8 + i] = static_cast<uint8_t>(nodeId >> (8 * i));
    }
    return Crypto::HMAC_SHA256(ipk, message, out);
}

// The session keys from the whole transcript.
CHIP_ERROR DeriveSessionKeys(const Crypto::P256ECDHDerivedSecret& secret, ByteSpan ipk,
                             ByteSpan transcriptHash, SessionKeys& keys) {
    // One HKDF output of three key lengths is split in order into initiator-to-responder,
    // responder-to-initiator and attestation challenge. Both sides use the same split, so their
    // keys pair up.
    uint8_t material[3 * kSessionKeyLength];
    ReturnErrorOnFailure(DeriveKey(secret, ipk, transcriptHash, kSessionKeysInfo, material));
    std::memcpy(keys.initiatorToResponder, material, kSessionKeyLength);
    std::memcpy(keys.responderToInitiator, material + kSessionKeyLength, kSessionKeyLength);
    std::memcpy(keys.attestationChallenge, material + 2 * kSessionKeyLength, kSessionKeyLength);
    Crypto::ClearSecretData(material);
    return CHIP_NO_ERROR;
}

// Copies up to three CASE Authenticated Tag values from the NOC subject, in order. Further tags
// are ignored, and slots without a tag are left as they were.
void ExtractCats(const Credentials::ChipCertificateData& noc, uint32_t (&cats)[3]) {
    size_t count = 0;
    for (uint8_t i = 0; i < noc.subjectDN.count && count < 3; ++i) {
        if (noc.subjectDN.rdn[i].type == Credentials::ChipDNAttrType::kMatterCASEAuthTag) {
            cats[count++] = static_cast<uint32_t>(noc.subjectDN.rdn[i].value);
        }
    }
}

// Checks the peer's chain against `rcac`, its fabric and its signature over TBSData.
CHIP_ERROR VerifyPeer(const SignedCredentials& peer, ByteSpan rcac, uint32_t currentTime,
                      uint64_t expectedFabricId, ByteSpan senderEphKey, ByteSpan receiverEphKey,
                      Credentials::ValidatedChain& chain) {
    // The chain is checked against the fabric's root at currentTime. The NOC's fabric must also
    // equal the fabric the handshake runs on.
    ReturnErrorOnFailure(
        Credentials::ValidateChipOperationalChain(peer.noc, peer.icac, rcac, currentTime, chain));
    VerifyOrReturnError(chain.fabricId == expectedFabricId, CHIP_ERROR_INVALID_CASE_PARAMETER);
    uint8_t tbs[kMaxTbsLength];
    size_t tbsLength = 0;
    ReturnErrorOnFailure(
        EncodeTbsData(peer.noc, peer.icac, senderEphKey, receiverEphKey, tbs, tbsLength));
    Crypto::P256ECDSASignature signature;
    // The signature was decoded with GetFixed at the raw signature length, so this copy fits the
    // signature buffer.
    std::memcpy(signature.Bytes(), peer.signature.data(), peer.signature.size());
    ReturnErrorOnFailure(signature.SetLength(peer.signature.size()));
    // The check uses the public key taken from the validated NOC, so the signature binds the
    // sender's chain to both ephemeral keys.
    return chain.nocPublicKey.ECDSA_validate_msg_signature(tbs, tbsLength, signature);
}

// present is set only when encoding succeeds, so a failed encode leaves no reply to send.
CHIP_ERROR EncodeStatus(GeneralStatusCode general, ProtocolStatusCode code, CaseMessage& reply) {
    reply.type = MsgType::StatusReport;
    const CHIP_ERROR err =
        StatusReport::SecureChannel(general, code).Encode(reply.buffer, reply.length);
    reply.present = err == CHIP_NO_ERROR;
    return err;
}

}  // namespace

// --- responder ---

CHIP_ERROR CASEResponder::Start(const Config& config, uint16_t localSessionId) {
    // A fabric table is required. Clear wipes any previous handshake before the new config is
    // stored.
    VerifyOrReturnError(config.fabrics != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    Clear();
    mConfig = config;
    mInfo.localSessionId = localSessionId;
    mState = State::kExpectSigma1;
    return CHIP_NO_ERROR;
}

// Wipes the ephemeral key, the ECDH secret and the IPK copy, resets the session info and returns
// to idle.
void CASEResponder::Clear() {
    mState = State::kIdle;
    mInfo = CaseSessionInfo();
    mEphemeralKey.Clear();
    Crypto::ClearSecretData(
        std::span<uint8_t>(mSharedSecret.Bytes(), Crypto::kP256_ECDH_Secret_Length));
    Crypto::ClearSecretData(mIpk);
}

CaseOutcome CASEResponder::HandleMessage(MsgType type, ByteSpan payload, CaseMessage& reply) {
    reply.Clear();
    // Any status report ends a handshake that is under way, without a reply. When no handshake is
    // running, the report is only rejected.
    if (type == MsgType::StatusReport) {
        // The initiator gave up (or answered our failure): the handshake is over.
        if (InProgress()) {
            Clear();
            mState = State::kDone;
            return CaseOutcome::kFailed;
        }
        return CaseOutcome::kRejected;
    }
    // Each message type is accepted only in its matching state. Anything else goes through Reject,
    // which sends InvalidParameter but keeps the current state, so a stray message does not abort
    // a live handshake.
    if (mState == State::kExpectSigma1 && type == MsgType::CASE_Sigma1) {
        return HandleSigma1(payload, reply);
    }
    if (mState == State::kExpectSigma3 && type == MsgType::CASE_Sigma3) {
        return HandleSigma3(payload, reply);
    }
    return Reject(reply);
}

// Unlike Fail, this neither clears secrets nor ends the handshake.
CaseOutcome CASEResponder::Reject(CaseMessage& reply) {
    (void)EncodeStatus(GeneralStatusCode::kFailure, ProtocolStatusCode::kInvalidParameter, reply);
    return CaseOutcome::kRejected;
}

// Ends the handshake for good: secrets are wiped, the state becomes kDone, and the reply carries
// the given status.
CaseOutcome CASEResponder::Fail(CaseMessage& reply, GeneralStatusCode general,
                                ProtocolStatusCode code) {
    Clear();
    mState = State::kDone;
    (void)EncodeStatus(general, code, reply);
    return CaseOutcome::kFailed;
}

const FabricInfo* CASEResponder::FindDestination(ByteSpan initiatorRandom,
                                                 ByteSpan destinationId) const {
    // For each fabric, the destination id is recomputed with the initiator's random and compared
    // in constant time. The first fabric that matches wins.
    const auto matches = [&](const FabricInfo& fabric) {
        uint8_t candidate[Crypto::kSHA256_Hash_Length];
        return ComputeDestinationId(fabric.GetOperationalIpk(), initiatorRandom,
                                    fabric.GetRootPubkey(), fabric.GetFabricId(),
                                    fabric.GetNodeId(), candidate) == CHIP_NO_ERROR &&
               Crypto::ConstantTimeEquals(candidate, destinationId);
    };
    // Committed fabrics are tried first. The pending new fabric is tried last, so a fabric not yet
    // committed can still be addressed.
    for (const FabricInfo& fabric : *mConfig.fabrics) {
        if (matches(fabric)) {
            return &fabric;
        }
    }
    const FabricInfo* pending = mConfig.fabrics->GetPendingNewFabric();
    return pending != nullptr && matches(*pending) ? pending : nullptr;
}

CaseOutcome CASEResponder::HandleSigma1(ByteSpan payload, CaseMessage& reply) {
    Sigma1 sigma1;
    // A decode failure and an unknown destination both end the handshake. NoSharedTrustRoots marks
    // the second case.
    if (DecodeSigma1(payload, sigma1) != CHIP_NO_ERROR) {
        return Fail(reply, GeneralStatusCode::kFailure, ProtocolStatusCode::kInvalidParameter);
    }
    const FabricInfo* fabric = FindDestination(sigma1.initiatorRandom, sigma1.destinationId);
    if (fabric == nullptr) {
        return Fail(reply, GeneralStatusCode::kFailure, ProtocolStatusCode::kNoSharedTrustRoots);
    }
    // Decoding fixed the key's length, so the compile-time first<> stays in bounds.
    mInitiatorEphemeralKey =
        Crypto::P256PublicKey(sigma1.initiatorEphPubKey.first<Crypto::kP256_PublicKey_Length>());
    mInfo.peerSessionId = sigma1.initiatorSessionId;
    mInfo.peerParameters = sigma1.sessionParameters;
    mInfo.fabricIndex = fabric->GetFabricIndex();
    mInfo.localNodeId = fabric->GetNodeId();
    // The IPK is kept here because S3K and the session keys are derived from it when Sigma3
    // arrives.
    std::memcpy(mIpk, fabric->GetOperationalIpk().data(), kIPKLength);

    // A fresh ephemeral key is made for each handshake. The ECDH secret with the initiator's key
    // feeds every later derivation.
    CHIP_ERROR err = mEphemeralKey.Initialize();
    if (err == CHIP_NO_ERROR) {
        err = mEphemeralKey.ECDH_derive_secret(mInitiatorEphemeralKey, mSharedSecret);
    }
    if (err == CHIP_NO_ERROR) {
        err = BuildSigma2(*fabric, payload, reply);
    }
    if (err != CHIP_NO_ERROR) {
        return Fail(reply, GeneralStatusCode::kFailure, ProtocolStatusCode::kInvalidParameter);
    }
    // The responder waits for Sigma3 only once Sigma2 has been fully built and both transcripts
    // hold Sigma1 and Sigma2.
    mState = State::kExpectSigma3;
    return CaseOutcome::kContinue;
}

CHIP_ERROR CASEResponder::BuildSigma2(const FabricInfo& fabric, ByteSpan sigma1,
                                      CaseMessage& reply) {
    uint8_t noc[Credentials::kMaxCHIPCertLength];
    uint8_t icac[Credentials::kMaxCHIPCertLength];
    MutableByteSpan nocSpan(noc);
    MutableByteSpan icacSpan(icac);
    // The ICAC may come back empty, and EncodeTbsData and EncodeSignedCredentials then leave out
    // tag 2.
    ReturnErrorOnFailure(mConfig.fabrics->FetchNOCCert(fabric.GetFabricIndex(), nocSpan));
    ReturnErrorOnFailure(mConfig.fabrics->FetchICACert(fabric.GetFabricIndex(), icacSpan));

    // Signature over TBSData2.
    uint8_t buffer[kMaxTbsLength > kMaxTbeLength ? kMaxTbsLength : kMaxTbeLength];
    // `buffer` first holds TBSData2 and is then overwritten by TBEData2, so signing must happen
    // before EncodeSignedCredentials reuses it.
    size_t length = 0;
    ReturnErrorOnFailure(EncodeTbsData(nocSpan, icacSpan, mEphemeralKey.Pubkey().Span(),
                                       mInitiatorEphemeralKey.Span(), buffer, length));
    Crypto::P256ECDSASignature signature;
    // Signed by the fabric's operational keypair through the fabric table, with the responder's
    // key as sender and the initiator's as receiver.
    ReturnErrorOnFailure(mConfig.fabrics->SignWithOpKeypair(fabric.GetFabricIndex(),
                                                            ByteSpan(buffer, length), signature));

    // TBEData2, encrypted with S2K.
    uint8_t resumptionId[kCaseResumptionIdLength];
    uint8_t responderRandom[kSigmaRandomLength];
    // A new resumption id and responder random are drawn for each Sigma2.
    ReturnErrorOnFailure(Crypto::DRBG_get_bytes(resumptionId));
    ReturnErrorOnFailure(Crypto::DRBG_get_bytes(responderRandom));
    SignedCredentials tbe{nocSpan, icacSpan, signature.Span(), ByteSpan(resumptionId)};
    ReturnErrorOnFailure(EncodeSignedCredentials(tbe, buffer, length));

    // S2K salt tail is responder random, then responder ephemeral public key, then SHA-256 of
    // Sigma1. HandleSigma2 rebuilds the same bytes from the Sigma2 fields and its stored Sigma1
    // hash.
    uint8_t sigma1Hash[Crypto::kSHA256_Hash_Length];
    ReturnErrorOnFailure(Crypto::Hash_SHA256(sigma1, sigma1Hash));
    uint8_t saltTail[kSigmaRandomLength + Crypto::kP256_PublicKey_Length + sizeof(sigma1Hash)];
    std::memcpy(saltTail, responderRandom, kSigmaRandomLength);
    std::memcpy(saltTail + kSigmaRandomLength, mEphemeralKey.Pubkey().ConstBytes(),
                Crypto::kP256_PublicKey_Length);
    std::memcpy(saltTail + kSigmaRandomLength + Crypto::kP256_PublicKey_Length, sigma1Hash,
                sizeof(sigma1Hash));
    uint8_t s2k[kSigmaKeyLength];
    ReturnErrorOnFailure(DeriveKey(mSharedSecret, ByteSpan(mIpk), saltTail, kSigma2Info, s2k));
    uint8_t encrypted[kMaxTbeLength + kCaseMicLength];
    // The MIC is written right after the ciphertext, so tag 4 carries length + kCaseMicLength
    // bytes. The initiator splits off the last kCaseMicLength bytes as the tag.
    const CHIP_ERROR err = AesCcm(true, ByteSpan(s2k), kSigma2Nonce, ByteSpan(buffer, length),
                                  encrypted, encrypted + length);
    Crypto::ClearSecretData(s2k);
    ReturnErrorOnFailure(err);

    TLVWriter writer;
    writer.Init(reply.buffer, sizeof(reply.buffer));
    TLVType outer;
    ReturnErrorOnFailure(
        writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(ContextTag(1), ByteSpan(responderRandom)));
    ReturnErrorOnFailure(writer.Put(ContextTag(2), mInfo.localSessionId));
    ReturnErrorOnFailure(writer.Put(ContextTag(3), mEphemeralKey.Pubkey().Span()));
    ReturnErrorOnFailure(writer.Put(ContextTag(4), ByteSpan(encrypted, length + kCaseMicLength)));
    ReturnErrorOnFailure(EncodeSessionParameters(writer, 5, mConfig.localParameters));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    reply.length = writer.GetLengthWritten();
    reply.type = MsgType::CASE_Sigma2;
    reply.present = true;

    // The transcripts are fed the exact encoded Sigma2 bytes. mTranscript is finished later for
    // S3K, while mTranscriptWithSigma3 also takes Sigma3 for the session keys.
    ReturnErrorOnFailure(mTranscript.Begin());
    ReturnErrorOnFailure(mTranscript.AddData(sigma1));
    ReturnErrorOnFailure(mTranscript.AddData(reply.Payload()));
    ReturnErrorOnFailure(mTranscriptWithSigma3.Begin());
    ReturnErrorOnFailure(mTranscriptWithSigma3.AddData(sigma1));
    return mTranscriptWithSigma3.AddData(reply.Payload());
}

CaseOutcome CASEResponder::HandleSigma3(ByteSpan payload, CaseMessage& reply) {
    ByteSpan encrypted3;
    if (DecodeSigma3(payload, encrypted3) != CHIP_NO_ERROR) {
        return Fail(reply, GeneralStatusCode::kFailure, ProtocolStatusCode::kInvalidParameter);
    }
    uint8_t transcript12[Crypto::kSHA256_Hash_Length];
    uint8_t s3k[kSigmaKeyLength];
    uint8_t plain[kMaxTbeLength];
    // DecodeSigma3 required more than kCaseMicLength and at most kMaxTbeLength + kCaseMicLength
    // bytes, so plainLength lies between 1 and kMaxTbeLength.
    const size_t plainLength = encrypted3.size() - kCaseMicLength;
    // Finishing this transcript yields the hash of Sigma1 and Sigma2, which is the salt tail for
    // S3K.
    CHIP_ERROR err = mTranscript.Finish(transcript12);
    if (err == CHIP_NO_ERROR) {
        err = DeriveKey(mSharedSecret, ByteSpan(mIpk), ByteSpan(transcript12), kSigma3Info, s3k);
    }
    if (err == CHIP_NO_ERROR) {
        uint8_t tag[kCaseMicLength];
        // The MIC is the last kCaseMicLength bytes of encrypted3.
        std::memcpy(tag, encrypted3.data() + plainLength, kCaseMicLength);
        err = AesCcm(false, ByteSpan(s3k), kSigma3Nonce, encrypted3.first(plainLength), plain, tag);
    }
    // S3K is wiped whether or not decryption succeeded.
    Crypto::ClearSecretData(s3k);

    SignedCredentials initiator;
    Credentials::ValidatedChain chain;
    uint8_t rcac[Credentials::kMaxCHIPCertLength];
    MutableByteSpan rcacSpan(rcac);
    // The fabric is looked up again by the index saved at Sigma1, because it may have been removed
    // since then.
    const FabricInfo* fabric = mConfig.fabrics->FindFabricWithIndex(mInfo.fabricIndex);
    if (err == CHIP_NO_ERROR) {
        err = DecodeSignedCredentials(ByteSpan(plain, plainLength), false, initiator);
    }
    if (err == CHIP_NO_ERROR && fabric == nullptr) {
        err = CHIP_ERROR_INCORRECT_STATE;  // the fabric went away during the handshake
    }
    if (err == CHIP_NO_ERROR) {
        err = mConfig.fabrics->FetchRootCert(mInfo.fabricIndex, rcacSpan);
    }
    if (err == CHIP_NO_ERROR) {
        // The initiator's ephemeral key is passed as sender and the responder's own as receiver,
        // matching the order BuildSigma3 signs. The NOC must belong to this fabric.
        err = VerifyPeer(initiator, rcacSpan, mConfig.currentTime, fabric->GetFabricId(),
                         mInitiatorEphemeralKey.Span(), mEphemeralKey.Pubkey().Span(), chain);
    }
    Credentials::ChipCertificateData nocData;
    if (err == CHIP_NO_ERROR) {
        err = Credentials::DecodeChipCert(initiator.noc, nocData);
    }
    uint8_t transcript123[Crypto::kSHA256_Hash_Length];
    if (err == CHIP_NO_ERROR) {
        // Sigma3 enters the second transcript only after the initiator is verified. The hash over
        // all three messages salts the session keys.
        err = mTranscriptWithSigma3.AddData(payload);
    }
    if (err == CHIP_NO_ERROR) {
        err = mTranscriptWithSigma3.Finish(transcript123);
    }
    if (err == CHIP_NO_ERROR) {
        err = DeriveSessionKeys(mSharedSecret, ByteSpan(mIpk), transcript123, mInfo.keys);
    }
    // Any failure from decryption through key derivation ends the handshake with InvalidParameter
    // and wiped state.
    if (err != CHIP_NO_ERROR) {
        return Fail(reply, GeneralStatusCode::kFailure, ProtocolStatusCode::kInvalidParameter);
    }
    // The peer node id comes from the validated chain, not from anything the initiator claims
    // elsewhere.
    mInfo.peerNodeId = chain.nodeId;
    ExtractCats(nocData, mInfo.peerCATs);
    // The ephemeral private key is not needed once the session keys exist.
    mEphemeralKey.Clear();
    mState = State::kDone;
    (void)EncodeStatus(GeneralStatusCode::kSuccess,
                       ProtocolStatusCode::kSessionEstablishmentSuccess, reply);
    return CaseOutcome::kEstablished;
}

// --- initiator ---

void CASEInitiator::Clear() {
    // Also forgets any status report from an earlier handshake.
    mState = State::kIdle;
    mInfo = CaseSessionInfo();
    mEphemeralKey.Clear();
    Crypto::ClearSecretData(
        std::span<uint8_t>(mSharedSecret.Bytes(), Crypto::kP256_ECDH_Secret_Length));
    mPeerStatus.reset();
}

CHIP_ERROR CASEInitiator::Start(const OperationalCredentials& credentials, uint16_t localSessionId,
                                const SessionParameters& localParameters, CaseMessage& out) {
    // An operational key, an IPK of exactly kIPKLength bytes, a NOC and a root certificate are
    // required before any state is touched.
    VerifyOrReturnError(credentials.operationalKey != nullptr &&
                            credentials.ipk.size() == kIPKLength && !credentials.noc.empty() &&
                            !credentials.rcac.empty(),
                        CHIP_ERROR_INVALID_ARGUMENT);
    Clear();
    mCredentials = credentials;
    mInfo.localSessionId = localSessionId;
    mInfo.peerNodeId = credentials.peerNodeId;

    Credentials::ChipCertificateData noc;
    Crypto::P256PublicKey rootKey;
    // The local node id and fabric id come from the initiator's own NOC. mFabricId is later
    // compared with the responder's chain.
    ReturnErrorOnFailure(Credentials::DecodeChipCert(credentials.noc, noc));
    ReturnErrorOnFailure(
        Credentials::ExtractNodeIdFabricIdFromOpCert(noc, mInfo.localNodeId, mFabricId));
    ReturnErrorOnFailure(Credentials::ExtractPublicKeyFromChipCert(credentials.rcac, rootKey));

    uint8_t initiatorRandom[kSigmaRandomLength];
    uint8_t destinationId[Crypto::kSHA256_Hash_Length];
    ReturnErrorOnFailure(Crypto::DRBG_get_bytes(initiatorRandom));
    // The destination id names the peer node on this fabric, which lets the responder's
    // FindDestination pick the fabric.
    ReturnErrorOnFailure(ComputeDestinationId(credentials.ipk, ByteSpan(initiatorRandom), rootKey,
                                              mFabricId, credentials.peerNodeId, destinationId));
    ReturnErrorOnFailure(mEphemeralKey.Initialize());

    TLVWriter writer;
    writer.Init(out.buffer, sizeof(out.buffer));
    TLVType outer;
    ReturnErrorOnFailure(
        writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    // Sigma1 is built without resumption fields, so the responder sees tags 6 and 7 as absent.
    ReturnErrorOnFailure(writer.Put(ContextTag(1), ByteSpan(initiatorRandom)));
    ReturnErrorOnFailure(writer.Put(ContextTag(2), localSessionId));
    ReturnErrorOnFailure(writer.Put(ContextTag(3), ByteSpan(destinationId)));
    ReturnErrorOnFailure(writer.Put(ContextTag(4), mEphemeralKey.Pubkey().Span()));
    ReturnErrorOnFailure(EncodeSessionParameters(writer, 5, localParameters));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    out.length = writer.GetLengthWritten();
    out.type = MsgType::CASE_Sigma1;
    out.present = true;
    // Both transcripts start with the exact Sigma1 bytes. mSigma1Hash is kept separately because
    // the S2K salt needs it before either transcript is finished.
    ReturnErrorOnFailure(mTranscript.Begin());
    ReturnErrorOnFailure(mTranscript.AddData(out.Payload()));
    ReturnErrorOnFailure(mTranscriptWithSigma3.Begin());
    ReturnErrorOnFailure(mTranscriptWithSigma3.AddData(out.Payload()));
    ReturnErrorOnFailure(Crypto::Hash_SHA256(out.Payload(), mSigma1Hash));
    mState = State::kExpectSigma2;
    return CHIP_NO_ERROR;
}

// Only status reports, and Sigma2 while it is expected, are handled. Anything else returns
// kRejected and leaves the reply empty.
CaseOutcome CASEInitiator::HandleMessage(MsgType type, ByteSpan payload, CaseMessage& reply) {
    reply.Clear();
    if (type == MsgType::StatusReport) {
        return HandleStatus(payload);
    }
    if (mState == State::kExpectSigma2 && type == MsgType::CASE_Sigma2) {
        return HandleSigma2(payload, reply);
    }
    return CaseOutcome::kRejected;
}

// A report that fails to decode is ignored but still ends the handshake. Success requires the
// kExpectStatus state and a success code, so a success report that arrives before Sigma3 was sent
// counts as failure.
CaseOutcome CASEInitiator::HandleStatus(ByteSpan payload) {
    StatusReport report;
    if (StatusReport::Decode(payload, report) == CHIP_NO_ERROR) {
        mPeerStatus = report;
    }
    const bool success = mState == State::kExpectStatus && mPeerStatus &&
                         mPeerStatus->Is(GeneralStatusCode::kSuccess,
                                         ProtocolStatusCode::kSessionEstablishmentSuccess);
    mState = State::kDone;
    return success ? CaseOutcome::kEstablished : CaseOutcome::kFailed;
}

CaseOutcome CASEInitiator::HandleSigma2(ByteSpan payload, CaseMessage& reply) {
    // Setting kDone first means every early exit below leaves the handshake finished. Only the
    // last step moves it to kExpectStatus.
    mState = State::kDone;  // any failure below ends the handshake
    Sigma2 sigma2;
    CHIP_ERROR err = DecodeSigma2(payload, sigma2);
    if (err == CHIP_NO_ERROR) {
        // The key's length was checked by DecodeSigma2, so first<> is in bounds.
        mResponderEphemeralKey = Crypto::P256PublicKey(
            sigma2.responderEphPubKey.first<Crypto::kP256_PublicKey_Length>());
        err = mEphemeralKey.ECDH_derive_secret(mResponderEphemeralKey, mSharedSecret);
    }
    uint8_t s2k[kSigmaKeyLength];
    if (err == CHIP_NO_ERROR) {
        // Same salt tail as BuildSigma2: responder random, responder ephemeral key and the stored
        // Sigma1 hash.
        uint8_t saltTail[kSigmaRandomLength + Crypto::kP256_PublicKey_Length +
                         Crypto::kSHA256_Hash_Length];
        std::memcpy(saltTail, sigma2.responderRandom.data(), kSigmaRandomLength);
        std::memcpy(saltTail + kSigmaRandomLength, sigma2.responderEphPubKey.data(),
                    Crypto::kP256_PublicKey_Length);
        std::memcpy(saltTail + kSigmaRandomLength + Crypto::kP256_PublicKey_Length, mSigma1Hash,
                    sizeof(mSigma1Hash));
        err = DeriveKey(mSharedSecret, mCredentials.ipk, saltTail, kSigma2Info, s2k);
    }
    uint8_t plain[kMaxTbeLength];
    // This value is used only after decoding succeeded, and decoding bounded encrypted2 to between
    // kCaseMicLength + 1 and kMaxTbeLength + kCaseMicLength bytes.
    const size_t plainLength = sigma2.encrypted2.size() - kCaseMicLength;
    if (err == CHIP_NO_ERROR) {
        uint8_t tag[kCaseMicLength];
        std::memcpy(tag, sigma2.encrypted2.data() + plainLength, kCaseMicLength);
        err = AesCcm(false, ByteSpan(s2k), kSigma2Nonce, sigma2.encrypted2.first(plainLength),
                     plain, tag);
    }
    Crypto::ClearSecretData(s2k);
    SignedCredentials responder;
    Credentials::ValidatedChain chain;
    if (err == CHIP_NO_ERROR) {
        // TBEData2 must carry a resumption id.
        err = DecodeSignedCredentials(ByteSpan(plain, plainLength), true, responder);
    }
    if (err == CHIP_NO_ERROR) {
        // The responder's ephemeral key is passed as sender and the initiator's own as receiver,
        // matching the order the responder signed in BuildSigma2.
        err = VerifyPeer(responder, mCredentials.rcac, 0, mFabricId, sigma2.responderEphPubKey,
                         mEphemeralKey.Pubkey().Span(), chain);
    }
    // The chain must identify the exact node that Sigma1 addressed, not merely some node on the
    // fabric.
    if (err == CHIP_NO_ERROR && chain.nodeId != mCredentials.peerNodeId) {
        err = CHIP_ERROR_INVALID_CASE_PARAMETER;
    }
    if (err == CHIP_NO_ERROR) {
        // The responder's session id and parameters are adopted only after its identity is
        // verified.
        mInfo.peerSessionId = sigma2.responderSessionId;
        mInfo.peerParameters = sigma2.sessionParameters;
        err = mTranscript.AddData(payload);
    }
    if (err == CHIP_NO_ERROR) {
        err = mTranscriptWithSigma3.AddData(payload);
    }
    if (err == CHIP_NO_ERROR) {
        err = BuildSigma3(reply);
    }
    // On failure the reply is an InvalidParameter status and the state stays kDone.
    if (err != CHIP_NO_ERROR) {
        (void)EncodeStatus(GeneralStatusCode::kFailure, ProtocolStatusCode::kInvalidParameter,
                           reply);
        return CaseOutcome::kFailed;
    }
    // The session keys already exist, but the handshake counts as established only when
    // HandleStatus sees the responder's success report.
    mState = State::kExpectStatus;
    return CaseOutcome::kContinue;
}

CHIP_ERROR CASEInitiator::BuildSigma3(CaseMessage& reply) {
    // As in BuildSigma2, the buffer holds TBSData3 until it is signed and then TBEData3.
    uint8_t buffer[kMaxTbsLength > kMaxTbeLength ? kMaxTbsLength : kMaxTbeLength];
    size_t length = 0;
    ReturnErrorOnFailure(EncodeTbsData(mCredentials.noc, mCredentials.icac,
                                       mEphemeralKey.Pubkey().Span(), mResponderEphemeralKey.Span(),
                                       buffer, length));
    Crypto::P256ECDSASignature signature;
    ReturnErrorOnFailure(mCredentials.operationalKey->ECDSA_sign_msg(buffer, length, signature));
    // An empty resumption id makes EncodeSignedCredentials leave out tag 4.
    SignedCredentials tbe{mCredentials.noc, mCredentials.icac, signature.Span(), ByteSpan()};
    ReturnErrorOnFailure(EncodeSignedCredentials(tbe, buffer, length));

    uint8_t transcript12[Crypto::kSHA256_Hash_Length];
    // Closes the Sigma1 and Sigma2 transcript, the same hash the responder computes in
    // HandleSigma3 to derive S3K.
    ReturnErrorOnFailure(mTranscript.Finish(transcript12));
    uint8_t s3k[kSigmaKeyLength];
    ReturnErrorOnFailure(
        DeriveKey(mSharedSecret, mCredentials.ipk, transcript12, kSigma3Info, s3k));
    uint8_t encrypted[kMaxTbeLength + kCaseMicLength];
    const CHIP_ERROR err = AesCcm(true, ByteSpan(s3k), kSigma3Nonce, ByteSpan(buffer, length),
                                  encrypted, encrypted + length);
    Crypto::ClearSecretData(s3k);
    ReturnErrorOnFailure(err);

    TLVWriter writer;
    writer.Init(reply.buffer, sizeof(reply.buffer));
    TLVType outer;
    ReturnErrorOnFailure(
        writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(ContextTag(1), ByteSpan(encrypted, length + kCaseMicLength)));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    reply.length = writer.GetLengthWritten();
    reply.type = MsgType::CASE_Sigma3;
    reply.present = true;

    uint8_t transcript123[Crypto::kSHA256_Hash_Length];
    // The transcript must take the exact Sigma3 bytes being sent, so that both sides hash
    // identical data before deriving the session keys.
    ReturnErrorOnFailure(mTranscriptWithSigma3.AddData(reply.Payload()));
    ReturnErrorOnFailure(mTranscriptWithSigma3.Finish(transcript123));
    return DeriveSessionKeys(mSharedSecret, mCredentials.ipk, transcript123, mInfo.keys);
}

}  // namespace chip::SecureChannel
