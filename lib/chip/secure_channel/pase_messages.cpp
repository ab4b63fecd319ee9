#include "chip/secure_channel/pase_messages.h"

#include <cstring>
#include <limits>

#include "chip/secure_channel/pase_tlv.h"

namespace chip::SecureChannel {
namespace {

using PaseTlv::Reader;
using PaseTlv::Writer;

// Context tags of the PBKDF parameter set and of session parameters.
constexpr uint8_t kTagIterations = 1;
constexpr uint8_t kTagSalt = 2;
constexpr uint8_t kTagPake1PA = 1;
constexpr uint8_t kTagPake2PB = 1;
constexpr uint8_t kTagPake2CB = 2;
constexpr uint8_t kTagPake3CA = 1;

template <typename T>
CHIP_ERROR GetUnsigned(const Reader& reader, T& out) {
    uint64_t value = 0;
    ReturnErrorOnFailure(reader.GetUnsigned(value));
    VerifyOrReturnError(value <= std::numeric_limits<T>::max(), CHIP_ERROR_INVALID_INTEGER_VALUE);
    out = static_cast<T>(value);
    return CHIP_NO_ERROR;
}

template <typename T>
CHIP_ERROR GetOptionalUnsigned(const Reader& reader, std::optional<T>& out) {
    T value{};
    ReturnErrorOnFailure(GetUnsigned(reader, value));
    out = value;
    return CHIP_NO_ERROR;
}

template <size_t N>
CHIP_ERROR GetFixedBytes(const Reader& reader, uint8_t (&out)[N]) {
    ByteSpan bytes;
    ReturnErrorOnFailure(reader.GetBytes(bytes));
    VerifyOrReturnError(bytes.size() == N, CHIP_ERROR_INVALID_MESSAGE_LENGTH);
    memcpy(out, bytes.data(), N);
    return CHIP_NO_ERROR;
}

// Remembers which tags a structure had: each may appear once.
class SeenTags {
public:
    CHIP_ERROR Mark(uint8_t tag) {
        if (tag >= 32) {
            return CHIP_NO_ERROR;
        }
        VerifyOrReturnError((mBits & (1u << tag)) == 0, CHIP_ERROR_INVALID_TLV_TAG);
        mBits |= 1u << tag;
        return CHIP_NO_ERROR;
    }
    bool Has(uint8_t tag) const { return (mBits & (1u << tag)) != 0; }

private:
    uint32_t mBits = 0;
};

// Walks the members of the structure the reader is in, calling `member(tag)` for each, then
// leaves it. `member` returns an error to reject the message.
template <typename Member>
CHIP_ERROR ForEachMember(Reader& reader, SeenTags& seen, Member&& member) {
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        ReturnErrorOnFailure(seen.Mark(reader.Tag()));
        ReturnErrorOnFailure(member(reader.Tag()));
    }
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
    return reader.ExitStructure();
}

template <typename Member>
CHIP_ERROR DecodeTopLevel(ByteSpan in, SeenTags& seen, Member&& member) {
    Reader reader(in);
    ReturnErrorOnFailure(reader.EnterTopLevelStructure());
    ReturnErrorOnFailure(
        ForEachMember(reader, seen, [&](uint8_t tag) { return member(reader, tag); }));
    return reader.VerifyEnd();
}

void EncodeSessionParameters(Writer& writer, uint8_t tag, const SessionParameters& params) {
    writer.StartStructure(tag);
    const auto put = [&](uint8_t member, const auto& value) {
        if (value.has_value()) {
            writer.PutUnsigned(member, *value);
        }
    };
    put(1, params.idleRetransTimeoutMs);
    put(2, params.activeRetransTimeoutMs);
    put(3, params.activeThresholdMs);
    put(4, params.dataModelRevision);
    put(5, params.interactionModelRevision);
    put(6, params.specificationVersion);
    put(7, params.maxPathsPerInvoke);
    writer.EndContainer();
}

CHIP_ERROR DecodeSessionParameters(Reader& reader, std::optional<SessionParameters>& out) {
    SessionParameters params;
    SeenTags seen;
    ReturnErrorOnFailure(reader.EnterStructure());
    ReturnErrorOnFailure(ForEachMember(reader, seen, [&](uint8_t tag) -> CHIP_ERROR {
        switch (tag) {
            case 1:
                return GetOptionalUnsigned(reader, params.idleRetransTimeoutMs);
            case 2:
                return GetOptionalUnsigned(reader, params.activeRetransTimeoutMs);
            case 3:
                return GetOptionalUnsigned(reader, params.activeThresholdMs);
            case 4:
                return GetOptionalUnsigned(reader, params.dataModelRevision);
            case 5:
                return GetOptionalUnsigned(reader, params.interactionModelRevision);
            case 6:
                return GetOptionalUnsigned(reader, params.specificationVersion);
            case 7:
                return GetOptionalUnsigned(reader, params.maxPathsPerInvoke);
            default:
                return CHIP_NO_ERROR;
        }
    }));
    out = params;
    return CHIP_NO_ERROR;
}

}  // namespace

