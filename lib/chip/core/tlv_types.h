// Matter TLV: element types, tags and the control byte layout.
//
// Control byte: tag control in the top 3 bits, element type in the low 5. Tag forms:
// anonymous (no tag bytes), context (1 byte), common profile (2 or 4 bytes), implicit profile
// (2 or 4 bytes), fully qualified (vendor id 2 + profile 2 + tag 2 or 4). Multi-byte fields are
// little-endian.
#pragma once

#include <cstdint>

namespace chip::TLV {

enum TLVType : int8_t {
    kTLVType_NotSpecified = -1,
    kTLVType_SignedInteger = 0x00,
    kTLVType_UnsignedInteger = 0x04,
    kTLVType_Boolean = 0x08,
    kTLVType_FloatingPointNumber = 0x0A,
    kTLVType_UTF8String = 0x0C,
    kTLVType_ByteString = 0x10,
    kTLVType_Null = 0x14,
    kTLVType_Structure = 0x15,
    kTLVType_Array = 0x16,
    kTLVType_List = 0x17,
};

inline bool TLVTypeIsContainer(TLVType type) {
    return type == kTLVType_Structure || type == kTLVType_Array || type == kTLVType_List;
}

// Raw element types of the low 5 bits of the control byte.
namespace ElementType {
constexpr uint8_t kInt8 = 0x00;
constexpr uint8_t kInt16 = 0x01;
constexpr uint8_t kInt32 = 0x02;
constexpr uint8_t kInt64 = 0x03;
constexpr uint8_t kUInt8 = 0x04;
constexpr uint8_t kUInt16 = 0x05;
constexpr uint8_t kUInt32 = 0x06;
constexpr uint8_t kUInt64 = 0x07;
constexpr uint8_t kBooleanFalse = 0x08;
constexpr uint8_t kBooleanTrue = 0x09;
constexpr uint8_t kFloat32 = 0x0A;
constexpr uint8_t kFloat64 = 0x0B;
constexpr uint8_t kUTF8String1 = 0x0C;  // ..0x0F: length field of 1, 2, 4, 8 bytes
constexpr uint8_t kByteString1 = 0x10;  // ..0x13
constexpr uint8_t kNull = 0x14;
constexpr uint8_t kStructure = 0x15;
constexpr uint8_t kArray = 0x16;
constexpr uint8_t kList = 0x17;
constexpr uint8_t kEndOfContainer = 0x18;
constexpr uint8_t kMask = 0x1F;
}  // namespace ElementType

namespace TagControl {
constexpr uint8_t kAnonymous = 0x00;
constexpr uint8_t kContextSpecific = 0x20;
constexpr uint8_t kCommonProfile2Bytes = 0x40;
constexpr uint8_t kCommonProfile4Bytes = 0x60;
constexpr uint8_t kImplicitProfile2Bytes = 0x80;
constexpr uint8_t kImplicitProfile4Bytes = 0xA0;
constexpr uint8_t kFullyQualified6Bytes = 0xC0;
constexpr uint8_t kFullyQualified8Bytes = 0xE0;
constexpr uint8_t kMask = 0xE0;
}  // namespace TagControl

// A tag: anonymous, context-specific (0..255) or profile-specific (32-bit profile id made of
// vendor id << 16 | profile number, and a 32-bit tag number). The Matter common profile is
// profile id 0.
class Tag {
public:
    constexpr Tag() = default;

    constexpr bool IsAnonymous() const { return kind_ == Kind::kAnonymous; }
    constexpr bool IsContext() const { return kind_ == Kind::kContext; }
    constexpr bool IsProfile() const { return kind_ == Kind::kProfile; }
    constexpr uint32_t ProfileId() const { return profile_; }
    constexpr uint32_t Number() const { return number_; }

    constexpr bool operator==(const Tag&) const = default;

    friend constexpr Tag AnonymousTag();
    friend constexpr Tag ContextTag(uint8_t number);
    friend constexpr Tag ProfileTag(uint32_t profile_id, uint32_t number);
    friend constexpr Tag ProfileTag(uint16_t vendor_id, uint16_t profile_number, uint32_t number);

private:
    enum class Kind : uint8_t { kAnonymous, kContext, kProfile };
    constexpr Tag(Kind kind, uint32_t profile, uint32_t number)
        : kind_(kind), profile_(profile), number_(number) {}

    Kind kind_ = Kind::kAnonymous;
    uint32_t profile_ = 0;
    uint32_t number_ = 0;
};

constexpr Tag AnonymousTag() {
    return Tag();
}
constexpr Tag ContextTag(uint8_t number) {
    return Tag(Tag::Kind::kContext, 0, number);
}
constexpr Tag ProfileTag(uint32_t profile_id, uint32_t number) {
    return Tag(Tag::Kind::kProfile, profile_id, number);
}
constexpr Tag ProfileTag(uint16_t vendor_id, uint16_t profile_number, uint32_t number) {
    return Tag(Tag::Kind::kProfile, static_cast<uint32_t>(vendor_id) << 16 | profile_number,
               number);
}
constexpr Tag CommonTag(uint32_t number) {
    return ProfileTag(uint32_t{0}, number);
}

constexpr uint32_t kProfileIdNotSpecified = 0xFFFFFFFF;

// Nesting deeper than this is refused by reader and writer (real Matter data nests far less).
constexpr unsigned kMaxContainerDepth = 24;

}  // namespace chip::TLV
