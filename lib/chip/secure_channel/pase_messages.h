// The PASE messages of the secure channel protocol and their TLV form (anonymous structures
// with context tags).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "chip/core/chip_error.h"
#include "chip/core/tlv_reader.h"
#include "chip/core/tlv_writer.h"
#include "chip/core/types.h"
#include "chip/crypto/spake2p.h"

namespace chip::SecureChannel {

constexpr size_t kPaseRandomLength = 32;
constexpr size_t kPbkdfMinSaltLength = 16;
constexpr size_t kPbkdfMaxSaltLength = 32;
constexpr uint32_t kPbkdfMinIterations = 1000;
constexpr uint32_t kPbkdfMaxIterations = 100000;
constexpr uint16_t kDefaultCommissioningPasscodeId = 0;

// A node's session parameters (its MRP timing); every field is optional on the wire.
struct SessionParameters {
    std::optional<uint32_t> idleRetransTimeoutMs;      // tag 1
    std::optional<uint32_t> activeRetransTimeoutMs;    // tag 2
    std::optional<uint16_t> activeThresholdMs;         // tag 3
    std::optional<uint16_t> dataModelRevision;         // tag 4
    std::optional<uint16_t> interactionModelRevision;  // tag 5
    std::optional<uint32_t> specificationVersion;      // tag 6
    std::optional<uint16_t> maxPathsPerInvoke;         // tag 7
};

struct PbkdfParamRequest {
    uint8_t initiatorRandom[kPaseRandomLength] = {};
    uint16_t initiatorSessionId = 0;
    uint16_t passcodeId = kDefaultCommissioningPasscodeId;
    bool hasPbkdfParameters = false;
    std::optional<SessionParameters> sessionParameters;
};

struct PbkdfParamResponse {
    uint8_t initiatorRandom[kPaseRandomLength] = {};
    uint8_t responderRandom[kPaseRandomLength] = {};
    uint16_t responderSessionId = 0;
    // Present unless the initiator said it already has them.
    bool hasPbkdfParameters = false;
    uint32_t iterations = 0;
    uint8_t salt[kPbkdfMaxSaltLength] = {};
    size_t saltLength = 0;
    std::optional<SessionParameters> sessionParameters;

    ByteSpan Salt() const { return ByteSpan(salt, saltLength); }
};

struct Pake1 {
    uint8_t pA[Crypto::kP256_Point_Length] = {};
};

struct Pake2 {
    uint8_t pB[Crypto::kP256_Point_Length] = {};
    uint8_t cB[Crypto::kSpake2p_Confirm_Length] = {};
};

struct Pake3 {
    uint8_t cA[Crypto::kSpake2p_Confirm_Length] = {};
};

// Encoders write the message to the start of `out` and set `written`. Decoders accept exactly
// one well-formed structure: wrong types, wrong lengths, missing fields and trailing data are
// rejected; unknown tags are skipped (newer peers add fields).
CHIP_ERROR Encode(const PbkdfParamRequest& message, MutableByteSpan out, size_t& written);
CHIP_ERROR Encode(const PbkdfParamResponse& message, MutableByteSpan out, size_t& written);
CHIP_ERROR Encode(const Pake1& message, MutableByteSpan out, size_t& written);
CHIP_ERROR Encode(const Pake2& message, MutableByteSpan out, size_t& written);
CHIP_ERROR Encode(const Pake3& message, MutableByteSpan out, size_t& written);

CHIP_ERROR Decode(ByteSpan in, PbkdfParamRequest& message);
CHIP_ERROR Decode(ByteSpan in, PbkdfParamResponse& message);
CHIP_ERROR Decode(ByteSpan in, Pake1& message);
CHIP_ERROR Decode(ByteSpan in, Pake2& message);
CHIP_ERROR Decode(ByteSpan in, Pake3& message);

// Session parameters as PASE and CASE messages carry them (a structure under context tag `tag`;
// the reader is positioned on it).
CHIP_ERROR EncodeSessionParameters(TLV::TLVWriter& writer, uint8_t tag,
                                   const SessionParameters& params);
CHIP_ERROR DecodeSessionParameters(TLV::TLVReader& reader, std::optional<SessionParameters>& out);

}  // namespace chip::SecureChannel
