#pragma once

// Building DNS messages into a caller's buffer, with name compression.
//
// Sections must be filled in order (questions, answers, authority, additional). A question or
// record that does not fit returns CHIP_ERROR_BUFFER_TOO_SMALL and leaves the message as it was
// before the call, so the caller can send what is there and carry on in a new message.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "chip/core/chip_error.h"
#include "chip/core/types.h"
#include "chip/dnssd/dns_name.h"
#include "chip/dnssd/dns_types.h"

namespace chip::Dnssd {

// What every record carries besides its name and data.
struct RecordMeta {
    Section section = Section::kAnswer;
    uint32_t ttl = 0;
    bool cacheFlush = false;
};

class MessageWriter {
public:
    // Offsets of names already written that later names may point to.
    static constexpr size_t kMaxCompressionTargets = 48;

    explicit MessageWriter(MutableByteSpan buffer);

    // Starts a new message (counts zero) with the given id and flags.
    CHIP_ERROR Reset(uint16_t id, uint16_t flags);

    CHIP_ERROR AddQuestion(const DnsName& name, RecordType type, uint16_t qclass);
    CHIP_ERROR AddPtr(const RecordMeta& meta, const DnsName& name, const DnsName& target);
    CHIP_ERROR AddSrv(const RecordMeta& meta, const DnsName& name, uint16_t priority,
                      uint16_t weight, uint16_t port, const DnsName& target);
    // `data` is already in TXT wire form (length-prefixed strings).
    CHIP_ERROR AddTxt(const RecordMeta& meta, const DnsName& name, ByteSpan data);
    CHIP_ERROR AddAaaa(const RecordMeta& meta, const DnsName& name,
                       const std::array<uint8_t, 16>& address);
    CHIP_ERROR AddA(const RecordMeta& meta, const DnsName& name,
                    const std::array<uint8_t, 4>& address);
    // The name has exactly `types` (all below 256); the next name is the name itself, as mDNS
    // uses NSEC to say which types do not exist.
    CHIP_ERROR AddNsec(const RecordMeta& meta, const DnsName& name,
                       std::span<const RecordType> types);

    size_t QuestionCount() const { return mCounts[0]; }
    // Records of the answer, authority and additional sections.
    size_t RecordCount() const { return mCounts[1] + mCounts[2] + mCounts[3]; }
    ByteSpan Message() const { return mBuffer.first(mLength); }

private:
    // Rolls back a partly written record when something did not fit.
    class Transaction;

    CHIP_ERROR BeginSection(Section section);
    CHIP_ERROR PutName(const DnsName& name);
    CHIP_ERROR Put8(uint8_t value);
    CHIP_ERROR Put16(uint16_t value);
    CHIP_ERROR Put32(uint32_t value);
    CHIP_ERROR PutBytes(ByteSpan bytes);
    // Writes the record's name, type, class and TTL, and reserves its data length; `dataStart`
    // is where the data begins.
    CHIP_ERROR BeginRecord(const RecordMeta& meta, const DnsName& name, RecordType type,
                           size_t& dataStart);
    void EndRecord(const RecordMeta& meta, size_t dataStart);
    void Set16(size_t offset, uint16_t value);
    bool FindCompressed(std::span<const uint8_t> suffix, uint16_t& offset) const;
    bool WrittenNameEquals(size_t offset, std::span<const uint8_t> suffix) const;

    MutableByteSpan mBuffer;
    size_t mLength = kHeaderSize;
    Section mSection = Section::kQuestion;
    std::array<uint16_t, 4> mCounts{};
    std::array<uint16_t, kMaxCompressionTargets> mTargets{};
    size_t mTargetCount = 0;
};

}  // namespace chip::Dnssd
