// The store's engine on flash in memory: repacking, large objects across pages, a full store,
// untrusted page contents, and a power cut at every flash operation of a random history.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <vector>

#include "memory_flash.h"
#include "nvm3_log.h"

namespace {

using nvm3log::Status;
using nvm3log::Store;
using nvmtest::MemoryFlash;

// Model of one stored object. `counter` chooses whether `value` or `data` is meaningful, and the
// defaulted comparison checks all three fields, so every builder here leaves the unused ones empty
// or zero to match what `stored` reads back.
struct Object {
    bool counter = false;
    std::vector<uint8_t> data;
    uint32_t value = 0;
    bool operator==(const Object&) const = default;
};
using Model = std::map<uint32_t, Object>;

// Deterministic filler: the same seed and length always give the same bytes, so `intended` and
// `apply` build identical data for one operation and a test can rebuild what it wrote.
std::vector<uint8_t> pattern(uint32_t seed, size_t length) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>((seed * 2654435761u + i * 40503u) >> 7);
    return bytes;
}

// What the store holds under `key`, as a model object (nothing when missing).
std::optional<Object> stored(Store& store, uint32_t key) {
    nvm3log::ObjectInfo info{};
    if (store.info(key, &info) != Status::Ok)
        return std::nullopt;
    Object object;
    object.counter = info.counter;
    // info decides which reader applies; a data object is read whole, from offset 0 for
    // info.length bytes, so a zero-length object yields an empty vector equal to an empty write.
    if (info.counter) {
        EXPECT_EQ(store.read_counter(key, &object.value), Status::Ok);
    } else {
        object.data.resize(info.length);
        EXPECT_EQ(store.read(key, object.data.data(), 0, info.length, true), Status::Ok);
    }
    return object;
}

// Each key in `keys` must be present exactly when the model has it, and then equal, so listing a
// key the model lacks checks that the store reports it missing. A failed ASSERT returns from this
// helper only, so the caller's later checks still run.
void expect_holds(Store& store, const Model& model, const std::vector<uint32_t>& keys) {
    for (uint32_t key : keys) {
        const auto it = model.find(key);
        const std::optional<Object> seen = stored(store, key);
        ASSERT_EQ(seen.has_value(), it != model.end()) << "key " << key;
        if (seen) {
            EXPECT_TRUE(*seen == it->second) << "key " << key;
        }
    }
}

// One step of a random history: `length` is used only by Write, while `value` seeds the pattern
// for Write and is the starting count for Counter.
struct Operation {
    enum Kind { Write, Counter, Increment, Delete, EraseAll } kind;
    uint32_t key;
    uint32_t length;
    uint32_t value;
};

// The same seed always gives the same history. The roll picks Write for 0 to 59, Counter for 60 to
// 74, Increment for 75 to 89, Delete for 90 to 98 and EraseAll for 99, e.g. a roll of 80 makes an
// Increment.
std::vector<Operation> history(uint32_t seed, size_t count, const std::vector<uint32_t>& keys) {
    std::mt19937 random(seed);
    std::vector<Operation> operations;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t roll = random() % 100;
        const uint32_t key = keys[random() % keys.size()];
        Operation::Kind kind = roll < 60   ? Operation::Write
                               : roll < 75 ? Operation::Counter
                               : roll < 90 ? Operation::Increment
                               : roll < 99 ? Operation::Delete
                                           : Operation::EraseAll;
        // One length in ten is 4092 bytes and the rest are 0 to 599. The second draw happens only
        // when the first misses, so the draws per operation vary but stay deterministic.
        const uint32_t length = random() % 10 == 0 ? 4092 : random() % 600;
        operations.push_back({kind, key, length, static_cast<uint32_t>(random())});
    }
    return operations;
}

