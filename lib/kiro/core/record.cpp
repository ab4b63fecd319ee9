/*
 * Keeps one process-wide registry: a map from name to record entry, guarded by one normal mutex
 * taken through RegistryLock. Create and open both make the entry on first use, so either may come
 * first. Create stores the pointer and sets the ready flag; open counts a holder under the lock,
 * then blocks on the flag outside it. Close only lowers the holder count, and entries and their
 * flags stay for the run. kiro_record_init must run before any other call, which check_usable
 * enforces.
 */
#include "kiro/core/record.h"

#include <cstddef>
#include <string_view>
#include <unordered_map>

#include "kiro/core/check.h"
#include "kiro/core/event_flag.h"
#include "kiro/core/kernel.h"
#include "kiro/core/mutex.h"

namespace {

constexpr uint32_t kRecordReadyFlag = 1U << 0;

struct KiroRecordData {
    KiroEventFlag* flags;  // kRecordReadyFlag once data exists
    void* data;
    size_t holders_count;
};

// Keyed by the caller's name pointer, hashed and compared by its characters.
struct NameHash {
    // Two pointers to equal text reach the same entry; the map keeps the pointer from whichever
    // call added it.
    size_t operator()(const char* name) const { return std::hash<std::string_view>{}(name); }
};
struct NameEqual {
    bool operator()(const char* a, const char* b) const {
        return std::string_view(a) == std::string_view(b);
    }
};
using RecordMap = std::unordered_map<const char*, KiroRecordData, NameHash, NameEqual>;

struct KiroRecord {
    KiroMutex* mutex;
    RecordMap records;
};

// Lives for the whole run; never destroyed, so no host-side destructor touches firmware memory.
KiroRecord* kiro_record;

class RegistryLock {
public:
    RegistryLock() {
        kiro_check(kiro_mutex_acquire(kiro_record->mutex, KiroWaitForever) == KiroStatusOk);
    }
    ~RegistryLock() { kiro_check(kiro_mutex_release(kiro_record->mutex) == KiroStatusOk); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};

void check_usable(const char* name) {
    kiro_check(kiro_record != nullptr);
    kiro_check(name != nullptr);
}

// Under the registry lock.
KiroRecordData& find_or_add(const char* name) {
    // A new entry is value-initialised, so data is null and holders_count is 0 until its flag is
    // allocated here.
    auto [entry, added] = kiro_record->records.try_emplace(name);
    if (added)
        entry->second.flags = kiro_event_flag_alloc();
    return entry->second;
}

}  // namespace

void kiro_record_init() {
    kiro_record = new KiroRecord{kiro_mutex_alloc(KiroMutexTypeNormal), {}};
}

void kiro_record_create(const char* name, void* data) {
    check_usable(name);
    RegistryLock lock;
    KiroRecordData& record = find_or_add(name);
    kiro_check(record.data == nullptr);
    record.data = data;
    kiro_event_flag_set(record.flags, kRecordReadyFlag);
}

void* kiro_record_open(const char* name) {
    check_usable(name);
    KiroRecordData* record;
    {
        RegistryLock lock;
        record = &find_or_add(name);
        record->holders_count++;
    }
    // Outside the lock, so the creator can get in. Map entries never move or go away.
    const uint32_t flags = kiro_event_flag_wait(record->flags, kRecordReadyFlag,
                                                KiroFlagWaitAny | KiroFlagNoClear, KiroWaitForever);
    // NoClear leaves the ready bit set, so every later opener returns at once; any result other
    // than exactly that bit is fatal.
    kiro_check(flags == kRecordReadyFlag);
    return record->data;
}

void kiro_record_close(const char* name) {
    check_usable(name);
    RegistryLock lock;
    auto entry = kiro_record->records.find(name);
    kiro_check(entry != kiro_record->records.end());
    // Closing a record more times than it was opened is fatal.
    kiro_check(entry->second.holders_count > 0);
    entry->second.holders_count--;
}
