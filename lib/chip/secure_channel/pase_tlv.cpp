/*
 * Encodes and decodes the small TLV subset that PASE messages use. Writer appends control bytes,
 * one-byte context tags and little-endian values into a fixed span. Once mOverflow is set it is
 * never cleared, so Finish fails, and Finish also fails if containers are unbalanced. Reader walks
 * a byte span: ParseElement decodes one element header and value, Next steps to the next
 * context-tagged member of the current structure and skips any member container not entered, and
 * Enter and ExitStructure track depth. Decoding starts with EnterTopLevelStructure, which needs an
 * anonymous structure at offset 0, and ends with VerifyEnd.
 */
#include "chip/secure_channel/pase_tlv.h"

#include <cstring>

namespace chip::SecureChannel::PaseTlv {
namespace {

constexpr uint8_t kTagControlAnonymous = 0x00;
constexpr uint8_t kTagControlContext = 0x01;
// Unsigned integers use 0x04 to 0x07 for 1, 2, 4 and 8 bytes, and PutUnsigned adds the size code
// to this base.
constexpr uint8_t kTypeUnsigned1 = 0x04;
constexpr uint8_t kTypeFalse = 0x08;
constexpr uint8_t kTypeTrue = 0x09;
constexpr uint8_t kTypeBytes1 = 0x10;
constexpr uint8_t kTypeStructure = 0x15;
constexpr uint8_t kTypeEndOfContainer = 0x18;

// Bytes a tag takes after the control byte, by tag control.
constexpr size_t kTagSizes[8] = {0, 1, 2, 4, 2, 4, 6, 8};

}  // namespace

// ---- Writer ----

void Writer::PutControl(uint8_t control, uint8_t contextTag, bool tagged) {
    // The tag control goes in the top three bits and the type in the low five. For example, a
    // context-tagged structure is (1 << 5) | 0x15 = 0x35, followed by the tag byte.
    const uint8_t tagControl = tagged ? kTagControlContext : kTagControlAnonymous;
    // Room is needed for the control byte plus, when tagged, one tag byte.
    if (mLength + 1 + (tagged ? 1 : 0) > mOut.size()) {
        mOverflow = true;
        return;
    }
    mOut[mLength++] = static_cast<uint8_t>((tagControl << 5) | control);
    if (tagged) {
        mOut[mLength++] = contextTag;
    }
}

void Writer::PutLittleEndian(uint64_t value, size_t size) {
    // Once overflow is set, later value writes do nothing.
    if (mOverflow || mLength + size > mOut.size()) {
        mOverflow = true;
        return;
    }
    for (size_t i = 0; i < size; ++i) {
        mOut[mLength++] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void Writer::StartStructure() {
    PutControl(kTypeStructure, 0, false);
    ++mDepth;
}

void Writer::StartStructure(uint8_t contextTag) {
    PutControl(kTypeStructure, contextTag, true);
    ++mDepth;
}

void Writer::EndContainer() {
    PutControl(kTypeEndOfContainer, 0, false);
    --mDepth;
}

void Writer::PutUnsigned(uint8_t contextTag, uint64_t value) {
    uint8_t sizeCode = 0;  // 1, 2, 4 or 8 bytes: the smallest that holds the value
    // Value 300: 300 >> 8 is 1, so sizeCode becomes 1. Then 300 >> 16 is 0, so the loop stops, and
    // the value is written as type 0x05 with 2 bytes.
    while (sizeCode < 3 && (value >> (8u << sizeCode)) != 0) {
        ++sizeCode;
    }
    PutControl(static_cast<uint8_t>(kTypeUnsigned1 + sizeCode), contextTag, true);
    PutLittleEndian(value, size_t{1} << sizeCode);
}

void Writer::PutBool(uint8_t contextTag, bool value) {
    PutControl(value ? kTypeTrue : kTypeFalse, contextTag, true);
}

void Writer::PutBytes(uint8_t contextTag, ByteSpan value) {
    // Lengths up to 255 use type 0x10 with a one-byte length. Longer ones use 0x11 with a two-byte
    // length.
    const bool shortLength = value.size() <= 0xFF;
    PutControl(shortLength ? kTypeBytes1 : kTypeBytes1 + 1, contextTag, true);
    PutLittleEndian(value.size(), shortLength ? 1 : 2);
    // The data itself is checked for room only after the control byte and length are written.
    if (mOverflow || mLength + value.size() > mOut.size()) {
        mOverflow = true;
        return;
    }
    // An empty span skips memcpy, because its data pointer may be null.
    if (!value.empty()) {
        memcpy(mOut.data() + mLength, value.data(), value.size());
    }
    mLength += value.size();
}

// Overflow is reported before an open container.
CHIP_ERROR Writer::Finish(size_t& written) const {
    VerifyOrReturnError(!mOverflow, CHIP_ERROR_BUFFER_TOO_SMALL);
    VerifyOrReturnError(mDepth == 0, CHIP_ERROR_TLV_CONTAINER_OPEN);
    written = mLength;
    return CHIP_NO_ERROR;
}

// ---- Reader ----

CHIP_ERROR Reader::ReadLittleEndian(size_t size, uint64_t& value) {
    // The check is written as remaining bytes (size minus offset), so it cannot wrap, since
    // mOffset only grows after a check like this one.
    VerifyOrReturnError(mIn.size() - mOffset >= size, CHIP_ERROR_TLV_UNDERRUN);
    value = 0;
    for (size_t i = 0; i < size; ++i) {
        value |= static_cast<uint64_t>(mIn[mOffset + i]) << (8 * i);
    }
    mOffset += size;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Reader::ParseElement() {
    uint64_t control = 0;
    ReturnErrorOnFailure(ReadLittleEndian(1, control));
    // Three bits give 0 to 7, which always index inside the eight-entry kTagSizes table.
    mTagControl = static_cast<uint8_t>(control >> 5);
    const uint8_t type = static_cast<uint8_t>(control & 0x1F);
    uint64_t tag = 0;
    ReturnErrorOnFailure(ReadLittleEndian(kTagSizes[mTagControl], tag));
    // Only the low byte of the tag is kept. Next accepts only context tags, which are one byte.
    mTag = static_cast<uint8_t>(tag);
    mIsEndOfContainer = type == kTypeEndOfContainer;
    mContainerPending = false;
    mType = ElementType::kOther;
    if (mIsEndOfContainer) {
        // An end-of-container marker must be anonymous.
        VerifyOrReturnError(mTagControl == kTagControlAnonymous, CHIP_ERROR_INVALID_TLV_ELEMENT);
        return CHIP_NO_ERROR;
    }
    if (type <= 0x07) {  // signed (0x00..0x03) and unsigned (0x04..0x07) integers
        mType = type >= kTypeUnsigned1 ? ElementType::kUnsigned : ElementType::kSigned;
        // The low two bits pick the width: 0 gives 1 byte and 3 gives 8 bytes.
        return ReadLittleEndian(size_t{1} << (type & 0x03), mScalar);
    }
    if (type == kTypeFalse || type == kTypeTrue) {
        mType = ElementType::kBool;
        mScalar = type == kTypeTrue;
        return CHIP_NO_ERROR;
    }
    if (type == 0x0A || type == 0x0B) {  // floats
        // Floats are read only to skip them. mType stays kOther, so every getter rejects them.
        return ReadLittleEndian(type == 0x0A ? 4 : 8, mScalar);
    }
    if (type >= 0x0C && type <= 0x13) {  // UTF-8 and octet strings
        uint64_t length = 0;
        // The width of the length field comes from the low two bits. Types 0x0C to 0x0F are UTF-8
        // strings and 0x10 to 0x13 are octet strings.
        ReturnErrorOnFailure(ReadLittleEndian(size_t{1} << (type & 0x03), length));
        // The length is checked against the remaining bytes before subspan, so a declared length
        // past the end is an underrun.
        VerifyOrReturnError(length <= mIn.size() - mOffset, CHIP_ERROR_TLV_UNDERRUN);
        mType = type >= kTypeBytes1 ? ElementType::kBytes : ElementType::kUtf8;
        mBytes = mIn.subspan(mOffset, static_cast<size_t>(length));
        mOffset += static_cast<size_t>(length);
        return CHIP_NO_ERROR;
    }
    if (type == 0x14) {  // null
        return CHIP_NO_ERROR;
    }
    // Only 0x15 becomes kStructure. Types 0x16 and 0x17 are marked pending as kOther, so they can
    // be skipped but not entered.
    if (type >= kTypeStructure && type <= 0x17) {
        mType = type == kTypeStructure ? ElementType::kStructure : ElementType::kOther;
        mContainerPending = true;
        return CHIP_NO_ERROR;
    }
    // Type 0x18 is handled above, so this rejects types 0x19 to 0x1F.
    return CHIP_ERROR_INVALID_TLV_ELEMENT;
}

CHIP_ERROR Reader::SkipPendingContainer() {
    // Counts nesting from the pending container: each nested start adds one and each end marker
    // subtracts one. The depth limit includes the structures already entered, so with mDepth 1 and
    // one inner container, 1 + 2 must stay within kMaxDepth.
    int nested = 1;
    mContainerPending = false;
    while (nested > 0) {
        ReturnErrorOnFailure(ParseElement());
        if (mIsEndOfContainer) {
            --nested;
        } else if (mContainerPending) {
            VerifyOrReturnError(mDepth + ++nested <= kMaxDepth, CHIP_ERROR_INVALID_TLV_ELEMENT);
            mContainerPending = false;
        }
    }
    mIsEndOfContainer = false;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Reader::EnterTopLevelStructure() {
    // Only valid before anything has been read.
    VerifyOrReturnError(mOffset == 0, CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(ParseElement());
    VerifyOrReturnError(mType == ElementType::kStructure && mTagControl == kTagControlAnonymous,
                        CHIP_ERROR_WRONG_TLV_TYPE);
    return EnterStructure();
}

CHIP_ERROR Reader::Next() {
    VerifyOrReturnError(mDepth > 0, CHIP_ERROR_INCORRECT_STATE);
    // After the end marker has been seen, further calls return END_OF_TLV without reading.
    VerifyOrReturnError(!mStructureEnded, CHIP_ERROR_END_OF_TLV);
    // A member container the caller did not enter is skipped whole before the next member is
    // parsed.
    if (mContainerPending) {
        ReturnErrorOnFailure(SkipPendingContainer());
    }
    ReturnErrorOnFailure(ParseElement());
    if (mIsEndOfContainer) {
        mStructureEnded = true;
        return CHIP_ERROR_END_OF_TLV;
    }
    // Every member of a structure must carry a context tag.
    VerifyOrReturnError(mTagControl == kTagControlContext, CHIP_ERROR_INVALID_TLV_TAG);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Reader::GetUnsigned(uint64_t& value) const {
    VerifyOrReturnError(mType == ElementType::kUnsigned, CHIP_ERROR_WRONG_TLV_TYPE);
    value = mScalar;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Reader::GetBool(bool& value) const {
    VerifyOrReturnError(mType == ElementType::kBool, CHIP_ERROR_WRONG_TLV_TYPE);
    value = mScalar != 0;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Reader::GetBytes(ByteSpan& value) const {
    VerifyOrReturnError(mType == ElementType::kBytes, CHIP_ERROR_WRONG_TLV_TYPE);
    value = mBytes;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Reader::EnterStructure() {
    // Only a structure whose header was just parsed, with its contents not yet read, can be
    // entered.
    VerifyOrReturnError(mType == ElementType::kStructure && mContainerPending,
                        CHIP_ERROR_WRONG_TLV_TYPE);
    VerifyOrReturnError(mDepth < kMaxDepth, CHIP_ERROR_INVALID_TLV_ELEMENT);
    mContainerPending = false;
    mStructureEnded = false;
    ++mDepth;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Reader::ExitStructure() {
    VerifyOrReturnError(mDepth > 0, CHIP_ERROR_INCORRECT_STATE);
    // Any members the caller did not read are skipped up to the structure's end marker before the
    // depth drops.
    while (!mStructureEnded) {
        const CHIP_ERROR err = Next();
        if (err == CHIP_ERROR_END_OF_TLV) {
            break;
        }
        ReturnErrorOnFailure(err);
    }
    --mDepth;
    // The enclosing structure's end has not been seen yet.
    mStructureEnded = false;
    mContainerPending = false;
    return CHIP_NO_ERROR;
}

// Every entered structure must have been exited, and every input byte consumed, with no trailing
// data.
CHIP_ERROR Reader::VerifyEnd() const {
    VerifyOrReturnError(mDepth == 0, CHIP_ERROR_TLV_CONTAINER_OPEN);
    VerifyOrReturnError(mOffset == mIn.size(), CHIP_ERROR_INVALID_MESSAGE_LENGTH);
    return CHIP_NO_ERROR;
}

}  // namespace chip::SecureChannel::PaseTlv
