/*
 * Encodes and decodes DER. DerWriter appends elements into a caller's buffer. A constructed
 * element is opened with a one-byte placeholder length; when it closes, its content is shifted up
 * if the real length needs the long form. Any failure is stored in mError, which turns every later
 * call into a no-op until Finish reports it. DerReader walks one level of a byte span, giving each
 * element's tag, value and whole encoding; nested levels are read by making a new reader over an
 * element's value.
 */
#include "chip/crypto/asn1.h"

#include <cstring>

namespace chip::ASN1 {

namespace {

// Gives the size of a DER length field. Values under 0x80 use the short form; otherwise it is one
// prefix byte plus the minimum bytes of the value. For example, 0x7F takes 1, 0x80 takes 2 and
// 0x1234 takes 3.
size_t LengthOfLength(size_t length) {
    if (length < 0x80) {
        return 1;
    }
    size_t bytes = 0;
    for (size_t rest = length; rest != 0; rest >>= 8) {
        ++bytes;
    }
    return 1 + bytes;
}

// Writes the length bytes big-endian, from the last byte backwards. For example, 0x1234 gives 0x82
// 0x12 0x34. The caller must supply LengthOfLength(length) bytes at out.
void EncodeLength(size_t length, uint8_t* out) {
    const size_t size = LengthOfLength(length);
    if (size == 1) {
        out[0] = static_cast<uint8_t>(length);
        return;
    }
    out[0] = static_cast<uint8_t>(0x80 | (size - 1));
    for (size_t i = size - 1; i >= 1; --i) {
        out[i] = static_cast<uint8_t>(length & 0xFF);
        length >>= 8;
    }
}

}  // namespace

void DerWriter::Append(const uint8_t* data, size_t length) {
    if (mError != CHIP_NO_ERROR) {
        return;
    }
    // The test is written as a subtraction so it cannot overflow. mLength never exceeds the buffer
    // size.
    if (length > mBuffer.size() - mLength) {
        mError = CHIP_ERROR_BUFFER_TOO_SMALL;
        return;
    }
    if (length > 0) {
        std::memmove(mBuffer.data() + mLength, data, length);
    }
    mLength += length;
}

void DerWriter::PutHeader(uint8_t tag, size_t length) {
    // The header holds the tag, the length prefix byte and up to sizeof(size_t) length bytes, the
    // most LengthOfLength can return.
    uint8_t header[1 + 1 + sizeof(size_t)];
    header[0] = tag;
    EncodeLength(length, header + 1);
    Append(header, 1 + LengthOfLength(length));
}

void DerWriter::StartConstructed(uint8_t tag) {
    if (mError != CHIP_NO_ERROR) {
        return;
    }
    if (mDepth == kMaxNesting) {
        mError = CHIP_ERROR_INCORRECT_STATE;
        return;
    }
    // Records where the header starts so EndConstructed can find and patch it. At most kMaxNesting
    // elements can be open at once.
    mOpen[mDepth++] = mLength;
    const uint8_t header[2] = {tag, 0};  // length byte fixed up in EndConstructed
    Append(header, sizeof(header));
}

void DerWriter::EndConstructed() {
    if (mError != CHIP_NO_ERROR) {
        return;
    }
    if (mDepth == 0) {
        mError = CHIP_ERROR_INCORRECT_STATE;
        return;
    }
    const size_t start = mOpen[--mDepth];
    const size_t contentStart = start + 2;
    const size_t contentLength = mLength - contentStart;
    // A long-form length needs bytes beyond the placeholder. For example, 200 bytes of content
    // need 0x81 0xC8, so extra is 1 and the content moves up one byte.
    const size_t extra = LengthOfLength(contentLength) - 1;
    if (extra > mBuffer.size() - mLength) {
        mError = CHIP_ERROR_BUFFER_TOO_SMALL;
        return;
    }
    uint8_t* base = mBuffer.data();
    // Source and destination overlap when extra is non-zero, hence memmove. The content is moved
    // before the length is written, so no content byte is overwritten.
    std::memmove(base + contentStart + extra, base + contentStart, contentLength);
    EncodeLength(contentLength, base + start + 1);
    mLength += extra;
}

void DerWriter::PutElement(uint8_t tag, ByteSpan value) {
    PutHeader(tag, value.size());
    Append(value.data(), value.size());
}

void DerWriter::PutUnsignedInteger(ByteSpan bigEndian) {
    size_t skip = 0;
    // At least one byte is always kept. For example, 00 00 80 leaves magnitude 80, which then gets
    // a 0x00 pad so it reads as positive: 02 02 00 80.
    while (skip + 1 < bigEndian.size() && bigEndian[skip] == 0) {
        ++skip;
    }
    const ByteSpan magnitude = bigEndian.subspan(skip);
    // This branch is reached only for an empty input span, which is written as INTEGER 0.
    if (magnitude.empty()) {
        const uint8_t zero = 0;
        PutElement(kInteger, ByteSpan(&zero, 1));
        return;
    }
    const bool pad = (magnitude[0] & 0x80) != 0;
    PutHeader(kInteger, magnitude.size() + (pad ? 1 : 0));
    if (pad) {
        const uint8_t zero = 0;
        Append(&zero, 1);
    }
    Append(magnitude.data(), magnitude.size());
}

void DerWriter::PutSmallInteger(uint8_t value) {
    PutUnsignedInteger(ByteSpan(&value, 1));
}

void DerWriter::PutBoolean(bool value) {
    const uint8_t byte = value ? 0xFF : 0x00;
    PutElement(kBoolean, ByteSpan(&byte, 1));
}

void DerWriter::PutBitString(ByteSpan bytes) {
    // The extra content byte counts the unused bits in the last byte, and it is always zero here.
    PutHeader(kBitString, bytes.size() + 1);
    const uint8_t unused = 0;
    Append(&unused, 1);
    Append(bytes.data(), bytes.size());
}

void DerWriter::PutNamedBits(uint16_t bits) {
    // Named bit n is bit (7 - n % 8) of byte n / 8.
    uint8_t bytes[2] = {};
    int highest = -1;
    for (int n = 0; n < 16; ++n) {
        if ((bits >> n) & 1U) {
            bytes[n / 8] = static_cast<uint8_t>(bytes[n / 8] | (0x80U >> (n % 8)));
            highest = n;
        }
    }
    // With no bits set, the result is an empty BIT STRING holding only the unused-bit count: 03 01
    // 00.
    if (highest < 0) {
        const uint8_t empty = 0;
        PutHeader(kBitString, 1);
        Append(&empty, 1);
        return;
    }
    // For example, bits 0x0005 sets named bits 0 and 2. Byte 0 becomes 0xA0, highest is 2, used is
    // 1 and unused is 5, giving 03 02 05 A0.
    const size_t used = static_cast<size_t>(highest / 8 + 1);
    const uint8_t unused = static_cast<uint8_t>(7 - highest % 8);
    PutHeader(kBitString, used + 1);
    Append(&unused, 1);
    Append(bytes, used);
}

void DerWriter::PutRaw(ByteSpan encoded) {
    Append(encoded.data(), encoded.size());
}

// Fails if any earlier call failed or an element is still open. Only on success is written set.
CHIP_ERROR DerWriter::Finish(size_t& written) const {
    ReturnErrorOnFailure(mError);
    VerifyOrReturnError(mDepth == 0, CHIP_ERROR_INCORRECT_STATE);
    written = mLength;
    return CHIP_NO_ERROR;
}

// Checks in order that input remains, that a tag and a length byte exist, and that the tag fits
// one byte. A long-form length may use only one or two bytes, so lengths stay under 65536.
CHIP_ERROR DerReader::Next(DerElement& out) {
    const size_t remaining = mData.size() - mOffset;
    VerifyOrReturnError(remaining > 0, CHIP_ERROR_END_OF_INPUT);
    VerifyOrReturnError(remaining >= 2, CHIP_ERROR_INVALID_ARGUMENT);
    const uint8_t* p = mData.data() + mOffset;
    const uint8_t tag = p[0];
    // Five low bits all set mark a multi-byte tag, which is refused.
    VerifyOrReturnError((tag & 0x1F) != 0x1F, CHIP_ERROR_INVALID_ARGUMENT);
    size_t header = 2;
    size_t length = p[1];
    if (length & 0x80) {
        const size_t count = length & 0x7F;
        VerifyOrReturnError(count >= 1 && count <= 2, CHIP_ERROR_INVALID_ARGUMENT);
        VerifyOrReturnError(remaining >= 2 + count, CHIP_ERROR_INVALID_ARGUMENT);
        length = 0;
        for (size_t i = 0; i < count; ++i) {
            length = (length << 8) | p[2 + i];
        }
        // Minimal length encoding only.
        VerifyOrReturnError(length >= 0x80 && (count == 1 || length > 0xFF),
                            CHIP_ERROR_INVALID_ARGUMENT);
        header += count;
    }
    // The length is compared against remaining minus header, so a large length cannot overflow a
    // sum. Earlier checks make remaining at least header.
    VerifyOrReturnError(length <= remaining - header, CHIP_ERROR_INVALID_ARGUMENT);
    out.tag = tag;
    out.value = mData.subspan(mOffset + header, length);
    out.encoded = mData.subspan(mOffset, header + length);
    // The offset moves only on success, so a failed read leaves both the reader and out unchanged.
    mOffset += header + length;
    return CHIP_NO_ERROR;
}

CHIP_ERROR DerReader::Expect(uint8_t tag, DerElement& out) {
    ReturnErrorOnFailure(Next(out));
    VerifyOrReturnError(out.tag == tag, CHIP_ERROR_INVALID_ARGUMENT);
    return CHIP_NO_ERROR;
}

// Rejects negative values and leading zeros that are not minimal. For example, 00 80 gives
// magnitude 80; 00 7F is rejected; 80 is rejected as negative; a lone 00 is kept as it is.
CHIP_ERROR ParseUnsignedInteger(ByteSpan integerValue, ByteSpan& magnitude) {
    VerifyOrReturnError(!integerValue.empty(), CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError((integerValue[0] & 0x80) == 0, CHIP_ERROR_INVALID_ARGUMENT);
    if (integerValue.size() > 1 && integerValue[0] == 0) {
        // DER: a leading zero only in front of a set top bit.
        VerifyOrReturnError((integerValue[1] & 0x80) != 0, CHIP_ERROR_INVALID_ARGUMENT);
        integerValue = integerValue.subspan(1);
    }
    magnitude = integerValue;
    return CHIP_NO_ERROR;
}

}  // namespace chip::ASN1
