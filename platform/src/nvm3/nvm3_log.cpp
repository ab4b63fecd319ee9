/*
 * Keeps key-value objects as an append-only log of CRC-checked records spread over a ring of flash
 * pages. The pages are read through a memory mapping and changed only through program and erase
 * callbacks. Opening classifies every page and rebuilds the chain of pages with consecutive
 * sequence numbers. It erases leftover pages outside that chain, then finds where valid records
 * end and totals the size of each key's newest record. Lookups use a small cache of record
 * locations and fall back to walking the log. Writes append a new record, first reclaiming the
 * oldest page by copying its still-current records forward. A failed program or erase forces a
 * full rescan before the next operation.
 */
#include "nvm3_log.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace nvm3log {
namespace {

// Page header: magic at 0, sequence number at 4, and at 8 a 16-bit offset of the first record that
// starts in the page. The format byte is at 10, a zero byte at 11, and a CRC-32 of bytes 0 to 11
// at 12.
constexpr uint32_t kPageMagic = 0x4750334E;  // "N3PG"
constexpr uint8_t kFormat = 1;
// A record is laid out as tag, 24-bit key, 16-bit length, 16-bit zero and a CRC at byte 8,
// followed by the data padded to a multiple of 4 bytes.
constexpr uint8_t kTagData = 0xA1;
constexpr uint8_t kTagCounter = 0xA2;
constexpr uint8_t kTagDeleted = 0xA3;

// Lookup table for the reflected CRC-32 with polynomial 0xEDB88320, built at compile time.
constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        table[i] = value;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

// Passing an earlier result as crc continues that CRC. So crc32(data, n, crc32(header, 8)) equals
// the CRC of both pieces joined, which is how a record's CRC covers header bytes 0 to 7 and its
// data but not the padding.
uint32_t crc32(const uint8_t* data, size_t length, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < length; ++i)
        crc = kCrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// All multi-byte fields are little-endian.
uint32_t get16(const uint8_t* at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8;
}
uint32_t get32(const uint8_t* at) {
    return get16(at) | get16(at + 2) << 16;
}
void put16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
void put32(uint8_t* at, uint32_t value) {
    put16(at, value);
    put16(at + 2, value >> 16);
}

bool is_blank(const uint8_t* data, size_t length) {
    return std::all_of(data, data + length, [](uint8_t byte) { return byte == 0xFF; });
}

// The data length is rounded up to 4 bytes. For example, 5 data bytes take the header size plus 8,
// and a deletion takes only the header size.
uint32_t record_size(uint32_t length) {
    return kRecordHeaderSize + ((length + 3) & ~3u);
}

// Builds a record in `out`; returns its size.
uint32_t build_record(uint8_t* out, uint8_t tag, uint32_t key, const void* data, uint32_t length) {
    out[0] = tag;
    out[1] = static_cast<uint8_t>(key);
    out[2] = static_cast<uint8_t>(key >> 8);
    out[3] = static_cast<uint8_t>(key >> 16);
    put16(out + 4, length);
    put16(out + 6, 0);
    if (length > 0)
        std::memcpy(out + kRecordHeaderSize, data, length);
    const uint32_t size = record_size(length);
    std::memset(out + kRecordHeaderSize + length, 0, size - kRecordHeaderSize - length);
    put32(out + 8, crc32(out + kRecordHeaderSize, length, crc32(out, 8)));
    return size;
}

enum class PageKind : uint8_t { Erased, Valid, Garbage, Unknown };

// Bad magic or a bad header CRC counts as Erased only when the whole page is 0xFF, otherwise as
// Garbage. A different format byte gives Unknown, which makes opening refuse the area. A
// first-record offset outside the page, or a nonzero byte 11, gives Garbage.
PageKind classify(const uint8_t* page, uint32_t* seq, uint32_t* first) {
    if (get32(page) != kPageMagic || crc32(page, 12) != get32(page + 12))
        return is_blank(page, kPageSize) ? PageKind::Erased : PageKind::Garbage;
    if (page[10] != kFormat)
        return PageKind::Unknown;
    *seq = get32(page + 4);
    *first = get16(page + 8);
    if (*first < kPageHeaderSize || *first > kPageSize || page[11] != 0)
        return PageKind::Garbage;
    return PageKind::Valid;
}

}  // namespace

// --- Reading the log --------------------------------------------------------------------------

