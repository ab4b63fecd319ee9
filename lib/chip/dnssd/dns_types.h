#pragma once

// DNS wire constants as mDNS and DNS-SD use them.

#include <cstddef>
#include <cstdint>

namespace chip::Dnssd {

enum class RecordType : uint16_t {
    kA = 1,
    kPtr = 12,
    kTxt = 16,
    kAaaa = 28,
    kSrv = 33,
    kNsec = 47,
    kAny = 255,
};

inline constexpr uint16_t kClassIn = 1;
inline constexpr uint16_t kClassAny = 255;
// Top bit of a question's class: the asker prefers a unicast reply (mDNS "QU").
inline constexpr uint16_t kQuestionUnicastBit = 0x8000;
// Top bit of a record's class: the record replaces cached ones of the same name and type.
inline constexpr uint16_t kCacheFlushBit = 0x8000;
inline constexpr uint16_t kClassMask = 0x7FFF;

inline constexpr uint16_t kMdnsPort = 5353;
inline constexpr size_t kHeaderSize = 12;

enum class Section : uint8_t { kQuestion, kAnswer, kAuthority, kAdditional };

struct Header {
    static constexpr uint16_t kResponseFlag = 0x8000;
    static constexpr uint16_t kOpcodeMask = 0x7800;
    static constexpr uint16_t kAuthoritativeFlag = 0x0400;
    static constexpr uint16_t kTruncatedFlag = 0x0200;

    uint16_t id = 0;
    uint16_t flags = 0;
    uint16_t questionCount = 0;
    uint16_t answerCount = 0;
    uint16_t authorityCount = 0;
    uint16_t additionalCount = 0;

    bool IsResponse() const { return (flags & kResponseFlag) != 0; }
    // Standard query (opcode 0) is the only one mDNS uses.
    bool IsStandardOpcode() const { return (flags & kOpcodeMask) == 0; }
    bool IsTruncated() const { return (flags & kTruncatedFlag) != 0; }
};

}  // namespace chip::Dnssd
