/*
 * Serializes TLV elements into a caller-supplied buffer. Every Put funnels into WriteElement,
 * which picks the tag form, builds the header on the stack and appends the header and any string
 * data only when both fit. StartContainer and EndContainer track the current container type and
 * depth, and each open container holds back one byte of capacity for its end marker. The
 * outer_type that StartContainer hands out must be passed back to the matching EndContainer.
 * CopyElement re-encodes a reader's current element, recursing through nested containers.
 */
#include "chip/core/tlv_writer.h"

#include <cstring>

#include "chip/core/little_endian.h"

namespace chip::TLV {
namespace {

// Gives the offset added to a base element type: 1, 2, 4 and 8 bytes map to 0..3, so a 4-byte
// unsigned value becomes kUInt8 + 2, which is kUInt32.
size_t FieldSizeCode(size_t size) {
    switch (size) {
        case 1:
            return 0;
        case 2:
            return 1;
        case 4:
            return 2;
        default:
            return 3;
    }
}

// Smallest of 1, 2, 4 or 8 bytes; for example 300 needs 2. Also sizes the length field of strings.
size_t UnsignedSize(uint64_t value) {
    if (value <= UINT8_MAX)
        return 1;
    if (value <= UINT16_MAX)
        return 2;
    if (value <= UINT32_MAX)
        return 4;
    return 8;
}

// For example, -129 is below INT8_MIN, so it takes 2 bytes, while -128 and 127 take 1.
size_t SignedSize(int64_t value) {
    if (value >= INT8_MIN && value <= INT8_MAX)
        return 1;
    if (value >= INT16_MIN && value <= INT16_MAX)
        return 2;
    if (value >= INT32_MIN && value <= INT32_MAX)
        return 4;
    return 8;
}

}  // namespace

// Resets every field but keeps an ImplicitProfileId that was set before Init. A null buffer gets
// capacity 0, so later writes fail.
void TLVWriter::Init(uint8_t* buffer, size_t size) {
    const uint32_t implicit_profile = ImplicitProfileId;
    *this = TLVWriter();
    ImplicitProfileId = implicit_profile;
    buffer_ = buffer;
    capacity_ = buffer == nullptr ? 0 : size;
}

CHIP_ERROR TLVWriter::WriteElement(Tag tag, uint8_t element, uint64_t field, size_t field_size,
                                   const uint8_t* data, size_t data_length) {
    VerifyOrReturnError(buffer_ != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // Array members must be anonymous and structure members must be tagged; lists and the top
    // level accept either.
    if (container_type_ == kTLVType_Array) {
        VerifyOrReturnError(tag.IsAnonymous(), CHIP_ERROR_INVALID_TLV_TAG);
    } else if (container_type_ == kTLVType_Structure) {
        VerifyOrReturnError(!tag.IsAnonymous(), CHIP_ERROR_INVALID_TLV_TAG);
    }
    // Worst case: 1 control byte, 8 bytes of fully qualified tag and an 8-byte value or length
    // field.
    uint8_t header[1 + 8 + 8];
    size_t size = 1;
    uint8_t control = element;
    if (tag.IsContext()) {
        control |= TagControl::kContextSpecific;
        header[size++] = static_cast<uint8_t>(tag.Number());
    } else if (tag.IsProfile()) {
        // Tag numbers up to 65535 use the 2-byte tag field; larger numbers use 4 bytes.
        const bool small = tag.Number() <= UINT16_MAX;
        // Profile 0 is tested first, so it always uses the common form, even when
        // ImplicitProfileId is 0.
        if (tag.ProfileId() == 0) {
            control |= small ? TagControl::kCommonProfile2Bytes : TagControl::kCommonProfile4Bytes;
        } else if (tag.ProfileId() == ImplicitProfileId) {
            control |=
                small ? TagControl::kImplicitProfile2Bytes : TagControl::kImplicitProfile4Bytes;
        } else {
            control |=
                small ? TagControl::kFullyQualified6Bytes : TagControl::kFullyQualified8Bytes;
            // Vendor id (high half of the profile id) comes first, then the profile number, before
            // the tag number.
            Encoding::LittleEndian::Put<uint16_t>(header + size,
                                                  static_cast<uint16_t>(tag.ProfileId() >> 16));
            Encoding::LittleEndian::Put<uint16_t>(header + size + 2,
                                                  static_cast<uint16_t>(tag.ProfileId()));
            size += 4;
        }
        if (small) {
            Encoding::LittleEndian::Put<uint16_t>(header + size,
                                                  static_cast<uint16_t>(tag.Number()));
            size += 2;
        } else {
            Encoding::LittleEndian::Put<uint32_t>(header + size, tag.Number());
            size += 4;
        }
    }
    // Set last because the tag form is only known after the branches above.
    header[0] = control;
    // Emits the value or length field low byte first; field_size is 0 for booleans, null and
    // containers.
    for (size_t i = 0; i < field_size; ++i) {
        header[size++] = static_cast<uint8_t>(field >> (8 * i));
    }
    // Uses subtractions rather than sums so the check cannot overflow. Nothing is copied unless
    // the header and the data both fit.
    VerifyOrReturnError(capacity_ - length_ >= size && capacity_ - length_ - size >= data_length,
                        CHIP_ERROR_BUFFER_TOO_SMALL);
    std::memcpy(buffer_ + length_, header, size);
    length_ += size;
    if (data_length > 0) {
        std::memcpy(buffer_ + length_, data, data_length);
        length_ += data_length;
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::PutSigned(Tag tag, int64_t value) {
    // For example, -1 gives size 1, so the element is kInt8 with the single byte 0xFF, the low
    // byte of its two's complement.
    const size_t size = SignedSize(value);
    return WriteElement(tag, static_cast<uint8_t>(ElementType::kInt8 + FieldSizeCode(size)),
                        static_cast<uint64_t>(value), size, nullptr, 0);
}

CHIP_ERROR TLVWriter::PutUnsigned(Tag tag, uint64_t value) {
    const size_t size = UnsignedSize(value);
    return WriteElement(tag, static_cast<uint8_t>(ElementType::kUInt8 + FieldSizeCode(size)), value,
                        size, nullptr, 0);
}

CHIP_ERROR TLVWriter::Put(Tag tag, float value) {
    uint32_t bits = 0;
    // Copies the raw IEEE bits into an integer so WriteElement can emit them as a 4-byte
    // little-endian field.
    std::memcpy(&bits, &value, sizeof(bits));
    return WriteElement(tag, ElementType::kFloat32, bits, 4, nullptr, 0);
}

CHIP_ERROR TLVWriter::Put(Tag tag, double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return WriteElement(tag, ElementType::kFloat64, bits, 8, nullptr, 0);
}

CHIP_ERROR TLVWriter::PutBoolean(Tag tag, bool value) {
    return WriteElement(tag, value ? ElementType::kBooleanTrue : ElementType::kBooleanFalse, 0, 0,
                        nullptr, 0);
}

CHIP_ERROR TLVWriter::PutNull(Tag tag) {
    return WriteElement(tag, ElementType::kNull, 0, 0, nullptr, 0);
}

CHIP_ERROR TLVWriter::PutBytes(Tag tag, const uint8_t* data, size_t length) {
    // A null pointer is accepted only for an empty string.
    VerifyOrReturnError(data != nullptr || length == 0, CHIP_ERROR_INVALID_ARGUMENT);
    const size_t size = UnsignedSize(length);
    return WriteElement(tag, static_cast<uint8_t>(ElementType::kByteString1 + FieldSizeCode(size)),
                        length, size, data, length);
}

CHIP_ERROR TLVWriter::PutString(Tag tag, const char* text) {
    // Relies on a NUL terminator; the NUL itself is not written.
    VerifyOrReturnError(text != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    return PutString(tag, text, std::strlen(text));
}

CHIP_ERROR TLVWriter::PutString(Tag tag, const char* text, size_t length) {
    VerifyOrReturnError(text != nullptr || length == 0, CHIP_ERROR_INVALID_ARGUMENT);
    const size_t size = UnsignedSize(length);
    return WriteElement(tag, static_cast<uint8_t>(ElementType::kUTF8String1 + FieldSizeCode(size)),
                        length, size, reinterpret_cast<const uint8_t*>(text), length);
}

CHIP_ERROR TLVWriter::StartContainer(Tag tag, TLVType type, TLVType& outer_type) {
    VerifyOrReturnError(TLVTypeIsContainer(type), CHIP_ERROR_WRONG_TLV_TYPE);
    VerifyOrReturnError(depth_ < kMaxContainerDepth, CHIP_ERROR_INVALID_ARGUMENT);
    // Ensures at least one free byte, so the decrement below cannot wrap.
    VerifyOrReturnError(capacity_ > length_, CHIP_ERROR_BUFFER_TOO_SMALL);
    // Reserve the end-of-container byte first so the element cannot take its place.
    --capacity_;
    const CHIP_ERROR err = WriteElement(tag, static_cast<uint8_t>(type), 0, 0, nullptr, 0);
    if (err != CHIP_NO_ERROR) {
        // Returns the reserved byte so a failed start leaves the writer unchanged.
        ++capacity_;
        return err;
    }
    // The caller keeps the enclosing type and hands it back to EndContainer, which restores it.
    outer_type = container_type_;
    container_type_ = type;
    ++depth_;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::EndContainer(TLVType outer_type) {
    VerifyOrReturnError(depth_ > 0, CHIP_ERROR_INCORRECT_STATE);
    // Releases the byte reserved by StartContainer, which is why the store below needs no bounds
    // check.
    ++capacity_;
    buffer_[length_++] = ElementType::kEndOfContainer;
    container_type_ = outer_type;
    --depth_;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::CopyContainerContents(TLVReader& reader) {
    CHIP_ERROR err;
    // The reader reports CHIP_ERROR_END_OF_TLV at the end of the container; that becomes success,
    // and any other error is returned.
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        ReturnErrorOnFailure(CopyElement(reader.GetTag(), reader));
    }
    return err == CHIP_ERROR_END_OF_TLV ? CHIP_NO_ERROR : err;
}

CHIP_ERROR TLVWriter::CopyElement(Tag tag, TLVReader& reader) {
    const TLVType type = reader.GetType();
    switch (type) {
        case kTLVType_SignedInteger: {
            int64_t value = 0;
            ReturnErrorOnFailure(reader.Get(value));
            return Put(tag, value);
        }
        case kTLVType_UnsignedInteger: {
            uint64_t value = 0;
            ReturnErrorOnFailure(reader.Get(value));
            return Put(tag, value);
        }
        case kTLVType_Boolean: {
            bool value = false;
            ReturnErrorOnFailure(reader.Get(value));
            return PutBoolean(tag, value);
        }
        case kTLVType_FloatingPointNumber: {
            float narrow = 0;
            // A value that Get(float) accepts is rewritten as a 4-byte float; otherwise it is read
            // and written as a double.
            if (reader.Get(narrow) == CHIP_NO_ERROR) {
                return Put(tag, narrow);
            }
            double value = 0;
            ReturnErrorOnFailure(reader.Get(value));
            return Put(tag, value);
        }
        case kTLVType_UTF8String: {
            CharSpan value;
            ReturnErrorOnFailure(reader.Get(value));
            return Put(tag, value);
        }
        case kTLVType_ByteString: {
            ByteSpan value;
            ReturnErrorOnFailure(reader.Get(value));
            return Put(tag, value);
        }
        case kTLVType_Null:
            return PutNull(tag);
        case kTLVType_Structure:
        case kTLVType_Array:
        case kTLVType_List: {
            TLVType outer_writer;
            TLVType outer_reader;
            // The writer container is opened before the reader enters, so a failure in
            // StartContainer leaves the reader positioned on the container. Nesting depth is
            // bounded by the depth check in StartContainer.
            ReturnErrorOnFailure(StartContainer(tag, type, outer_writer));
            ReturnErrorOnFailure(reader.EnterContainer(outer_reader));
            ReturnErrorOnFailure(CopyContainerContents(reader));
            ReturnErrorOnFailure(reader.ExitContainer(outer_reader));
            return EndContainer(outer_writer);
        }
        default:
            // Reached for kTLVType_NotSpecified, when the reader has no current element.
            return CHIP_ERROR_INCORRECT_STATE;
    }
}

CHIP_ERROR TLVWriter::Finalize() const {
    // Only reports the state; it neither writes nor closes anything.
    return depth_ == 0 ? CHIP_NO_ERROR : CHIP_ERROR_TLV_CONTAINER_OPEN;
}

}  // namespace chip::TLV