bool Store::copy_out(uint32_t chain_index, uint32_t offset, uint8_t* out, uint32_t length) const {
    // Reassembles records that span pages. After the first page, copying resumes just past the
    // next chain page's header; copying fails if it would run past the chain's last page. For
    // example, at offset kPageSize - 4 with length 12, 4 bytes come from this page and 8 from just
    // after the next page's header.
    while (length > 0) {
        if (chain_index >= chain_length_ || offset >= kPageSize)
            return false;
        const uint32_t take = std::min(length, kPageSize - offset);
        std::memcpy(out, flash_.mapped + page_at(chain_index) * kPageSize + offset, take);
        out += take;
        length -= take;
        ++chain_index;
        offset = kPageHeaderSize;
    }
    return true;
}

Store::Parse Store::parse(uint32_t chain_index, uint32_t offset, bool check_crc, Record* record) {
    uint8_t header[kRecordHeaderSize];
    // When even the header does not fit in the chain, the rest of the page decides the result:
    // blank flash is End, anything else Invalid.
    if (!copy_out(chain_index, offset, header, kRecordHeaderSize)) {
        const uint8_t* rest = flash_.mapped + page_at(chain_index) * kPageSize + offset;
        return is_blank(rest, kPageSize - offset) ? Parse::End : Parse::Invalid;
    }
    if (is_blank(header, kRecordHeaderSize))
        return Parse::End;
    record->tag = header[0];
    record->key = uint32_t{header[1]} | uint32_t{header[2]} << 8 | uint32_t{header[3]} << 16;
    record->length = get16(header + 4);
    record->size = record_size(record->length);
    record->location = page_at(chain_index) * kPageSize + offset;
    record->chain_index = chain_index;
    record->offset = offset;
    // Each tag has its own length rule: data up to kMaxData bytes, a counter exactly 4 bytes, a
    // deletion 0 bytes.
    const bool shape_ok = (record->tag == kTagData && record->length <= kMaxData) ||
                          (record->tag == kTagCounter && record->length == 4) ||
                          (record->tag == kTagDeleted && record->length == 0);
    if (!shape_ok || record->key > kKeyMax || get16(header + 6) != 0)
        return Parse::Invalid;
    if (!check_crc)
        return Parse::Valid;
    // The CRC check copies the whole record into record_buffer_, overwriting whatever it held.
    if (!copy_out(chain_index, offset, record_buffer_, record->size))
        return Parse::Invalid;
    const uint32_t crc =
        crc32(record_buffer_ + kRecordHeaderSize, record->length, crc32(record_buffer_, 8));
    return crc == get32(header + 8) ? Parse::Valid : Parse::Invalid;
}

// Visits every record in log order (oldest first), as far as the scan at opening found valid.
template <typename Visit>
void Store::walk(Visit&& visit) {
    Record record;
    // CRCs are not rechecked here. scan set each walk_end_ where its CRC-checked parse stopped, so
    // the walk covers only verified records.
    for (uint32_t index = 0; index < chain_length_; ++index) {
        const uint32_t page = page_at(index);
        for (uint32_t offset = first_[page]; offset < walk_end_[page] && offset < kPageSize;
             offset += record.size) {
            if (parse(index, offset, false, &record) != Parse::Valid)
                break;
            visit(record);
        }
    }
}

// --- Opening ----------------------------------------------------------------------------------

void Store::find_chain() {
    // The head is the valid page with the highest sequence number, the lowest index winning ties.
    // The chain then grows backwards, wrapping around the ring, through each preceding page whose
    // sequence is exactly one less. For example, with pages p-2, p-1 and p at 4, 5 and 6 and page
    // p-3 not valid, the head is p, the tail p-2 and the length 3.
    chain_length_ = 0;
    for (uint32_t page = 0; page < kPageCount; ++page) {
        if (valid_[page] && (chain_length_ == 0 || seq_[page] > seq_[head_])) {
            head_ = page;
            chain_length_ = 1;
        }
    }
    if (chain_length_ == 0)
        return;
    tail_ = head_;
    while (chain_length_ < kPageCount) {
        const uint32_t before = (tail_ + kPageCount - 1) % kPageCount;
        if (!valid_[before] || seq_[before] != seq_[tail_] - 1)
            break;
        tail_ = before;
        ++chain_length_;
    }
}

