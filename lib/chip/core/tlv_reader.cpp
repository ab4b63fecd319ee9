/*
 * Decodes Matter TLV from a caller-owned buffer one element at a time. Next parses the header at
 * offset_ through ReadHeader, checks the tag against the enclosing container, records the
 * element's value or string bounds, and moves offset_ past it; the typed Get functions then read
 * that recorded element. EnterContainer descends into a container that Next has just returned.
 * ExitContainer consumes whatever is left up to the matching end marker, and a container that is
 * never entered is skipped by the next Next or Skip.
 */
#include "chip/core/tlv_reader.h"

#include <cstring>
#include <limits>

#include "chip/core/little_endian.h"

namespace chip::TLV {
namespace {

namespace LE = Encoding::LittleEndian;

// Tag bytes for each tag-control form. The index is tag_control >> 5, which is at most 7 for a
// byte, so it stays inside these eight entries.
constexpr size_t kTagSizes[8] = {0, 1, 2, 4, 2, 4, 6, 8};

// Bytes of the value field (or of the length field for strings).
size_t ValueFieldSize(uint8_t element) {
    switch (element) {
        case ElementType::kInt8:
        case ElementType::kUInt8:
            return 1;
        case ElementType::kInt16:
        case ElementType::kUInt16:
            return 2;
        case ElementType::kInt32:
        case ElementType::kUInt32:
        case ElementType::kFloat32:
            return 4;
        case ElementType::kInt64:
        case ElementType::kUInt64:
        case ElementType::kFloat64:
            return 8;
        default:
            break;
    }
    // The low two bits of a string element select the width of its length field as 1 << bits, so
    // bits 0, 1, 2 and 3 give 1, 2, 4 and 8 bytes.
    if ((element >= ElementType::kUTF8String1 && element <= ElementType::kUTF8String1 + 3) ||
        (element >= ElementType::kByteString1 && element <= ElementType::kByteString1 + 3)) {
        return size_t{1} << (element & 0x03);
    }
    return 0;
}

bool IsString(uint8_t element) {
    return element >= ElementType::kUTF8String1 && element <= ElementType::kByteString1 + 3;
}

uint64_t ReadLittleEndian(const uint8_t* p, size_t size) {
    switch (size) {
        case 1:
            return p[0];
        case 2:
            return LE::Get<uint16_t>(p);
        case 4:
            return LE::Get<uint32_t>(p);
        case 8:
            return LE::Get<uint64_t>(p);
        default:
            return 0;
    }
}

// Each test relies on the ElementType order: signed integers, unsigned integers, booleans, floats,
// UTF-8 strings, byte strings, then null and the container codes, which are returned as their own
// TLVType value.
TLVType TypeOf(uint8_t element) {
    if (element <= ElementType::kInt64)
        return kTLVType_SignedInteger;
    if (element <= ElementType::kUInt64)
        return kTLVType_UnsignedInteger;
    if (element <= ElementType::kBooleanTrue)
        return kTLVType_Boolean;
    if (element <= ElementType::kFloat64)
        return kTLVType_FloatingPointNumber;
    if (element < ElementType::kByteString1)
        return kTLVType_UTF8String;
    if (element < ElementType::kNull)
        return kTLVType_ByteString;
    return static_cast<TLVType>(element);
}

// Range-checks a sign-extended value before narrowing. An Int16 element holding 300 read into
// int8_t fails with CHIP_ERROR_INVALID_INTEGER_VALUE and leaves out untouched.
template <typename T>
CHIP_ERROR Narrow(int64_t wide, T& out) {
    VerifyOrReturnError(
        wide >= std::numeric_limits<T>::min() && wide <= std::numeric_limits<T>::max(),
        CHIP_ERROR_INVALID_INTEGER_VALUE);
    out = static_cast<T>(wide);
    return CHIP_NO_ERROR;
}

template <typename T>
CHIP_ERROR NarrowUnsigned(uint64_t wide, T& out) {
    VerifyOrReturnError(wide <= std::numeric_limits<T>::max(), CHIP_ERROR_INVALID_INTEGER_VALUE);
    out = static_cast<T>(wide);
    return CHIP_NO_ERROR;
}

}  // namespace

void TLVReader::Init(const uint8_t* data, size_t length) {
    // The reset clears position, depth and element state; only ImplicitProfileId survives, so it
    // may be set before or after Init. A null buffer is treated as empty whatever length is
    // passed.
    const uint32_t implicit_profile = ImplicitProfileId;
    *this = TLVReader();
    ImplicitProfileId = implicit_profile;
    data_ = data;
    length_ = data == nullptr ? 0 : length;
}

// Forgets the current element only; position, depth, container type and the end-of-container flag
// are kept.
void TLVReader::ClearElement() {
    has_element_ = false;
    unentered_container_ = false;
    element_ = 0;
    tag_ = AnonymousTag();
    value_ = 0;
    data_offset_ = 0;
    data_length_ = 0;
}

// Parses the control byte and tag at offset without moving offset_. On success out.size counts the
// control, tag and value-field bytes, and out.data_length the string bytes that follow them.
CHIP_ERROR TLVReader::ReadHeader(size_t offset, Header& out) const {
    VerifyOrReturnError(offset < length_, CHIP_ERROR_TLV_UNDERRUN);
    const uint8_t control = data_[offset];
    const uint8_t element = control & ElementType::kMask;
    VerifyOrReturnError(element <= ElementType::kEndOfContainer, CHIP_ERROR_INVALID_TLV_ELEMENT);
    const uint8_t tag_control = control & TagControl::kMask;
    if (element == ElementType::kEndOfContainer) {
        VerifyOrReturnError(tag_control == TagControl::kAnonymous, CHIP_ERROR_INVALID_TLV_TAG);
    }
    const size_t tag_size = kTagSizes[tag_control >> 5];
    const size_t field_size = ValueFieldSize(element);
    // offset < length_ was checked above, so this cannot wrap. The check below makes sure the
    // whole tag and value field lie inside the buffer before any of it is read.
    const size_t available = length_ - offset - 1;
    VerifyOrReturnError(available >= tag_size + field_size, CHIP_ERROR_TLV_UNDERRUN);

    const uint8_t* p = data_ + offset + 1;
    switch (tag_control) {
        case TagControl::kAnonymous:
            out.tag = AnonymousTag();
            break;
        case TagControl::kContextSpecific:
            out.tag = ContextTag(p[0]);
            break;
        case TagControl::kCommonProfile2Bytes:
            out.tag = CommonTag(LE::Get<uint16_t>(p));
            break;
        case TagControl::kCommonProfile4Bytes:
            out.tag = CommonTag(LE::Get<uint32_t>(p));
            break;
        case TagControl::kImplicitProfile2Bytes:
        case TagControl::kImplicitProfile4Bytes:
            VerifyOrReturnError(ImplicitProfileId != kProfileIdNotSpecified,
                                CHIP_ERROR_UNKNOWN_IMPLICIT_TLV_TAG);
            out.tag = ProfileTag(ImplicitProfileId,
                                 tag_size == 2 ? LE::Get<uint16_t>(p) : LE::Get<uint32_t>(p));
            break;
        case TagControl::kFullyQualified6Bytes:
        case TagControl::kFullyQualified8Bytes:
            // Two 16-bit fields, then a 16-bit tag number in the 6-byte form or a 32-bit one in
            // the 8-byte form.
            out.tag =
                ProfileTag(LE::Get<uint16_t>(p), LE::Get<uint16_t>(p + 2),
                           tag_size == 6 ? LE::Get<uint16_t>(p + 4) : LE::Get<uint32_t>(p + 4));
            break;
        default:
            return CHIP_ERROR_INVALID_TLV_TAG;
    }
    out.control = control;
    // For numbers this is the raw field, for strings the declared length, and 0 for elements that
    // have no field.
    out.value = ReadLittleEndian(p + tag_size, field_size);
    out.size = 1 + tag_size + field_size;
    out.data_length = 0;
    // The declared length must fit in the bytes left after the header. With 10 bytes at offset 0,
    // a one-byte tag and a one-byte length field, available is 9, so lengths up to 7 pass.
    if (IsString(element)) {
        VerifyOrReturnError(out.value <= available - tag_size - field_size,
                            CHIP_ERROR_TLV_UNDERRUN);
        out.data_length = static_cast<size_t>(out.value);
    }
    return CHIP_NO_ERROR;
}

// Arrays take only anonymous elements and structures only tagged ones; other containers and the
// top level accept either.
CHIP_ERROR TLVReader::CheckTagAllowed(const Tag& tag) const {
    switch (container_type_) {
        case kTLVType_Array:
            VerifyOrReturnError(tag.IsAnonymous(), CHIP_ERROR_INVALID_TLV_TAG);
            break;
        case kTLVType_Structure:
            VerifyOrReturnError(!tag.IsAnonymous(), CHIP_ERROR_INVALID_TLV_TAG);
            break;
        default:
            break;
    }
    return CHIP_NO_ERROR;
}

// Called with offset_ just past a container's header, so level starts at 1. Nested containers
// raise it and end markers lower it, and the loop stops after consuming the matching end marker;
// tags inside are not checked.
CHIP_ERROR TLVReader::SkipContainerContents() {
    unsigned level = 1;
    while (level > 0) {
        Header header;
        ReturnErrorOnFailure(ReadHeader(offset_, header));
        const uint8_t element = header.control & ElementType::kMask;
        if (element == ElementType::kEndOfContainer) {
            --level;
        } else if (TLVTypeIsContainer(static_cast<TLVType>(element))) {
            // depth_ + level is the nesting this container would reach, so skipping obeys the same
            // kMaxContainerDepth bound as entering.
            VerifyOrReturnError(depth_ + level < kMaxContainerDepth,
                                CHIP_ERROR_INVALID_TLV_ELEMENT);
            ++level;
        }
        offset_ += header.size + header.data_length;
    }
    return CHIP_NO_ERROR;
}

// Returns CHIP_ERROR_END_OF_TLV at a container's end marker or at the end of a top-level buffer.
CHIP_ERROR TLVReader::Next() {
    VerifyOrReturnError(data_ != nullptr || length_ == 0, CHIP_ERROR_INCORRECT_STATE);
    if (at_end_of_container_) {
        return CHIP_ERROR_END_OF_TLV;
    }
    // A container returned by the previous call but never entered is skipped whole, so Next moves
    // on to its sibling; if the skip fails, the element is cleared and the error returned.
    if (unentered_container_) {
        unentered_container_ = false;
        const CHIP_ERROR err = SkipContainerContents();
        if (err != CHIP_NO_ERROR) {
            ClearElement();
            return err;
        }
    }
    ClearElement();
    // Reaching the buffer's end inside a container means its end marker is missing, hence the
    // underrun error.
    if (offset_ == length_) {
        return container_type_ == kTLVType_NotSpecified ? CHIP_ERROR_END_OF_TLV
                                                        : CHIP_ERROR_TLV_UNDERRUN;
    }
    Header header;
    ReturnErrorOnFailure(ReadHeader(offset_, header));
    const uint8_t element = header.control & ElementType::kMask;
    // offset_ stays on the end marker, and at_end_of_container_ makes every later call return
    // END_OF_TLV again until ExitContainer steps over the byte.
    if (element == ElementType::kEndOfContainer) {
        VerifyOrReturnError(container_type_ != kTLVType_NotSpecified,
                            CHIP_ERROR_INVALID_TLV_ELEMENT);
        at_end_of_container_ = true;
        return CHIP_ERROR_END_OF_TLV;
    }
    ReturnErrorOnFailure(CheckTagAllowed(header.tag));
    // Containers have no value field, so offset_ moves only past their header, and the contents
    // are read after EnterContainer.
    if (TLVTypeIsContainer(static_cast<TLVType>(element))) {
        VerifyOrReturnError(depth_ < kMaxContainerDepth, CHIP_ERROR_INVALID_TLV_ELEMENT);
        unentered_container_ = true;
    }
    has_element_ = true;
    element_ = element;
    tag_ = header.tag;
    value_ = header.value;
    data_offset_ = offset_ + header.size;
    data_length_ = header.data_length;
    offset_ += header.size + header.data_length;
    return CHIP_NO_ERROR;
}

// On a tag mismatch the element has still been consumed, and the reader stays on it.
CHIP_ERROR TLVReader::Next(Tag expected_tag) {
    ReturnErrorOnFailure(Next());
    VerifyOrReturnError(tag_ == expected_tag, CHIP_ERROR_UNEXPECTED_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Next(TLVType expected_type, Tag expected_tag) {
    ReturnErrorOnFailure(Next(expected_tag));
    VerifyOrReturnError(GetType() == expected_type, CHIP_ERROR_WRONG_TLV_TYPE);
    return CHIP_NO_ERROR;
}

TLVType TLVReader::GetType() const {
    return has_element_ ? TypeOf(element_) : kTLVType_NotSpecified;
}

uint32_t TLVReader::GetLength() const {
    return has_element_ && IsString(element_) ? static_cast<uint32_t>(data_length_) : 0;
}

CHIP_ERROR TLVReader::Get(bool& value) const {
    VerifyOrReturnError(GetType() == kTLVType_Boolean, CHIP_ERROR_WRONG_TLV_TYPE);
    value = element_ == ElementType::kBooleanTrue;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::GetSigned(int64_t& value) const {
    VerifyOrReturnError(GetType() == kTLVType_SignedInteger, CHIP_ERROR_WRONG_TLV_TYPE);
    // value_ holds the field's bytes zero-extended; casting to the element's width first restores
    // the sign, so an Int8 byte 0xFF becomes -1 rather than 255.
    switch (element_) {
        case ElementType::kInt8:
            value = static_cast<int8_t>(value_);
            break;
        case ElementType::kInt16:
            value = static_cast<int16_t>(value_);
            break;
        case ElementType::kInt32:
            value = static_cast<int32_t>(value_);
            break;
        default:
            value = static_cast<int64_t>(value_);
            break;
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::GetUnsigned(uint64_t& value) const {
    VerifyOrReturnError(GetType() == kTLVType_UnsignedInteger, CHIP_ERROR_WRONG_TLV_TYPE);
    value = value_;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(int8_t& value) const {
    int64_t wide = 0;
    ReturnErrorOnFailure(GetSigned(wide));
    return Narrow(wide, value);
}
CHIP_ERROR TLVReader::Get(int16_t& value) const {
    int64_t wide = 0;
    ReturnErrorOnFailure(GetSigned(wide));
    return Narrow(wide, value);
}
CHIP_ERROR TLVReader::Get(int32_t& value) const {
    int64_t wide = 0;
    ReturnErrorOnFailure(GetSigned(wide));
    return Narrow(wide, value);
}
CHIP_ERROR TLVReader::Get(int64_t& value) const {
    return GetSigned(value);
}
CHIP_ERROR TLVReader::Get(uint8_t& value) const {
    uint64_t wide = 0;
    ReturnErrorOnFailure(GetUnsigned(wide));
    return NarrowUnsigned(wide, value);
}
CHIP_ERROR TLVReader::Get(uint16_t& value) const {
    uint64_t wide = 0;
    ReturnErrorOnFailure(GetUnsigned(wide));
    return NarrowUnsigned(wide, value);
}
CHIP_ERROR TLVReader::Get(uint32_t& value) const {
    uint64_t wide = 0;
    ReturnErrorOnFailure(GetUnsigned(wide));
    return NarrowUnsigned(wide, value);
}
CHIP_ERROR TLVReader::Get(uint64_t& value) const {
    return GetUnsigned(value);
}

CHIP_ERROR TLVReader::Get(float& value) const {
    VerifyOrReturnError(has_element_ && element_ == ElementType::kFloat32,
                        CHIP_ERROR_WRONG_TLV_TYPE);
    const uint32_t bits = static_cast<uint32_t>(value_);
    std::memcpy(&value, &bits, sizeof(value));
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(double& value) const {
    VerifyOrReturnError(GetType() == kTLVType_FloatingPointNumber, CHIP_ERROR_WRONG_TLV_TYPE);
    if (element_ == ElementType::kFloat32) {
        float narrow = 0;
        ReturnErrorOnFailure(Get(narrow));
        value = narrow;
        return CHIP_NO_ERROR;
    }
    std::memcpy(&value, &value_, sizeof(value));
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::GetStringData(bool utf8, ByteSpan& out) const {
    VerifyOrReturnError(GetType() == (utf8 ? kTLVType_UTF8String : kTLVType_ByteString),
                        CHIP_ERROR_WRONG_TLV_TYPE);
    // The span points into the reader's input buffer and stays valid only as long as that buffer
    // does.
    out = ByteSpan(data_ + data_offset_, data_length_);
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(ByteSpan& value) const {
    return GetStringData(false, value);
}

CHIP_ERROR TLVReader::Get(CharSpan& value) const {
    ByteSpan bytes;
    ReturnErrorOnFailure(GetStringData(true, bytes));
    value = CharSpan(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::GetBytes(uint8_t* buffer, size_t size) const {
    const TLVType type = GetType();
    VerifyOrReturnError(type == kTLVType_ByteString || type == kTLVType_UTF8String,
                        CHIP_ERROR_WRONG_TLV_TYPE);
    // A null buffer is allowed only for an empty string. No terminator is written, so size only
    // needs to equal the length.
    VerifyOrReturnError(buffer != nullptr || data_length_ == 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(data_length_ <= size, CHIP_ERROR_BUFFER_TOO_SMALL);
    if (data_length_ > 0) {
        std::memcpy(buffer, data_ + data_offset_, data_length_);
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::GetString(char* buffer, size_t size) const {
    VerifyOrReturnError(GetType() == kTLVType_UTF8String, CHIP_ERROR_WRONG_TLV_TYPE);
    // Needs one byte more than the length for the terminator: a 5-byte string needs size 6.
    VerifyOrReturnError(buffer != nullptr && data_length_ < size, CHIP_ERROR_BUFFER_TOO_SMALL);
    std::memcpy(buffer, data_ + data_offset_, data_length_);
    buffer[data_length_] = '\0';
    return CHIP_NO_ERROR;
}

// Only valid right after Next has returned a container and before another Next or Skip. The caller
// keeps outer_type and passes it back to ExitContainer.
CHIP_ERROR TLVReader::EnterContainer(TLVType& outer_type) {
    VerifyOrReturnError(unentered_container_, CHIP_ERROR_INCORRECT_STATE);
    outer_type = container_type_;
    container_type_ = static_cast<TLVType>(element_);
    ++depth_;
    ClearElement();
    at_end_of_container_ = false;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::ExitContainer(TLVType outer_type) {
    VerifyOrReturnError(depth_ > 0, CHIP_ERROR_INCORRECT_STATE);
    CHIP_ERROR err = CHIP_NO_ERROR;
    // Reads and drops the remaining elements, skipping unentered nested containers. Any error
    // other than reaching the end marker is returned, with the reader left where it failed.
    while ((err = Next()) == CHIP_NO_ERROR) {
    }
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV && at_end_of_container_, err);
    offset_ += 1;  // the end-of-container byte
    at_end_of_container_ = false;
    container_type_ = outer_type;
    --depth_;
    ClearElement();
    return CHIP_NO_ERROR;
}

// For a container that was not entered, consumes its contents through the end marker. For any
// other element Next has already moved past it, so only the current element is cleared.
CHIP_ERROR TLVReader::Skip() {
    VerifyOrReturnError(has_element_, CHIP_ERROR_INCORRECT_STATE);
    if (unentered_container_) {
        unentered_container_ = false;
        ReturnErrorOnFailure(SkipContainerContents());
    }
    ClearElement();
    return CHIP_NO_ERROR;
}

// Consumes one element: an extra element is reported as CHIP_ERROR_UNEXPECTED_TLV_ELEMENT and
// cannot be read back. It also succeeds at the end of a top-level buffer.
CHIP_ERROR TLVReader::VerifyEndOfContainer() {
    const CHIP_ERROR err = Next();
    if (err == CHIP_ERROR_END_OF_TLV) {
        return CHIP_NO_ERROR;
    }
    return err == CHIP_NO_ERROR ? CHIP_ERROR_UNEXPECTED_TLV_ELEMENT : err;
}

}  // namespace chip::TLV