CHIP_ERROR Encode(const PbkdfParamRequest& message, MutableByteSpan out, size_t& written) {
    Writer writer(out);
    writer.StartStructure();
    writer.PutBytes(1, ByteSpan(message.initiatorRandom));
    writer.PutUnsigned(2, message.initiatorSessionId);
    writer.PutUnsigned(3, message.passcodeId);
    writer.PutBool(4, message.hasPbkdfParameters);
    if (message.sessionParameters) {
        EncodeSessionParameters(writer, 5, *message.sessionParameters);
    }
    writer.EndContainer();
    return writer.Finish(written);
}

CHIP_ERROR Decode(ByteSpan in, PbkdfParamRequest& message) {
    message = PbkdfParamRequest();
    SeenTags seen;
    ReturnErrorOnFailure(DecodeTopLevel(in, seen, [&](Reader& reader, uint8_t tag) -> CHIP_ERROR {
        switch (tag) {
            case 1:
                return GetFixedBytes(reader, message.initiatorRandom);
            case 2:
                return GetUnsigned(reader, message.initiatorSessionId);
            case 3:
                return GetUnsigned(reader, message.passcodeId);
            case 4:
                return reader.GetBool(message.hasPbkdfParameters);
            case 5:
                return DecodeSessionParameters(reader, message.sessionParameters);
            default:
                return CHIP_NO_ERROR;
        }
    }));
    VerifyOrReturnError(seen.Has(1) && seen.Has(2) && seen.Has(3) && seen.Has(4),
                        CHIP_ERROR_MISSING_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Encode(const PbkdfParamResponse& message, MutableByteSpan out, size_t& written) {
    VerifyOrReturnError(message.saltLength <= kPbkdfMaxSaltLength, CHIP_ERROR_INVALID_ARGUMENT);
    Writer writer(out);
    writer.StartStructure();
    writer.PutBytes(1, ByteSpan(message.initiatorRandom));
    writer.PutBytes(2, ByteSpan(message.responderRandom));
    writer.PutUnsigned(3, message.responderSessionId);
    if (message.hasPbkdfParameters) {
        writer.StartStructure(4);
        writer.PutUnsigned(kTagIterations, message.iterations);
        writer.PutBytes(kTagSalt, message.Salt());
        writer.EndContainer();
    }
    if (message.sessionParameters) {
        EncodeSessionParameters(writer, 5, *message.sessionParameters);
    }
    writer.EndContainer();
    return writer.Finish(written);
}

CHIP_ERROR Decode(ByteSpan in, PbkdfParamResponse& message) {
    message = PbkdfParamResponse();
    SeenTags seen;
    ReturnErrorOnFailure(DecodeTopLevel(in, seen, [&](Reader& reader, uint8_t tag) -> CHIP_ERROR {
        switch (tag) {
            case 1:
                return GetFixedBytes(reader, message.initiatorRandom);
            case 2:
                return GetFixedBytes(reader, message.responderRandom);
            case 3:
                return GetUnsigned(reader, message.responderSessionId);
            case 4: {
                SeenTags pbkdfSeen;
                ReturnErrorOnFailure(reader.EnterStructure());
                ReturnErrorOnFailure(
                    ForEachMember(reader, pbkdfSeen, [&](uint8_t member) -> CHIP_ERROR {
                        if (member == kTagIterations) {
                            return GetUnsigned(reader, message.iterations);
                        }
                        if (member == kTagSalt) {
                            ByteSpan salt;
                            ReturnErrorOnFailure(reader.GetBytes(salt));
                            VerifyOrReturnError(salt.size() <= kPbkdfMaxSaltLength,
                                                CHIP_ERROR_INVALID_MESSAGE_LENGTH);
                            memcpy(message.salt, salt.data(), salt.size());
                            message.saltLength = salt.size();
                        }
                        return CHIP_NO_ERROR;
                    }));
                VerifyOrReturnError(pbkdfSeen.Has(kTagIterations) && pbkdfSeen.Has(kTagSalt),
                                    CHIP_ERROR_MISSING_TLV_ELEMENT);
                message.hasPbkdfParameters = true;
                return CHIP_NO_ERROR;
            }
            case 5:
                return DecodeSessionParameters(reader, message.sessionParameters);
            default:
                return CHIP_NO_ERROR;
        }
    }));
    VerifyOrReturnError(seen.Has(1) && seen.Has(2) && seen.Has(3), CHIP_ERROR_MISSING_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Encode(const Pake1& message, MutableByteSpan out, size_t& written) {
    Writer writer(out);
    writer.StartStructure();
    writer.PutBytes(kTagPake1PA, ByteSpan(message.pA));
    writer.EndContainer();
    return writer.Finish(written);
}

CHIP_ERROR Decode(ByteSpan in, Pake1& message) {
    SeenTags seen;
    ReturnErrorOnFailure(DecodeTopLevel(in, seen, [&](Reader& reader, uint8_t tag) {
        return tag == kTagPake1PA ? GetFixedBytes(reader, message.pA) : CHIP_NO_ERROR;
    }));
    VerifyOrReturnError(seen.Has(kTagPake1PA), CHIP_ERROR_MISSING_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Encode(const Pake2& message, MutableByteSpan out, size_t& written) {
    Writer writer(out);
    writer.StartStructure();
    writer.PutBytes(kTagPake2PB, ByteSpan(message.pB));
    writer.PutBytes(kTagPake2CB, ByteSpan(message.cB));
    writer.EndContainer();
    return writer.Finish(written);
}

CHIP_ERROR Decode(ByteSpan in, Pake2& message) {
    SeenTags seen;
    ReturnErrorOnFailure(DecodeTopLevel(in, seen, [&](Reader& reader, uint8_t tag) -> CHIP_ERROR {
        if (tag == kTagPake2PB) {
            return GetFixedBytes(reader, message.pB);
        }
        return tag == kTagPake2CB ? GetFixedBytes(reader, message.cB) : CHIP_NO_ERROR;
    }));
    VerifyOrReturnError(seen.Has(kTagPake2PB) && seen.Has(kTagPake2CB),
                        CHIP_ERROR_MISSING_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Encode(const Pake3& message, MutableByteSpan out, size_t& written) {
    Writer writer(out);
    writer.StartStructure();
    writer.PutBytes(kTagPake3CA, ByteSpan(message.cA));
    writer.EndContainer();
    return writer.Finish(written);
}

CHIP_ERROR Decode(ByteSpan in, Pake3& message) {
    SeenTags seen;
    ReturnErrorOnFailure(DecodeTopLevel(in, seen, [&](Reader& reader, uint8_t tag) {
        return tag == kTagPake3CA ? GetFixedBytes(reader, message.cA) : CHIP_NO_ERROR;
    }));
    VerifyOrReturnError(seen.Has(kTagPake3CA), CHIP_ERROR_MISSING_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

}  // namespace chip::SecureChannel