Status Store::scan() {
    // opened_ stays false until the scan finishes. After an early return, later operations retry
    // only if a failed erase has set rescan_.
    opened_ = false;
    rescan_ = false;
    bool blank[kPageCount] = {};
    for (uint32_t page = 0; page < kPageCount; ++page) {
        const PageKind kind =
            classify(flash_.mapped + page * kPageSize, &seq_[page], &first_[page]);
        // A page in another format stops opening before anything is erased.
        if (kind == PageKind::Unknown)
            return Status::Unreadable;
        valid_[page] = kind == PageKind::Valid;
        blank[page] = kind == PageKind::Erased;
    }
    find_chain();
    // Pages outside the chain hold nothing of the store; erase them now so that no stray header
    // can ever look newer than the chain.
    for (uint32_t page = 0; page < kPageCount; ++page) {
        bool in_chain = false;
        for (uint32_t index = 0; index < chain_length_; ++index)
            in_chain = in_chain || page_at(index) == page;
        if (!in_chain) {
            valid_[page] = false;
            if (!blank[page] && !erase_page(page))
                return Status::EraseFailed;
        }
    }
    // Find where each page's valid records end, checking every CRC.
    size_t count = 0;
    // head_offset_ stays at kPageSize, so the head page takes no more records, unless the last
    // page ends in blank flash. A torn record at the end therefore makes the next write start a
    // new page.
    head_offset_ = kPageSize;
    for (uint32_t index = 0; index < chain_length_; ++index) {
        const uint32_t page = page_at(index);
        uint32_t offset = first_[page];
        Record record;
        Parse result = Parse::Valid;
        while (offset < kPageSize) {
            result = parse(index, offset, true, &record);
            if (result != Parse::Valid)
                break;
            // Each record gets a tally in log order; a deletion counts as 0 live bytes.
            tallies_[count] = {record.key, static_cast<uint32_t>(count),
                               record.tag == kTagDeleted ? 0 : record.size};
            ++count;
            offset += record.size;
        }
        // walk_end_ can exceed kPageSize when the page's last record continues into the next page.
        walk_end_[page] = offset;
        if (index + 1 == chain_length_ && offset < kPageSize && result == Parse::End)
            head_offset_ = offset;
    }
    // Sorting by key and then by log order leaves each key's newest record last in its run, and
    // live_ adds only that record. For example, a key written as a 12-byte record and then a
    // 20-byte record adds 20, while a key whose newest record is a deletion adds 0.
    std::sort(tallies_, tallies_ + count, [](const Tally& a, const Tally& b) {
        return a.key != b.key ? a.key < b.key : a.ordinal < b.ordinal;
    });
    live_ = 0;
    for (size_t i = 0; i < count; ++i) {
        if (i + 1 == count || tallies_[i + 1].key != tallies_[i].key)
            live_ += tallies_[i].live_size;
    }
    // The cache is emptied because stored locations may no longer hold.
    cache_count_ = 0;
    cache_next_ = 0;
    opened_ = true;
    return Status::Ok;
}

Status Store::open(const Flash& flash) {
    flash_ = flash;
    return scan();
}

Status Store::rescan_if_needed() {
    // NotOpened is returned only when no scan has succeeded and no failure has flagged a rescan. A
    // pending rescan rebuilds all state from the flash before the operation runs.
    if (!opened_ && !rescan_)
        return Status::NotOpened;
    return rescan_ ? scan() : Status::Ok;
}

uint32_t Store::free_bytes() const {
    // With no chain, every page is free, counted as kCapacity. Otherwise the free space is the
    // unused end of the head page plus the payload of each page outside the chain.
    if (chain_length_ == 0)
        return kCapacity;
    return (kPageSize - head_offset_) + (kPageCount - chain_length_) * kPagePayload;
}

// --- Object cache -----------------------------------------------------------------------------

Store::CacheEntry* Store::cache_find(uint32_t key) {
    for (size_t i = 0; i < cache_count_; ++i) {
        if (cache_[i].key == key)
            return &cache_[i];
    }
    return nullptr;
}

