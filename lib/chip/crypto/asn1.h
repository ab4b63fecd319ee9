// Minimal DER: a writer for the structures the stack builds (certificates, signing requests,
// signatures) and a bounded reader for the ones it receives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/core/chip_error.h"
#include "chip/core/types.h"

namespace chip::ASN1 {

enum Tag : uint8_t {
    kBoolean = 0x01,
    kInteger = 0x02,
    kBitString = 0x03,
    kOctetString = 0x04,
    kNull = 0x05,
    kObjectId = 0x06,
    kUTF8String = 0x0C,
    kPrintableString = 0x13,
    kIA5String = 0x16,
    kUTCTime = 0x17,
    kGeneralizedTime = 0x18,
    kSequence = 0x30,
    kSet = 0x31,
};

constexpr uint8_t ContextConstructed(uint8_t number) {
    return static_cast<uint8_t>(0xA0 | number);
}
constexpr uint8_t ContextPrimitive(uint8_t number) {
    return static_cast<uint8_t>(0x80 | number);
}

constexpr size_t kMaxNesting = 10;

// Writes into a caller's buffer. Constructed elements are opened and closed; their length is
// filled in when they close (the content moves up when the length needs more than one byte).
// The first failure sticks: later calls do nothing and Finish() reports it.
class DerWriter {
public:
    explicit DerWriter(MutableByteSpan buffer) : mBuffer(buffer) {}

    void StartConstructed(uint8_t tag);
    void EndConstructed();
    void PutElement(uint8_t tag, ByteSpan value);
    // An INTEGER from unsigned big-endian bytes: leading zeros dropped, 0x00 added when the top
    // bit is set.
    void PutUnsignedInteger(ByteSpan bigEndian);
    void PutSmallInteger(uint8_t value);
    void PutBoolean(bool value);
    // A BIT STRING with no unused bits.
    void PutBitString(ByteSpan bytes);
    // A BIT STRING of named bits (bit 0 is the first, most significant): trailing zero bits and
    // bytes are dropped, as DER requires.
    void PutNamedBits(uint16_t bits);
    void PutRaw(ByteSpan encoded);

    CHIP_ERROR Finish(size_t& written) const;
    CHIP_ERROR Status() const { return mError; }
    size_t Length() const { return mLength; }

private:
    void Append(const uint8_t* data, size_t length);
    void PutHeader(uint8_t tag, size_t length);

    MutableByteSpan mBuffer;
    size_t mLength = 0;
    size_t mOpen[kMaxNesting] = {};
    size_t mDepth = 0;
    CHIP_ERROR mError = CHIP_NO_ERROR;
};

// One element: its tag, its value, and the whole encoding.
struct DerElement {
    uint8_t tag = 0;
    ByteSpan value;
    ByteSpan encoded;
};

// Reads consecutive elements of one level. Lengths are DER (definite, minimal) and never exceed
// what is left; only single-byte tags are accepted.
class DerReader {
public:
    explicit DerReader(ByteSpan data) : mData(data) {}

    // CHIP_ERROR_END_OF_INPUT when nothing is left.
    CHIP_ERROR Next(DerElement& out);
    // Next, then CHIP_ERROR_INVALID_ARGUMENT unless the tag is `tag`.
    CHIP_ERROR Expect(uint8_t tag, DerElement& out);
    bool AtEnd() const { return mOffset == mData.size(); }

private:
    ByteSpan mData;
    size_t mOffset = 0;
};

// Unsigned big-endian value of a DER INTEGER that must be non-negative; leading zero stripped.
CHIP_ERROR ParseUnsignedInteger(ByteSpan integerValue, ByteSpan& magnitude);

}  // namespace chip::ASN1