// What `op` makes of `model` when it succeeds.
Model intended(Model model, const Operation& op) {
    // The model arrives by value and the changed copy is returned, so the caller's model stays as
    // it was before the operation.
    switch (op.kind) {
        case Operation::Write:
            model[op.key] = {false, pattern(op.value, op.length), 0};
            break;
        case Operation::Counter:
            model[op.key] = {true, {}, op.value};
            break;
        case Operation::Increment:
            // An Increment on a missing key or on a data object leaves the model unchanged,
            // matching the refusals that refused_cleanly accepts.
            if (model.count(op.key) && model[op.key].counter)
                ++model[op.key].value;
            break;
        case Operation::Delete:
            model.erase(op.key);
            break;
        case Operation::EraseAll:
            model.clear();
            break;
    }
    return model;
}

// Applies `op` to the store and, when it succeeds, to the model.
Status apply(Store& store, Model& model, const Operation& op) {
    switch (op.kind) {
        case Operation::Write: {
            const std::vector<uint8_t> bytes = pattern(op.value, op.length);
            const Status status = store.write_data(op.key, bytes.data(), bytes.size());
            if (status == Status::Ok)
                model[op.key] = {false, bytes, 0};
            return status;
        }
        case Operation::Counter: {
            const Status status = store.write_counter(op.key, op.value);
            if (status == Status::Ok)
                model[op.key] = {true, {}, op.value};
            return status;
        }
        case Operation::Increment: {
            uint32_t value = 0;
            const Status status = store.increment_counter(op.key, &value);
            if (status == Status::Ok)
                model[op.key].value = value;
            return status;
        }
        case Operation::Delete: {
            const Status status = store.remove(op.key);
            if (status == Status::Ok)
                model.erase(op.key);
            return status;
        }
        case Operation::EraseAll: {
            const Status status = store.erase_all();
            if (status == Status::Ok)
                model.clear();
            return status;
        }
    }
    // Reached only for a kind outside the enum.
    return Status::Ok;
}

// The result an operation the store refuses without a flash fault may have.
bool refused_cleanly(const Operation& op, Status status, const Model& model) {
    // A non-Ok result is clean only in these cases: Increment must give KeyNotFound for a missing
    // key and NotCounter otherwise, Delete may fail only with KeyNotFound on a missing key, and
    // Write, Counter and EraseAll only with Full. Any other status fails the power-cut test.
    const auto it = model.find(op.key);
    switch (op.kind) {
        case Operation::Increment:
            return status == (it == model.end() ? Status::KeyNotFound : Status::NotCounter);
        case Operation::Delete:
            return status == Status::KeyNotFound && it == model.end();
        default:
            return status == Status::Full;
    }
}

// The random history draws its keys only from this set, and the power-cut test checks only these
// keys after each reopen.
const std::vector<uint32_t> kKeys = {0, 1, 7, 0x10001, 0x87200, 0x876FF, 0x88000, 0xFFFFF};

TEST(NvmStore, RewritesThroughManyRepacksKeepEveryObject) {
    MemoryFlash flash;
    Store store;
    ASSERT_EQ(store.open(flash.port()), Status::Ok);
    Model model;
    // 300 rounds over 20 keys make 6000 writes of 40 to 199 bytes, e.g. key 5 gets 40 + 65 = 105
    // bytes. Only the last round stays live, so nearly all written bytes become stale and must be
    // reclaimed.
    for (uint32_t round = 0; round < 300; ++round) {
        for (uint32_t key = 0; key < 20; ++key) {
            const std::vector<uint8_t> bytes = pattern(round * 31 + key, 40 + (key * 13) % 160);
            ASSERT_EQ(store.write_data(key, bytes.data(), bytes.size()), Status::Ok);
            model[key] = {false, bytes, 0};
        }
    }
    EXPECT_GT(store.pages_reclaimed(), 100u);
    // Key 20 was never written and must read as missing.
    std::vector<uint32_t> keys;
    for (uint32_t key = 0; key < 21; ++key)
        keys.push_back(key);
    expect_holds(store, model, keys);
    // A second Store on the same flash must rebuild the same objects and the same live byte count
    // from the flash alone.
    Store reopened;
    ASSERT_EQ(reopened.open(flash.port()), Status::Ok);
    expect_holds(reopened, model, keys);
    EXPECT_EQ(reopened.live_bytes(), store.live_bytes());
}