// An existing entry is updated in place, and empty slots are filled next. Once all kCacheEntries
// slots are used, entries are overwritten round-robin starting from slot 0. A location may be
// kNowhere, which caches that a key is absent or deleted.
void Store::cache_put(uint32_t key, uint32_t location) {
    if (CacheEntry* entry = cache_find(key)) {
        entry->location = location;
        return;
    }
    if (cache_count_ < kCacheEntries) {
        cache_[cache_count_++] = {key, location};
        return;
    }
    cache_[cache_next_] = {key, location};
    cache_next_ = (cache_next_ + 1) % kCacheEntries;
}

// The newest record of `key` unless there is none or it is a deletion.
bool Store::lookup(uint32_t key, Record* record) {
    uint32_t location = kNowhere;
    if (const CacheEntry* entry = cache_find(key)) {
        location = entry->location;
    } else {
        uint8_t tag = 0;
        // On a cache miss, the walk keeps the last matching record, which is the newest. The
        // result, including absence, is then cached.
        walk([&](const Record& seen) {
            if (seen.key == key) {
                location = seen.location;
                tag = seen.tag;
            }
        });
        if (tag == kTagDeleted)
            location = kNowhere;
        cache_put(key, location);
    }
    if (location == kNowhere)
        return false;
    const uint32_t page = location / kPageSize;
    // A location is page times kPageSize plus offset. The chain index is the page's distance after
    // tail_ around the ring. The record is parsed again, without a CRC check.
    const uint32_t chain_index = (page + kPageCount - tail_) % kPageCount;
    return parse(chain_index, location % kPageSize, false, record) == Parse::Valid;
}

// --- Writing ----------------------------------------------------------------------------------

bool Store::program(uint32_t offset, const uint8_t* data, uint32_t length) {
    if (flash_.program(flash_.context, offset, data, length))
        return true;
    rescan_ = true;  // what reached the flash is decided by the next scan
    return false;
}

// As with program, a failed erase flags a full rescan.
bool Store::erase_page(uint32_t page) {
    if (flash_.erase_page(flash_.context, page))
        return true;
    rescan_ = true;
    return false;
}

Status Store::start_page(uint32_t page) {
    // Leftover data is erased first. The page's sequence is one past the head's, or 1 for an empty
    // chain; the page becomes the head, and also the tail when the chain was empty. Its header is
    // written later by write_record.
    if (!is_blank(flash_.mapped + page * kPageSize, kPageSize) && !erase_page(page))
        return Status::EraseFailed;
    seq_[page] = chain_length_ == 0 ? 1 : seq_[head_] + 1;
    if (chain_length_ == 0)
        tail_ = page;
    head_ = page;
    ++chain_length_;
    valid_[page] = true;
    return Status::Ok;
}

// Appends a complete record: the part in the head page first, then each further page with its
// header, so that an interruption leaves a record whose CRC fails.
Status Store::write_record(const uint8_t* bytes, uint32_t size, uint32_t* location) {
    uint32_t done = 0;
    if (chain_length_ > 0 && head_offset_ < kPageSize) {
        const uint32_t take = std::min(size, kPageSize - head_offset_);
        *location = head_ * kPageSize + head_offset_;
        if (!program(*location, bytes, take))
            return Status::WriteFailed;
        // walk_end_ is set to where the record ends, which may lie past the page, matching what
        // scan would find.
        walk_end_[head_] = head_offset_ + size;
        head_offset_ += take;
        done = take;
    }
    while (done < size) {
        // Each further page is the one after the head around the ring; an empty chain starts at
        // page 0.
        const uint32_t page = chain_length_ == 0 ? 0 : (head_ + 1) % kPageCount;
        if (const Status status = start_page(page); status != Status::Ok)
            return status;
        const uint32_t take = std::min(size - done, kPagePayload);
        const bool starts_here = done == 0;
        // A page continuing a record has its first own record start after the continuation bytes.
        // For example, a 40-byte record with 16 bytes left in the head page puts 16 bytes there,
        // and the next page gets its header, 24 bytes and first = header size + 24.
        first_[page] = starts_here ? kPageHeaderSize : std::min(kPageHeaderSize + take, kPageSize);
        uint8_t* header = page_buffer_;
        put32(header, kPageMagic);
        put32(header + 4, seq_[page]);
        put16(header + 8, first_[page]);
        header[10] = kFormat;
        header[11] = 0;
        put32(header + 12, crc32(header, 12));
        std::memcpy(page_buffer_ + kPageHeaderSize, bytes + done, take);
        if (starts_here)
            *location = page * kPageSize + kPageHeaderSize;
        // The header and payload go out in one program call.
        if (!program(page * kPageSize, page_buffer_, kPageHeaderSize + take))
            return Status::WriteFailed;
        // A continuation page holds no walkable record of its own yet.
        walk_end_[page] = starts_here ? kPageHeaderSize + size : first_[page];
        head_offset_ = kPageHeaderSize + take;
        done += take;
    }
    return Status::Ok;
}

