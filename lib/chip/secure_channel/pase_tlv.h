// The small part of Matter TLV that the PASE messages use: one anonymous structure whose members
// carry context tags and are unsigned integers, booleans, octet strings or nested structures.
// Kept inside the secure channel until the stack's general TLV reader and writer replace it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/core/chip_error.h"
#include "chip/core/types.h"

namespace chip::SecureChannel::PaseTlv {

class Writer {
public:
    explicit Writer(MutableByteSpan out) : mOut(out) {}

    void StartStructure();                    // anonymous, at the top level
    void StartStructure(uint8_t contextTag);  // nested
    void EndContainer();
    void PutUnsigned(uint8_t contextTag, uint64_t value);
    void PutBool(uint8_t contextTag, bool value);
    void PutBytes(uint8_t contextTag, ByteSpan value);

    // CHIP_ERROR_BUFFER_TOO_SMALL if anything did not fit; `written` is the encoded length.
    CHIP_ERROR Finish(size_t& written) const;

private:
    void PutControl(uint8_t control, uint8_t contextTag, bool tagged);
    void PutLittleEndian(uint64_t value, size_t size);

    MutableByteSpan mOut;
    size_t mLength = 0;
    int mDepth = 0;
    bool mOverflow = false;
};

enum class ElementType : uint8_t { kUnsigned, kSigned, kBool, kBytes, kUtf8, kStructure, kOther };

// Walks one structure's members. Only members with context tags are accepted inside
// structures; containers nest at most kMaxDepth deep; every length is checked against the input.
class Reader {
public:
    static constexpr int kMaxDepth = 4;

    explicit Reader(ByteSpan in) : mIn(in) {}

    // Enters the top-level anonymous structure.
    CHIP_ERROR EnterTopLevelStructure();
    // Moves to the next member of the current structure: CHIP_ERROR_END_OF_TLV at its end.
    CHIP_ERROR Next();
    uint8_t Tag() const { return mTag; }
    ElementType Type() const { return mType; }

    CHIP_ERROR GetUnsigned(uint64_t& value) const;
    CHIP_ERROR GetBool(bool& value) const;
    CHIP_ERROR GetBytes(ByteSpan& value) const;
    // Steps into the structure the reader is on; Next() then walks its members.
    CHIP_ERROR EnterStructure();
    // Leaves the current structure (skipping what is left of it).
    CHIP_ERROR ExitStructure();
    // After the top-level structure was left: CHIP_NO_ERROR only if no bytes follow.
    CHIP_ERROR VerifyEnd() const;

private:
    // Reads one element: its control byte, tag and (except for containers) its value.
    CHIP_ERROR ParseElement();
    CHIP_ERROR SkipPendingContainer();
    CHIP_ERROR ReadLittleEndian(size_t size, uint64_t& value);

    ByteSpan mIn;
    size_t mOffset = 0;
    int mDepth = 0;
    uint8_t mTagControl = 0;
    uint8_t mTag = 0;
    ElementType mType = ElementType::kOther;
    bool mIsEndOfContainer = false;
    bool mContainerPending = false;  // on a container whose members were not read
    bool mStructureEnded = false;    // the current structure's end marker was read
    uint64_t mScalar = 0;
    ByteSpan mBytes;
};

}  // namespace chip::SecureChannel::PaseTlv
