// Reads Matter TLV from a buffer, one element at a time, never past the buffer's end.
//
//     TLVReader reader;
//     reader.Init(data);
//     ReturnErrorOnFailure(reader.Next(kTLVType_Structure, AnonymousTag()));
//     TLVType outer;
//     ReturnErrorOnFailure(reader.EnterContainer(outer));
//     while ((err = reader.Next()) == CHIP_NO_ERROR) { ... reader.GetTag(), reader.Get(x) ... }
//     VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
//     ReturnErrorOnFailure(reader.ExitContainer(outer));
//
// Next() returns CHIP_ERROR_END_OF_TLV at the end of the current container (or of the buffer at
// the top level), CHIP_ERROR_TLV_UNDERRUN when an element or a container is cut off, and
// CHIP_ERROR_INVALID_TLV_ELEMENT / CHIP_ERROR_INVALID_TLV_TAG for malformed input (reserved
// types, tags that the enclosing container does not allow, nesting deeper than
// kMaxContainerDepth). Containers that are not entered are skipped by the next Next().
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/core/chip_error.h"
#include "chip/core/tlv_types.h"
#include "chip/core/types.h"

namespace chip::TLV {

class TLVReader {
public:
    // Resolves implicit-profile tags; until set they are CHIP_ERROR_UNKNOWN_IMPLICIT_TLV_TAG.
    uint32_t ImplicitProfileId = kProfileIdNotSpecified;

    void Init(const uint8_t* data, size_t length);
    void Init(ByteSpan data) { Init(data.data(), data.size()); }

    CHIP_ERROR Next();
    // Next, then CHIP_ERROR_UNEXPECTED_TLV_ELEMENT if the tag differs.
    CHIP_ERROR Next(Tag expected_tag);
    // Next, then also CHIP_ERROR_WRONG_TLV_TYPE if the type differs.
    CHIP_ERROR Next(TLVType expected_type, Tag expected_tag);

    // Type and tag of the current element (kTLVType_NotSpecified when there is none).
    TLVType GetType() const;
    Tag GetTag() const { return tag_; }
    // Length of a string's data; 0 for other elements.
    uint32_t GetLength() const;
    TLVType GetContainerType() const { return container_type_; }

    CHIP_ERROR Get(bool& value) const;
    CHIP_ERROR Get(int8_t& value) const;
    CHIP_ERROR Get(int16_t& value) const;
    CHIP_ERROR Get(int32_t& value) const;
    CHIP_ERROR Get(int64_t& value) const;
    CHIP_ERROR Get(uint8_t& value) const;
    CHIP_ERROR Get(uint16_t& value) const;
    CHIP_ERROR Get(uint32_t& value) const;
    CHIP_ERROR Get(uint64_t& value) const;
    CHIP_ERROR Get(float& value) const;
    // Doubles and floats both read into a double.
    CHIP_ERROR Get(double& value) const;
    // Views into the buffer (octet string / UTF-8 string respectively).
    CHIP_ERROR Get(ByteSpan& value) const;
    CHIP_ERROR Get(CharSpan& value) const;
    // Copies an octet or UTF-8 string; GetString adds a terminating NUL.
    CHIP_ERROR GetBytes(uint8_t* buffer, size_t size) const;
    CHIP_ERROR GetString(char* buffer, size_t size) const;

    CHIP_ERROR EnterContainer(TLVType& outer_type);
    // Skips whatever is left of the container and returns to its parent.
    CHIP_ERROR ExitContainer(TLVType outer_type);
    // Skips the current element (a container with its contents).
    CHIP_ERROR Skip();
    // CHIP_NO_ERROR when the current container has no further element.
    CHIP_ERROR VerifyEndOfContainer();

    size_t GetLengthRead() const { return offset_; }
    size_t GetRemainingLength() const { return length_ - offset_; }

private:
    struct Header {
        uint8_t control = 0;
        Tag tag;
        uint64_t value = 0;      // integer/float bits, or a string's length
        size_t size = 0;         // bytes of control, tag and value/length field
        size_t data_length = 0;  // string data following the header
    };

    CHIP_ERROR ReadHeader(size_t offset, Header& out) const;
    CHIP_ERROR CheckTagAllowed(const Tag& tag) const;
    // Moves offset_ past the contents of a container whose header has been read.
    CHIP_ERROR SkipContainerContents();
    CHIP_ERROR GetSigned(int64_t& value) const;
    CHIP_ERROR GetUnsigned(uint64_t& value) const;
    CHIP_ERROR GetStringData(bool utf8, ByteSpan& out) const;
    void ClearElement();

    const uint8_t* data_ = nullptr;
    size_t length_ = 0;
    size_t offset_ = 0;
    TLVType container_type_ = kTLVType_NotSpecified;
    unsigned depth_ = 0;

    bool has_element_ = false;
    bool at_end_of_container_ = false;
    bool unentered_container_ = false;
    uint8_t element_ = 0;
    Tag tag_;
    uint64_t value_ = 0;
    size_t data_offset_ = 0;
    size_t data_length_ = 0;
};

}  // namespace chip::TLV