// Copies the tail's live records to the head and erases the tail.
Status Store::reclaim_tail() {
    const uint32_t page = tail_;
    uint32_t live_size = 0;
    Record newest;
    for (uint32_t offset = first_[page]; offset < walk_end_[page] && offset < kPageSize;) {
        Record record;
        // The tail is always chain index 0.
        if (parse(0, offset, false, &record) != Parse::Valid)
            break;
        if (lookup(record.key, &newest) && newest.location == record.location)
            live_size += record.size;
        offset += record.size;
    }
    // Nothing is copied unless all live bytes fit into the free space.
    if (live_size > free_bytes())
        return Status::Full;
    for (uint32_t offset = first_[page]; offset < walk_end_[page] && offset < kPageSize;) {
        Record record;
        if (parse(0, offset, false, &record) != Parse::Valid)
            break;
        offset += record.size;
        if (!lookup(record.key, &newest) || newest.location != record.location)
            continue;
        uint8_t copy[kMaxRecord];
        copy_out(0, record.offset, copy, record.size);
        uint32_t location = 0;
        if (const Status status = write_record(copy, record.size, &location);
            status != Status::Ok) {
            return status;
        }
        // The cache is pointed at the copy so that later lookups treat the copy, not the tail's
        // original, as the key's newest record.
        cache_put(record.key, location);
    }
    // The tail is erased only after every copy has been written. If this is interrupted, both
    // versions remain, and the copy, being later in the log, wins at the next scan.
    if (!erase_page(page))
        return Status::EraseFailed;
    valid_[page] = false;
    tail_ = (tail_ + 1) % kPageCount;
    --chain_length_;
    ++reclaimed_;
    return Status::Ok;
}

Status Store::make_room(uint32_t needed) {
    // At most 2 x kPageCount reclaims are made, and reclaiming stops once only the head page is
    // left.
    for (uint32_t round = 0; round < 2 * kPageCount && free_bytes() < needed; ++round) {
        if (chain_length_ <= 1)
            break;
        if (const Status status = reclaim_tail(); status != Status::Ok)
            return status;
    }
    return free_bytes() >= needed ? Status::Ok : Status::Full;
}

Status Store::append(uint8_t tag, uint32_t key, const void* data, uint32_t length) {
    Record old;
    const uint32_t old_size = lookup(key, &old) ? old.size : 0;
    const uint32_t size = record_size(length);
    // Checks that the live bytes, after replacing the key's current record and adding kReserve,
    // stay within kCapacity. Deletions skip this check, so they can still be appended to a full
    // store.
    if (tag != kTagDeleted && live_ - old_size + size + kReserve > kCapacity)
        return Status::Full;
    // Room is made for the record plus kCopyReserve.
    if (const Status status = make_room(size + kCopyReserve); status != Status::Ok)
        return status;
    uint8_t bytes[kMaxRecord];
    build_record(bytes, tag, key, data, length);
    uint32_t location = 0;
    if (const Status status = write_record(bytes, size, &location); status != Status::Ok)
        return status;
    live_ = live_ - old_size + (tag == kTagDeleted ? 0 : size);
    cache_put(key, tag == kTagDeleted ? kNowhere : location);
    return Status::Ok;
}

// --- Operations -------------------------------------------------------------------------------

Status Store::info(uint32_t key, ObjectInfo* out) {
    if (const Status status = rescan_if_needed(); status != Status::Ok)
        return status;
    if (key > kKeyMax)
        return Status::KeyInvalid;
    Record record;
    if (!lookup(key, &record))
        return Status::KeyNotFound;
    *out = {record.tag == kTagCounter, record.length};
    return Status::Ok;
}

