/*
 * Serializes DNS messages into a fixed caller buffer and rewrites the 12-byte header in place as
 * each question or record is committed. Every Add method opens a Transaction that snapshots the
 * written length, the compression-target count and the current section. If any Put step fails, the
 * destructor restores them, so the partial entry drops out of Message(). Names go through PutName,
 * which points to an earlier written copy of any matching suffix; FindCompressed finds these among
 * the offsets kept in mTargets. Section counts in mCounts grow only after a commit, so a rollback
 * never has to undo them.
 */
#include "chip/dnssd/dns_writer.h"

#include <algorithm>

namespace chip::Dnssd {

namespace {

// Pointers carry a 14-bit offset, so a name starting past this byte can never be a compression
// target.
constexpr size_t kMaxPointerOffset = 0x3FFF;
// Marks a two-byte label field as a pointer; the low 14 bits hold the target offset.
constexpr uint16_t kPointerBits = 0xC000;
// The question count sits at header byte 4. The answer, authority and additional counts follow at
// 6, 8 and 10, which is kCountOffset + 2 * SectionIndex.
constexpr size_t kCountOffset = 4;

// Relies on the enum order kQuestion, kAnswer, kAuthority, kAdditional mapping to 0..3, the same
// order as mCounts and the header counts.
size_t SectionIndex(Section section) {
    return static_cast<size_t>(section);
}

}  // namespace

class MessageWriter::Transaction {
public:
    explicit Transaction(MessageWriter& writer)
        : mWriter(writer),
          mLength(writer.mLength),
          mTargetCount(writer.mTargetCount),
          mSection(writer.mSection) {}
    // Bytes past the restored mLength stay in the buffer but lie outside Message(). Dropping the
    // targets recorded since the snapshot keeps later names from pointing into those bytes.
    ~Transaction() {
        if (!mCommitted) {
            mWriter.mLength = mLength;
            mWriter.mTargetCount = mTargetCount;
            mWriter.mSection = mSection;
        }
    }
    void Commit() { mCommitted = true; }

private:
    MessageWriter& mWriter;
    size_t mLength;
    size_t mTargetCount;
    Section mSection;
    bool mCommitted = false;
};

// If the buffer is shorter than the header, Reset fails and leaves mLength at 0. The error is
// dropped here, and every later Add then fails in BeginSection with CHIP_ERROR_BUFFER_TOO_SMALL.
MessageWriter::MessageWriter(MutableByteSpan buffer) : mBuffer(buffer) {
    Reset(0, 0);
}

// Clearing mTargetCount stops new names from pointing into the previous message's bytes; the
// counts are zeroed even when the buffer check below fails.
CHIP_ERROR MessageWriter::Reset(uint16_t id, uint16_t flags) {
    mLength = 0;
    mTargetCount = 0;
    mCounts = {};
    mSection = Section::kQuestion;
    VerifyOrReturnError(mBuffer.size() >= kHeaderSize, CHIP_ERROR_BUFFER_TOO_SMALL);
    std::fill(mBuffer.begin(), mBuffer.begin() + kHeaderSize, 0);
    Set16(0, id);
    Set16(2, flags);
    mLength = kHeaderSize;
    return CHIP_NO_ERROR;
}

CHIP_ERROR MessageWriter::BeginSection(Section section) {
    VerifyOrReturnError(mLength >= kHeaderSize, CHIP_ERROR_BUFFER_TOO_SMALL);
    // Sections only move forward: after an answer, AddQuestion returns CHIP_ERROR_INCORRECT_STATE,
    // while more records in the same section are accepted.
    VerifyOrReturnError(SectionIndex(section) >= SectionIndex(mSection),
                        CHIP_ERROR_INCORRECT_STATE);
    // Each header count is 16 bits, so a section that already holds 65535 entries accepts no more.
    VerifyOrReturnError(mCounts[SectionIndex(section)] < UINT16_MAX, CHIP_ERROR_BUFFER_TOO_SMALL);
    mSection = section;
    return CHIP_NO_ERROR;
}

// Writes big-endian with no bounds check; callers pass only header offsets or offsets below
// mLength.
void MessageWriter::Set16(size_t offset, uint16_t value) {
    mBuffer[offset] = static_cast<uint8_t>(value >> 8);
    mBuffer[offset + 1] = static_cast<uint8_t>(value);
}

CHIP_ERROR MessageWriter::Put8(uint8_t value) {
    VerifyOrReturnError(mLength + 1 <= mBuffer.size(), CHIP_ERROR_BUFFER_TOO_SMALL);
    mBuffer[mLength++] = value;
    return CHIP_NO_ERROR;
}

CHIP_ERROR MessageWriter::Put16(uint16_t value) {
    VerifyOrReturnError(mLength + 2 <= mBuffer.size(), CHIP_ERROR_BUFFER_TOO_SMALL);
    Set16(mLength, value);
    mLength += 2;
    return CHIP_NO_ERROR;
}

CHIP_ERROR MessageWriter::Put32(uint32_t value) {
    // If the low half does not fit, the high half stays written; the enclosing Transaction removes
    // it.
    ReturnErrorOnFailure(Put16(static_cast<uint16_t>(value >> 16)));
    return Put16(static_cast<uint16_t>(value));
}

CHIP_ERROR MessageWriter::PutBytes(ByteSpan bytes) {
    VerifyOrReturnError(mLength + bytes.size() <= mBuffer.size(), CHIP_ERROR_BUFFER_TOO_SMALL);
    std::copy(bytes.begin(), bytes.end(), mBuffer.begin() + static_cast<ptrdiff_t>(mLength));
    mLength += bytes.size();
    return CHIP_NO_ERROR;
}

// Walks the name written at offset, following its pointers, and compares it label by label with
// suffix in uncompressed wire form, ignoring case through FoldDnsCase. It returns true only when
// both reach a zero length together. Example: bytes 04 '_tcp' C0 0C at offset 30, with 05 'local'
// 00 at offset 12, match the suffix 04 '_tcp' 05 'local' 00.
bool MessageWriter::WrittenNameEquals(size_t offset, std::span<const uint8_t> suffix) const {
    // Names in the buffer were written here: their pointers only go backwards.
    size_t pos = offset;
    size_t s = 0;
    while (pos < mLength) {
        uint8_t length = mBuffer[pos];
        if ((length & 0xC0) == 0xC0) {
            // A pointer whose second byte lies past mLength sets target to pos, which the next
            // test rejects. Requiring target < pos also means the walk can never loop.
            size_t target = pos + 1 < mLength ? (((length & 0x3F) << 8) | mBuffer[pos + 1]) : pos;
            if (target >= pos) {
                return false;
            }
            pos = target;
            continue;
        }
        // Comparing the length bytes first keeps the index into suffix inside its labels, because
        // suffix ends in a zero byte and the walk stops there.
        if (length != suffix[s] || pos + 1 + length > mLength) {
            return false;
        }
        if (length == 0) {
            return true;
        }
        for (size_t i = 1; i <= length; ++i) {
            if (FoldDnsCase(mBuffer[pos + i]) != FoldDnsCase(suffix[s + i])) {
                return false;
            }
        }
        pos += 1u + length;
        s += 1u + length;
    }
    return false;
}

// Scans in recording order, and the first earlier name whose text matches wins.
bool MessageWriter::FindCompressed(std::span<const uint8_t> suffix, uint16_t& offset) const {
    for (size_t i = 0; i < mTargetCount; ++i) {
        if (WrittenNameEquals(mTargets[i], suffix)) {
            offset = mTargets[i];
            return true;
        }
    }
    return false;
}

// Writes the name one label at a time. Before each label it looks for an earlier copy of the
// remaining suffix; on a hit it ends the name with a two-byte pointer instead of the zero byte.
// Example: with '_tcp.local' written at offset 12, '_matter._tcp.local' becomes 07 '_matter' C0
// 0C, which is 10 bytes instead of 20.
CHIP_ERROR MessageWriter::PutName(const DnsName& name) {
    std::span<const uint8_t> wire = name.Wire();
    size_t pos = 0;
    while (wire[pos] != 0) {
        std::span<const uint8_t> suffix = wire.subspan(pos);
        uint16_t target = 0;
        if (FindCompressed(suffix, target)) {
            return Put16(static_cast<uint16_t>(kPointerBits | target));
        }
        // Each label start becomes a target while it is addressable and slots remain. Once all 48
        // slots are full, names are still written but are not offered for reuse.
        if (mLength <= kMaxPointerOffset && mTargetCount < mTargets.size()) {
            mTargets[mTargetCount++] = static_cast<uint16_t>(mLength);
        }
        ReturnErrorOnFailure(PutBytes(wire.subspan(pos, 1u + wire[pos])));
        pos += 1u + wire[pos];
    }
    return Put8(0);
}

// qclass is written as given, so a caller that wants a unicast reply sets kQuestionUnicastBit
// itself. The count rises only after Commit, so a failed question leaves it untouched.
CHIP_ERROR MessageWriter::AddQuestion(const DnsName& name, RecordType type, uint16_t qclass) {
    Transaction transaction(*this);
    ReturnErrorOnFailure(BeginSection(Section::kQuestion));
    ReturnErrorOnFailure(PutName(name));
    ReturnErrorOnFailure(Put16(static_cast<uint16_t>(type)));
    ReturnErrorOnFailure(Put16(qclass));
    transaction.Commit();
    ++mCounts[0];
    Set16(kCountOffset, mCounts[0]);
    return CHIP_NO_ERROR;
}

// The class is always IN, plus kCacheFlushBit when meta asks for it. The two zero bytes are the
// data-length placeholder that EndRecord overwrites.
CHIP_ERROR MessageWriter::BeginRecord(const RecordMeta& meta, const DnsName& name, RecordType type,
                                      size_t& dataStart) {
    VerifyOrReturnError(meta.section != Section::kQuestion, CHIP_ERROR_INVALID_ARGUMENT);
    ReturnErrorOnFailure(BeginSection(meta.section));
    ReturnErrorOnFailure(PutName(name));
    ReturnErrorOnFailure(Put16(static_cast<uint16_t>(type)));
    ReturnErrorOnFailure(
        Put16(static_cast<uint16_t>(kClassIn | (meta.cacheFlush ? kCacheFlushBit : 0))));
    ReturnErrorOnFailure(Put32(meta.ttl));
    ReturnErrorOnFailure(Put16(0));
    dataStart = mLength;
    return CHIP_NO_ERROR;
}

// Patches the length placeholder with the number of bytes written since dataStart, for example 16
// for AAAA. It then increments the section count and its header field, which is offset 6 for
// answers.
void MessageWriter::EndRecord(const RecordMeta& meta, size_t dataStart) {
    Set16(dataStart - 2, static_cast<uint16_t>(mLength - dataStart));
    size_t index = SectionIndex(meta.section);
    ++mCounts[index];
    Set16(kCountOffset + 2 * index, mCounts[index]);
}

CHIP_ERROR MessageWriter::AddPtr(const RecordMeta& meta, const DnsName& name,
                                 const DnsName& target) {
    Transaction transaction(*this);
    size_t dataStart = 0;
    ReturnErrorOnFailure(BeginRecord(meta, name, RecordType::kPtr, dataStart));
    ReturnErrorOnFailure(PutName(target));
    transaction.Commit();
    EndRecord(meta, dataStart);
    return CHIP_NO_ERROR;
}

CHIP_ERROR MessageWriter::AddSrv(const RecordMeta& meta, const DnsName& name, uint16_t priority,
                                 uint16_t weight, uint16_t port, const DnsName& target) {
    Transaction transaction(*this);
    size_t dataStart = 0;
    ReturnErrorOnFailure(BeginRecord(meta, name, RecordType::kSrv, dataStart));
    ReturnErrorOnFailure(Put16(priority));
    ReturnErrorOnFailure(Put16(weight));
    ReturnErrorOnFailure(Put16(port));
    ReturnErrorOnFailure(PutName(target));
    transaction.Commit();
    EndRecord(meta, dataStart);
    return CHIP_NO_ERROR;
}

CHIP_ERROR MessageWriter::AddTxt(const RecordMeta& meta, const DnsName& name, ByteSpan data) {
    // RDLENGTH is 16 bits, so longer data is refused before anything is written; the bytes are
    // copied without checking their TXT form.
    VerifyOrReturnError(data.size() <= UINT16_MAX, CHIP_ERROR_INVALID_ARGUMENT);
    Transaction transaction(*this);
    size_t dataStart = 0;
    ReturnErrorOnFailure(BeginRecord(meta, name, RecordType::kTxt, dataStart));
    ReturnErrorOnFailure(PutBytes(data));
    transaction.Commit();
    EndRecord(meta, dataStart);
    return CHIP_NO_ERROR;
}

CHIP_ERROR MessageWriter::AddAaaa(const RecordMeta& meta, const DnsName& name,
                                  const std::array<uint8_t, 16>& address) {
    Transaction transaction(*this);
    size_t dataStart = 0;
    ReturnErrorOnFailure(BeginRecord(meta, name, RecordType::kAaaa, dataStart));
    ReturnErrorOnFailure(PutBytes(address));
    transaction.Commit();
    EndRecord(meta, dataStart);
    return CHIP_NO_ERROR;
}

CHIP_ERROR MessageWriter::AddA(const RecordMeta& meta, const DnsName& name,
                               const std::array<uint8_t, 4>& address) {
    Transaction transaction(*this);
    size_t dataStart = 0;
    ReturnErrorOnFailure(BeginRecord(meta, name, RecordType::kA, dataStart));
    ReturnErrorOnFailure(PutBytes(address));
    transaction.Commit();
    EndRecord(meta, dataStart);
    return CHIP_NO_ERROR;
}

// Builds window 0 of the type bitmap. Type t sets bit 0x80 >> (t % 8) in byte t / 8, and the
// length covers the highest byte used. Example: A (1), AAAA (28) and SRV (33) give bytes 40 00 00
// 08 40 with length 5. A repeated type just sets the same bit again.
CHIP_ERROR MessageWriter::AddNsec(const RecordMeta& meta, const DnsName& name,
                                  std::span<const RecordType> types) {
    std::array<uint8_t, 32> bitmap{};
    size_t bitmapLength = 0;
    for (RecordType type : types) {
        auto value = static_cast<uint16_t>(type);
        VerifyOrReturnError(value < 256, CHIP_ERROR_INVALID_ARGUMENT);
        bitmap[value / 8] = static_cast<uint8_t>(bitmap[value / 8] | (0x80 >> (value % 8)));
        bitmapLength = std::max<size_t>(bitmapLength, value / 8u + 1);
    }
    // An empty type list is refused, so the bitmap length is always between 1 and 32.
    VerifyOrReturnError(bitmapLength > 0, CHIP_ERROR_INVALID_ARGUMENT);
    Transaction transaction(*this);
    size_t dataStart = 0;
    ReturnErrorOnFailure(BeginRecord(meta, name, RecordType::kNsec, dataStart));
    // Uncompressed, which every reader understands.
    ReturnErrorOnFailure(PutBytes(name.Wire()));
    // Writes window block number 0, followed by the bitmap length and its bytes.
    ReturnErrorOnFailure(Put8(0));
    ReturnErrorOnFailure(Put8(static_cast<uint8_t>(bitmapLength)));
    ReturnErrorOnFailure(PutBytes(ByteSpan(bitmap.data(), bitmapLength)));
    transaction.Commit();
    EndRecord(meta, dataStart);
    return CHIP_NO_ERROR;
}

}  // namespace chip::Dnssd