TEST(NvmStore, MoreKeysThanTheCacheHoldsAreAllFound) {
    MemoryFlash flash;
    Store store;
    ASSERT_EQ(store.open(flash.port()), Status::Ok);
    Model model;
    std::vector<uint32_t> keys;
    // The keys are 2000 apart, from 0 to 998000, and each key's index is stored as its count.
    for (uint32_t key = 0; key < 500; ++key) {
        keys.push_back(key * 2000);
        ASSERT_EQ(store.write_counter(key * 2000, key), Status::Ok);
        model[key * 2000] = {true, {}, key};
    }
    // Every third key, 167 of them, is incremented, and the model takes the value the store
    // returns.
    for (uint32_t key = 0; key < 500; key += 3) {
        uint32_t value = 0;
        ASSERT_EQ(store.increment_counter(key * 2000, &value), Status::Ok);
        model[key * 2000].value = value;
    }
    expect_holds(store, model, keys);
}

TEST(NvmStore, FullStoreRefusesAndKeepsTheOldObjects) {
    MemoryFlash flash;
    Store store;
    ASSERT_EQ(store.open(flash.port()), Status::Ok);
    const std::vector<uint8_t> big = pattern(1, 4092);
    uint32_t written = 0;
    // Filling stops at the first write that is not Ok, leaving keys 0 to written-1 holding `big`.
    while (store.write_data(written, big.data(), big.size()) == Status::Ok)
        ++written;
    EXPECT_GE(written, 6u);  // 28 KiB of live objects at least
    const std::vector<uint8_t> other = pattern(2, 4092);
    EXPECT_EQ(store.write_data(written, other.data(), other.size()), Status::Full);
    nvm3log::ObjectInfo info{};
    // The refused write must leave no trace of the new key.
    EXPECT_EQ(store.info(written, &info), Status::KeyNotFound);
    // Replacing an object needs room for both copies until the old one is reclaimed; a small
    // one still fits after a delete.
    ASSERT_EQ(store.remove(0), Status::Ok);
    ASSERT_EQ(store.write_data(written, other.data(), other.size()), Status::Ok);
    Model model;
    // Key 0 was removed and stays out of the model, so expect_holds checks that it reads as
    // missing.
    for (uint32_t key = 1; key < written; ++key)
        model[key] = {false, big, 0};
    model[written] = {false, other, 0};
    std::vector<uint32_t> keys;
    for (uint32_t key = 0; key <= written; ++key)
        keys.push_back(key);
    expect_holds(store, model, keys);
}