Status Store::read(uint32_t key, void* out, size_t offset, size_t length, bool whole) {
    if (const Status status = rescan_if_needed(); status != Status::Ok)
        return status;
    if (key > kKeyMax)
        return Status::KeyInvalid;
    Record record;
    if (!lookup(key, &record))
        return Status::KeyNotFound;
    if (record.tag != kTagData)
        return Status::NotData;
    // A whole read needs an exact length. A partial read first checks the offset, then compares
    // the length with the bytes remaining. For example, with 10 stored bytes, offset 8 and length
    // 3, 3 > 2 gives ReadSize.
    if (whole ? length != record.length : offset > record.length || length > record.length - offset)
        return Status::ReadSize;
    if (length == 0)
        return Status::Ok;
    // The full record is copied out, because its data may span pages.
    uint8_t* bytes = record_buffer_;
    copy_out(record.chain_index, record.offset, bytes, record.size);
    std::memcpy(out, bytes + kRecordHeaderSize + offset, length);
    return Status::Ok;
}

Status Store::write_data(uint32_t key, const void* data, size_t length) {
    if (const Status status = rescan_if_needed(); status != Status::Ok)
        return status;
    if (key > kKeyMax)
        return Status::KeyInvalid;
    if (length > kMaxData)
        return Status::WriteSize;
    return append(kTagData, key, data, static_cast<uint32_t>(length));
}

Status Store::read_counter(uint32_t key, uint32_t* value) {
    if (const Status status = rescan_if_needed(); status != Status::Ok)
        return status;
    if (key > kKeyMax)
        return Status::KeyInvalid;
    Record record;
    if (!lookup(key, &record))
        return Status::KeyNotFound;
    if (record.tag != kTagCounter)
        return Status::NotCounter;
    uint8_t bytes[kRecordHeaderSize + 4];
    // Only the header and the 4 counter bytes are copied.
    copy_out(record.chain_index, record.offset, bytes, sizeof bytes);
    *value = get32(bytes + kRecordHeaderSize);
    return Status::Ok;
}

Status Store::write_counter(uint32_t key, uint32_t value) {
    if (const Status status = rescan_if_needed(); status != Status::Ok)
        return status;
    if (key > kKeyMax)
        return Status::KeyInvalid;
    uint8_t bytes[4];
    put32(bytes, value);
    return append(kTagCounter, key, bytes, 4);
}

Status Store::increment_counter(uint32_t key, uint32_t* value) {
    uint32_t current = 0;
    // read_counter already performs the rescan and key checks. Unsigned arithmetic takes
    // 0xFFFFFFFF + 1 to 0.
    if (const Status status = read_counter(key, &current); status != Status::Ok)
        return status;
    uint8_t bytes[4];
    put32(bytes, current + 1);
    if (const Status status = append(kTagCounter, key, bytes, 4); status != Status::Ok)
        return status;
    *value = current + 1;
    return Status::Ok;
}

Status Store::remove(uint32_t key) {
    if (const Status status = rescan_if_needed(); status != Status::Ok)
        return status;
    if (key > kKeyMax)
        return Status::KeyInvalid;
    Record record;
    if (!lookup(key, &record))
        return Status::KeyNotFound;
    // A deletion is appended only when a live object exists.
    return append(kTagDeleted, key, nullptr, 0);
}

Status Store::erase_all() {
    if (const Status status = rescan_if_needed(); status != Status::Ok)
        return status;
    // Oldest first, so that an interruption leaves a shorter chain, never a broken one.
    while (chain_length_ > 0) {
        if (!erase_page(tail_))
            return Status::EraseFailed;
        valid_[tail_] = false;
        tail_ = (tail_ + 1) % kPageCount;
        --chain_length_;
    }
    // Any page that still holds data, in the chain or not, is erased as well.
    for (uint32_t page = 0; page < kPageCount; ++page) {
        if (!is_blank(flash_.mapped + page * kPageSize, kPageSize) && !erase_page(page))
            return Status::EraseFailed;
    }
    head_offset_ = kPageSize;
    live_ = 0;
    cache_count_ = 0;
    cache_next_ = 0;
    return Status::Ok;
}

Status Store::repack() {
    if (const Status status = rescan_if_needed(); status != Status::Ok)
        return status;
    // Asks for a page's payload plus the largest record plus kCopyReserve, so oldest pages are
    // reclaimed until that fits or only one page remains. A failed write inside this still sets
    // rescan_, even though Ok is returned.
    return make_room(kCopyReserve + kPagePayload + kMaxRecord) == Status::EraseFailed
               ? Status::EraseFailed
               : Status::Ok;
}

}  // namespace nvm3log
