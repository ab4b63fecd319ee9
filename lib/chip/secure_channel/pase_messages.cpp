/*
 * Encodes and decodes the PASE messages and session parameters as TLV. Every message is one
 * anonymous structure. EncodeTopLevel opens it, lets a per-message lambda put the context-tagged
 * members, then closes and finalizes it. DecodeTopLevel requires that structure and no trailing
 * bytes, and ForEachMember walks its members, marking each tag in a SeenTags mask so that a
 * repeated tag fails before the lambda sees it. After the walk, each decoder checks the mask for
 * its required tags. Fixed-size fields go through GetFixedBytes, and unknown tags are left unread,
 * so the reader skips them.
 */
#include "chip/secure_channel/pase_messages.h"

#include <cstring>

#include "chip/core/tlv_reader.h"
#include "chip/core/tlv_writer.h"

namespace chip::SecureChannel {
namespace {

using TLV::ContextTag;
using TLV::TLVReader;
using TLV::TLVType;
using TLV::TLVWriter;

// Context tags of the PBKDF parameter set and of session parameters.
constexpr uint8_t kTagIterations = 1;
constexpr uint8_t kTagSalt = 2;
// Each Pake message is its own structure, so tags 1 and 2 may repeat from one message to another.
constexpr uint8_t kTagPake1PA = 1;
constexpr uint8_t kTagPake2PB = 1;
constexpr uint8_t kTagPake2CB = 2;
constexpr uint8_t kTagPake3CA = 1;

// Reads into a local first, so `out` is assigned only when reader.Get succeeds.
template <typename T>
CHIP_ERROR GetOptionalUnsigned(const TLVReader& reader, std::optional<T>& out) {
    T value{};
    ReturnErrorOnFailure(reader.Get(value));
    out = value;
    return CHIP_NO_ERROR;
}

// Copies exactly N bytes. For example, 31 bytes for the 32-byte initiatorRandom fail with
// CHIP_ERROR_INVALID_MESSAGE_LENGTH rather than being padded.
template <size_t N>
CHIP_ERROR GetFixedBytes(const TLVReader& reader, uint8_t (&out)[N]) {
    ByteSpan bytes;
    ReturnErrorOnFailure(reader.Get(bytes));
    VerifyOrReturnError(bytes.size() == N, CHIP_ERROR_INVALID_MESSAGE_LENGTH);
    memcpy(out, bytes.data(), N);
    return CHIP_NO_ERROR;
}

// Remembers which tags a structure had: each may appear once.
class SeenTags {
public:
    CHIP_ERROR Mark(uint8_t tag) {
        // Tags 32 and up lie outside the 32-bit mask and are not tracked.
        if (tag >= 32) {
            return CHIP_NO_ERROR;
        }
        // A second occurrence of the same tag, such as two tag-1 members, fails with
        // CHIP_ERROR_INVALID_TLV_TAG.
        VerifyOrReturnError((mBits & (1u << tag)) == 0, CHIP_ERROR_INVALID_TLV_TAG);
        mBits |= 1u << tag;
        return CHIP_NO_ERROR;
    }
    bool Has(uint8_t tag) const { return (mBits & (1u << tag)) != 0; }

private:
    uint32_t mBits = 0;
};

// Enters the structure the reader is on, calls `member(tag)` for each of its members (which must
// carry context tags), then leaves it. `member` returns an error to reject the message; members
// it does not read (unknown tags, which newer peers add) are skipped.
template <typename Member>
CHIP_ERROR ForEachMember(TLVReader& reader, SeenTags& seen, Member&& member) {
    TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    // Next() returns CHIP_ERROR_END_OF_TLV at the end of the container; any other error ends the
    // loop and is returned by the check after it.
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        // An anonymous or profile tag inside the structure rejects the whole message.
        VerifyOrReturnError(reader.GetTag().IsContext(), CHIP_ERROR_INVALID_TLV_TAG);
        const uint8_t tag = static_cast<uint8_t>(reader.GetTag().Number());
        // The tag is marked before `member` runs, so a duplicate is rejected even for tags the
        // callback ignores.
        ReturnErrorOnFailure(seen.Mark(tag));
        ReturnErrorOnFailure(member(tag));
    }
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
    return reader.ExitContainer(outer);
}

// The message is one anonymous structure and nothing after it.
template <typename Member>
CHIP_ERROR DecodeTopLevel(ByteSpan in, SeenTags& seen, Member&& member) {
    TLVReader reader;
    reader.Init(in);
    // The first element must be an anonymous structure; anything else fails here.
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    ReturnErrorOnFailure(
        ForEachMember(reader, seen, [&](uint8_t tag) { return member(reader, tag); }));
    // After leaving the structure, the reader must be at the end of `in`; a single trailing byte
    // makes the message invalid.
    VerifyOrReturnError(reader.GetRemainingLength() == 0, CHIP_ERROR_INVALID_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

// Writes `body(writer)` as one anonymous structure and reports the length.
template <typename Body>
CHIP_ERROR EncodeTopLevel(MutableByteSpan out, size_t& written, Body&& body) {
    TLVWriter writer;
    writer.Init(out);
    TLVType outer;
    ReturnErrorOnFailure(
        writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(body(writer));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    // Finalize runs before GetLengthWritten, and `written` is set only when every step succeeded.
    ReturnErrorOnFailure(writer.Finalize());
    written = writer.GetLengthWritten();
    return CHIP_NO_ERROR;
}

}  // namespace

// Writes each present field under its tag, 1 to 7, and omits absent ones, so an empty
// SessionParameters becomes an empty structure.
CHIP_ERROR EncodeSessionParameters(TLVWriter& writer, uint8_t tag,
                                   const SessionParameters& params) {
    TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(ContextTag(tag), TLV::kTLVType_Structure, outer));
    // `put` stops writing after the first failed Put by checking `err`, which is returned once all
    // seven calls have run.
    CHIP_ERROR err = CHIP_NO_ERROR;
    const auto put = [&](uint8_t member, const auto& value) {
        if (err.IsSuccess() && value.has_value()) {
            err = writer.Put(ContextTag(member), *value);
        }
    };
    put(1, params.idleRetransTimeoutMs);
    put(2, params.activeRetransTimeoutMs);
    put(3, params.activeThresholdMs);
    put(4, params.dataModelRevision);
    put(5, params.interactionModelRevision);
    put(6, params.specificationVersion);
    put(7, params.maxPathsPerInvoke);
    ReturnErrorOnFailure(err);
    return writer.EndContainer(outer);
}

// The reader must already be on the structure. Each known tag fills its optional and unknown tags
// are skipped. `out` is assigned only after the whole structure decodes, so on error it keeps its
// previous value.
CHIP_ERROR DecodeSessionParameters(TLVReader& reader, std::optional<SessionParameters>& out) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    SessionParameters params;
    SeenTags seen;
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

namespace {

// Reads the structure under tag 4. hasPbkdfParameters is set only when both iterations and salt
// were present.
CHIP_ERROR DecodePbkdfParameters(TLVReader& reader, PbkdfParamResponse& message) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    SeenTags seen;
    ReturnErrorOnFailure(ForEachMember(reader, seen, [&](uint8_t member) -> CHIP_ERROR {
        if (member == kTagIterations) {
            return reader.Get(message.iterations);
        }
        if (member == kTagSalt) {
            ByteSpan salt;
            ReturnErrorOnFailure(reader.Get(salt));
            // Any salt from 0 to 32 bytes is copied, and saltLength keeps its real size, for
            // example 16 for a 16-byte salt.
            VerifyOrReturnError(salt.size() <= kPbkdfMaxSaltLength,
                                CHIP_ERROR_INVALID_MESSAGE_LENGTH);
            memcpy(message.salt, salt.data(), salt.size());
            message.saltLength = salt.size();
        }
        return CHIP_NO_ERROR;
    }));
    VerifyOrReturnError(seen.Has(kTagIterations) && seen.Has(kTagSalt),
                        CHIP_ERROR_MISSING_TLV_ELEMENT);
    message.hasPbkdfParameters = true;
    return CHIP_NO_ERROR;
}

}  // namespace

// Tag 4 is always written, as true or false; tag 5 is written only when session parameters exist.
CHIP_ERROR Encode(const PbkdfParamRequest& message, MutableByteSpan out, size_t& written) {
    return EncodeTopLevel(out, written, [&](TLVWriter& writer) -> CHIP_ERROR {
        ReturnErrorOnFailure(writer.Put(ContextTag(1), ByteSpan(message.initiatorRandom)));
        ReturnErrorOnFailure(writer.Put(ContextTag(2), message.initiatorSessionId));
        ReturnErrorOnFailure(writer.Put(ContextTag(3), message.passcodeId));
        ReturnErrorOnFailure(writer.PutBoolean(ContextTag(4), message.hasPbkdfParameters));
        if (message.sessionParameters) {
            ReturnErrorOnFailure(EncodeSessionParameters(writer, 5, *message.sessionParameters));
        }
        return CHIP_NO_ERROR;
    });
}

CHIP_ERROR Decode(ByteSpan in, PbkdfParamRequest& message) {
    // Reset first so that no field from an earlier decode survives, since an absent tag 5 is never
    // written.
    message = PbkdfParamRequest();
    SeenTags seen;
    ReturnErrorOnFailure(
        DecodeTopLevel(in, seen, [&](TLVReader& reader, uint8_t tag) -> CHIP_ERROR {
            switch (tag) {
                case 1:
                    return GetFixedBytes(reader, message.initiatorRandom);
                case 2:
                    return reader.Get(message.initiatorSessionId);
                case 3:
                    return reader.Get(message.passcodeId);
                case 4:
                    return reader.Get(message.hasPbkdfParameters);
                case 5:
                    return DecodeSessionParameters(reader, message.sessionParameters);
                default:
                    return CHIP_NO_ERROR;
            }
        }));
    // Tags 1 to 4 are required; tag 5 is optional.
    VerifyOrReturnError(seen.Has(1) && seen.Has(2) && seen.Has(3) && seen.Has(4),
                        CHIP_ERROR_MISSING_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Encode(const PbkdfParamResponse& message, MutableByteSpan out, size_t& written) {
    // Checked before encoding because Salt() builds its span from saltLength.
    VerifyOrReturnError(message.saltLength <= kPbkdfMaxSaltLength, CHIP_ERROR_INVALID_ARGUMENT);
    return EncodeTopLevel(out, written, [&](TLVWriter& writer) -> CHIP_ERROR {
        ReturnErrorOnFailure(writer.Put(ContextTag(1), ByteSpan(message.initiatorRandom)));
        ReturnErrorOnFailure(writer.Put(ContextTag(2), ByteSpan(message.responderRandom)));
        ReturnErrorOnFailure(writer.Put(ContextTag(3), message.responderSessionId));
        // Iterations and salt are nested in their own structure under tag 4 only when
        // hasPbkdfParameters is set; otherwise the response has no tag 4.
        if (message.hasPbkdfParameters) {
            TLVType outer;
            ReturnErrorOnFailure(
                writer.StartContainer(ContextTag(4), TLV::kTLVType_Structure, outer));
            ReturnErrorOnFailure(writer.Put(ContextTag(kTagIterations), message.iterations));
            ReturnErrorOnFailure(writer.Put(ContextTag(kTagSalt), message.Salt()));
            ReturnErrorOnFailure(writer.EndContainer(outer));
        }
        if (message.sessionParameters) {
            ReturnErrorOnFailure(EncodeSessionParameters(writer, 5, *message.sessionParameters));
        }
        return CHIP_NO_ERROR;
    });
}

CHIP_ERROR Decode(ByteSpan in, PbkdfParamResponse& message) {
    // Reset so that hasPbkdfParameters stays false unless tag 4 is decoded.
    message = PbkdfParamResponse();
    SeenTags seen;
    ReturnErrorOnFailure(
        DecodeTopLevel(in, seen, [&](TLVReader& reader, uint8_t tag) -> CHIP_ERROR {
            switch (tag) {
                case 1:
                    return GetFixedBytes(reader, message.initiatorRandom);
                case 2:
                    return GetFixedBytes(reader, message.responderRandom);
                case 3:
                    return reader.Get(message.responderSessionId);
                case 4:
                    // The nested structure sets hasPbkdfParameters only if it holds both
                    // iterations and salt.
                    return DecodePbkdfParameters(reader, message);
                case 5:
                    return DecodeSessionParameters(reader, message.sessionParameters);
                default:
                    return CHIP_NO_ERROR;
            }
        }));
    // Only tags 1 to 3 are required; the PBKDF parameters and session parameters may be absent.
    VerifyOrReturnError(seen.Has(1) && seen.Has(2) && seen.Has(3), CHIP_ERROR_MISSING_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Encode(const Pake1& message, MutableByteSpan out, size_t& written) {
    return EncodeTopLevel(out, written, [&](TLVWriter& writer) {
        return writer.Put(ContextTag(kTagPake1PA), ByteSpan(message.pA));
    });
}

CHIP_ERROR Decode(ByteSpan in, Pake1& message) {
    SeenTags seen;
    // Any tag other than pA is skipped, and pA must be exactly kP256_Point_Length bytes.
    ReturnErrorOnFailure(DecodeTopLevel(in, seen, [&](TLVReader& reader, uint8_t tag) {
        return tag == kTagPake1PA ? GetFixedBytes(reader, message.pA) : CHIP_NO_ERROR;
    }));
    VerifyOrReturnError(seen.Has(kTagPake1PA), CHIP_ERROR_MISSING_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Encode(const Pake2& message, MutableByteSpan out, size_t& written) {
    return EncodeTopLevel(out, written, [&](TLVWriter& writer) -> CHIP_ERROR {
        ReturnErrorOnFailure(writer.Put(ContextTag(kTagPake2PB), ByteSpan(message.pB)));
        return writer.Put(ContextTag(kTagPake2CB), ByteSpan(message.cB));
    });
}

// pB and cB must both appear, each at its exact length.
CHIP_ERROR Decode(ByteSpan in, Pake2& message) {
    SeenTags seen;
    ReturnErrorOnFailure(
        DecodeTopLevel(in, seen, [&](TLVReader& reader, uint8_t tag) -> CHIP_ERROR {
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
    return EncodeTopLevel(out, written, [&](TLVWriter& writer) {
        return writer.Put(ContextTag(kTagPake3CA), ByteSpan(message.cA));
    });
}

// cA is the only required member, at exactly kSpake2p_Confirm_Length bytes.
CHIP_ERROR Decode(ByteSpan in, Pake3& message) {
    SeenTags seen;
    ReturnErrorOnFailure(DecodeTopLevel(in, seen, [&](TLVReader& reader, uint8_t tag) {
        return tag == kTagPake3CA ? GetFixedBytes(reader, message.cA) : CHIP_NO_ERROR;
    }));
    VerifyOrReturnError(seen.Has(kTagPake3CA), CHIP_ERROR_MISSING_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

}  // namespace chip::SecureChannel