TEST(NvmStore, GarbagePagesReadAsErasedAndUnknownFormatsAreRefused) {
    MemoryFlash flash;
    Store store;
    ASSERT_EQ(store.open(flash.port()), Status::Ok);
    const std::vector<uint8_t> bytes = pattern(3, 100);
    ASSERT_EQ(store.write_data(5, bytes.data(), bytes.size()), Status::Ok);
    // A stray page of noise beside the store.
    std::mt19937 random(9);
    // Page 7 is overwritten with random bytes directly in the flash array, outside the store's
    // API. The reopened store must still find key 5, and key 6 must stay missing.
    for (uint32_t i = 0; i < nvm3log::kPageSize; ++i)
        flash.bytes[7 * nvm3log::kPageSize + i] = static_cast<uint8_t>(random());
    Store reopened;
    ASSERT_EQ(reopened.open(flash.port()), Status::Ok);
    expect_holds(reopened, {{5, {false, bytes, 0}}}, {5, 6});
    // The first page in a newer format: the store must not be opened (and not be erased).
    flash.bytes[10] = 2;
    // Changing byte 10 alone would also break the header CRC. Storing a matching CRC over bytes 0
    // to 11 at bytes 12 to 15 means the header is refused for its format and not for a bad
    // checksum.
    uint32_t crc = 0;
    {
        // Recompute the header CRC the way the engine does (CRC-32, reflected, 0xEDB88320).
        crc = 0xFFFFFFFF;
        for (int i = 0; i < 12; ++i) {
            crc ^= flash.bytes[i];
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        crc = ~crc;
    }
    std::memcpy(&flash.bytes[12], &crc, 4);
    Store newer;
    // A failed open leaves the store unusable, so later calls return NotOpened instead of touching
    // the flash.
    EXPECT_EQ(newer.open(flash.port()), Status::Unreadable);
    EXPECT_EQ(newer.write_data(5, bytes.data(), bytes.size()), Status::NotOpened);
}

// Every flash operation of a random history is interrupted once (half of the bytes reach the
// flash, then the power is gone); after reopening, every object is at its value before or after
// the interrupted operation, and the store goes on working.
TEST(NvmStore, PowerCutAtEveryFlashOperationLeavesOldOrNewValues) {
    // The history is the same for the dry run and for every cut run, so each run performs the same
    // flash operations in the same order.
    const std::vector<Operation> operations = history(7, 400, kKeys);
    MemoryFlash dry;
    {
        Store store;
        ASSERT_EQ(store.open(dry.port()), Status::Ok);
        Model model;
        for (const Operation& op : operations)
            apply(store, model, op);
    }
    // The dry run's operation count bounds the cut loop, so every index from 0 to that count minus
    // one is cut once.
    ASSERT_GT(dry.operations, 300u);
    for (uint64_t cut = 0; cut < dry.operations; ++cut) {
        MemoryFlash flash;
        flash.cut_at = cut;
        Store store;
        ASSERT_EQ(store.open(flash.port()), Status::Ok);
        // `before` is the model after every completed operation, and `after` is what the
        // interrupted operation would make of it.
        Model before;
        Model after;
        for (const Operation& op : operations) {
            after = intended(before, op);
            // The operation is applied to a copy, so a partial model update from the interrupted
            // operation never reaches `before`.
            Model applied = before;
            const Status status = apply(store, applied, op);
            // Once the flash is cut, this operation's status means nothing, so the loop stops
            // before checking it.
            if (flash.cut)
                break;
            ASSERT_TRUE(status == Status::Ok || refused_cleanly(op, status, before))
                << "cut " << cut << " status " << static_cast<int>(status);
            before = applied;
        }
        // Because the cut index lies below the dry run's count, the same history must reach it.
        ASSERT_TRUE(flash.cut);
        // Return the flash to working order before reopening, as after power comes back.
        flash.cut_at = UINT64_MAX;
        flash.cut = false;
        Store reopened;
        ASSERT_EQ(reopened.open(flash.port()), Status::Ok);
        for (uint32_t key : kKeys) {
            const std::optional<Object> seen = stored(reopened, key);
            // A missing key passes when that model also lacks it. operator[] runs only after count
            // has found the key, so the models gain no entries.
            const bool as_before =
                seen ? before.count(key) && before[key] == *seen : !before.count(key);
            const bool as_after =
                seen ? after.count(key) && after[key] == *seen : !after.count(key);
            ASSERT_TRUE(as_before || as_after) << "cut " << cut << " key " << key;
        }
        // Key 0x42 is outside kKeys, so this write checks that the recovered store accepts new
        // objects without disturbing the checked keys.
        const std::vector<uint8_t> bytes = pattern(cut, 64);
        ASSERT_EQ(reopened.write_data(0x42, bytes.data(), bytes.size()), Status::Ok);
        ASSERT_EQ(stored(reopened, 0x42)->data, bytes);
    }
}

}  // namespace
