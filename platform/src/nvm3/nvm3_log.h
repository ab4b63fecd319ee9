#pragma once
// A log-structured object store over ten 4 KiB NOR flash pages: the engine behind the NVM3
// stand-in, independent of where the flash is.
//
// On flash (little-endian): the pages form a ring; the pages in use (the chain) follow each
// other in ring order with consecutive sequence numbers, the oldest is the tail, the newest the
// head. A page in use starts with a 16-byte header: magic "N3PG", sequence number, offset of the
// first record that starts in the page (4096: none), format 1, a zero byte, CRC-32 of the 12
// bytes before. Records follow back to back and may continue in the next page after its header:
// tag (0xA1 data, 0xA2 counter, 0xA3 deleted), 24-bit key, 16-bit length, two zero bytes, CRC-32
// of those 8 bytes and the data, then the data padded with zeros to 4 bytes. The newest record
// of a key is its value; "deleted" records hide older ones.
//
// Power loss: a record becomes visible only when its CRC checks, so a record cut short by a
// failed or interrupted program reads as never written and the key keeps its older record.
// Repacking copies the tail's live records to the head before erasing the tail, so every object
// is on flash in at least one complete copy at every instant.
#include <cstddef>
#include <cstdint>

namespace nvm3log {

constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kPageCount = 10;
constexpr uint32_t kAreaSize = kPageSize * kPageCount;
constexpr uint32_t kPageHeaderSize = 16;
constexpr uint32_t kPagePayload = kPageSize - kPageHeaderSize;
constexpr uint32_t kRecordHeaderSize = 12;
constexpr uint32_t kMaxData = 4092;
constexpr uint32_t kMaxRecord = kRecordHeaderSize + kMaxData;
constexpr uint32_t kKeyMax = 0xFFFFF;
constexpr size_t kCacheEntries = 200;
constexpr uint32_t kCapacity = kPagePayload * kPageCount;
// Room kept free for repacking: the live records that start in one page fit in it.
constexpr uint32_t kCopyReserve = 2 * kPageSize;
// Live bytes never exceed kCapacity - kReserve, so repacking can always make room for a record.
constexpr uint32_t kReserve = kCopyReserve + kMaxRecord;

enum class Status : uint8_t {
    Ok,
    NotOpened,
    Unreadable,  // a page of an unknown format
    KeyInvalid,
    KeyNotFound,
    NotData,
    NotCounter,
    ReadSize,
    WriteSize,
    Full,
    WriteFailed,
    EraseFailed,
};

struct Flash {
    const uint8_t* mapped;  // kAreaSize bytes, read directly
    // Both return true only when the flash holds what was asked (read back and compared).
    bool (*program)(void* context, uint32_t offset, const uint8_t* data, uint32_t length);
    bool (*erase_page)(void* context, uint32_t page);
    void* context;
};

struct ObjectInfo {
    bool counter;
    uint32_t length;
};

class Store {
public:
    Status open(const Flash& flash);
    bool is_open() const { return opened_; }

    Status info(uint32_t key, ObjectInfo* out);
    // `whole`: `length` must be the object's length exactly.
    Status read(uint32_t key, void* out, size_t offset, size_t length, bool whole);
    Status write_data(uint32_t key, const void* data, size_t length);
    Status read_counter(uint32_t key, uint32_t* value);
    Status write_counter(uint32_t key, uint32_t value);
    Status increment_counter(uint32_t key, uint32_t* value);
    Status remove(uint32_t key);
    Status erase_all();
    Status repack();

    uint32_t live_bytes() const { return live_; }
    uint32_t free_bytes() const;
    uint32_t pages_reclaimed() const { return reclaimed_; }

private:
    static constexpr uint32_t kNowhere = 0xFFFFFFFF;
    static constexpr size_t kMaxRecords = kAreaSize / kRecordHeaderSize + 1;

    struct Record {
        uint8_t tag;
        uint32_t key;
        uint32_t length;
        uint32_t size;      // with header and padding
        uint32_t location;  // page * kPageSize + offset
        uint32_t chain_index;
        uint32_t offset;
    };
    struct CacheEntry {
        uint32_t key;
        uint32_t location;  // kNowhere: known to have no object
    };
    struct Tally {
        uint32_t key;
        uint32_t ordinal;
        uint32_t live_size;  // 0 for a deleted record
    };
    enum class Parse : uint8_t { Valid, End, Invalid };

    uint32_t page_at(uint32_t chain_index) const { return (tail_ + chain_index) % kPageCount; }
    bool copy_out(uint32_t chain_index, uint32_t offset, uint8_t* out, uint32_t length) const;
    Parse parse(uint32_t chain_index, uint32_t offset, bool check_crc, Record* record);
    template <typename Visit>
    void walk(Visit&& visit);
    void find_chain();
    Status scan();
    Status rescan_if_needed();

    bool lookup(uint32_t key, Record* record);
    CacheEntry* cache_find(uint32_t key);
    void cache_put(uint32_t key, uint32_t location);

    Status append(uint8_t tag, uint32_t key, const void* data, uint32_t length);
    Status make_room(uint32_t needed);
    Status reclaim_tail();
    Status write_record(const uint8_t* bytes, uint32_t size, uint32_t* location);
    Status start_page(uint32_t page);
    bool program(uint32_t offset, const uint8_t* data, uint32_t length);
    bool erase_page(uint32_t page);

    Flash flash_{};
    bool opened_ = false;
    bool rescan_ = false;
    bool valid_[kPageCount] = {};
    uint32_t seq_[kPageCount] = {};
    uint32_t first_[kPageCount] = {};
    uint32_t walk_end_[kPageCount] = {};  // records start below this offset
    uint32_t tail_ = 0;
    uint32_t head_ = 0;
    uint32_t chain_length_ = 0;
    uint32_t head_offset_ = kPageSize;
    uint32_t live_ = 0;
    uint32_t reclaimed_ = 0;
    CacheEntry cache_[kCacheEntries] = {};
    size_t cache_count_ = 0;
    size_t cache_next_ = 0;
    uint8_t record_buffer_[kMaxRecord] = {};
    uint8_t page_buffer_[kPageSize] = {};
    Tally tallies_[kMaxRecords] = {};
};

}  // namespace nvm3log
