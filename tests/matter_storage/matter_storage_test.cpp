// The Matter configuration and key-value stores on the firmware's storage service, on the
// simulated chip in virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "configuration_manager_impl.h"
#include "kiro/core/kernel.h"
#include "key_value_store_manager_impl.h"
#include "migration_manager.h"
#include "silabs_config.h"
#include "storage_platform.h"

namespace {

using chip::DeviceLayer::ConfigurationManagerImpl;
using chip::DeviceLayer::Internal::SilabsConfig;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreManagerImpl;
using namespace matter_storage_test;
using namespace std::chrono_literals;

// Compared with code(err), the low 24 bits of each CHIP_ERROR, so bits above them do not affect
// the match.
constexpr uint32_t kNotFound = 0x201;
constexpr uint32_t kKvsNotFound = 0xA0;
constexpr uint32_t kKvsFull = 0x9F;
constexpr uint32_t kInvalidArgument = 0x2F;
constexpr uint32_t kBufferTooSmall = 0x19;
constexpr uint32_t kInternal = 0xAC;
// Key of the KVS slot map: 510 bytes of 255 little-endian 16-bit key hashes. The object for slot i
// is at 0x87501 + i, as the tests below show for slots 0 to 2.
constexpr uint32_t kMapKey = 0x87500;

KeyValueStoreManagerImpl& kvs() {
    return KeyValueStoreManagerImpl::sInstance;
}

// Keeps only the low 24 bits of the error value for comparison with the constants above.
uint32_t code(CHIP_ERROR err) {
    return err.AsInteger() & 0xFFFFFF;
}

// Returns an empty vector both for a missing object and for a present object of zero length, so
// callers check existence separately when that matters.
std::vector<uint8_t> stored(Nvm* nvm, uint32_t key) {
    size_t length = 0;
    if (!nvm_exists(nvm, key, &length))
        return {};
    std::vector<uint8_t> bytes(length);
    EXPECT_TRUE(length == 0 || nvm_read(nvm, key, bytes.data(), length));
    return bytes;
}

void put_raw(Nvm* nvm, uint32_t key, const std::string& bytes) {
    ASSERT_TRUE(nvm_write(nvm, key, bytes.data(), bytes.size()));
}

std::string get(const char* key) {
    char buffer[128] = {};
    size_t read = 0;
    const CHIP_ERROR err = kvs().Get(key, buffer, sizeof(buffer), &read);
    // A failure comes back as "error " plus the masked code in decimal. For example, kKvsNotFound
    // (0xA0) gives "error 160".
    return err == CHIP_NO_ERROR ? std::string(buffer, read) : "error " + std::to_string(code(err));
}

// Starts the store as the stack does and lets the clean-up thread (lower priority) finish.
void start_kvs() {
    // Init starts a clean-up thread at lower priority. The 50 ms delay lets it finish before the
    // test looks at slots or the stored map.
    ASSERT_EQ(kvs().Init(), CHIP_NO_ERROR);
    kiro_delay_ms(50);
}

// Builds a current-format map with the given hashes in their slots, low byte first, and zeros
// elsewhere. For example, slot 2 with hash 0x1234 sets bytes 4 and 5 to 0x34 and 0x12.
std::string map_of(std::initializer_list<std::pair<size_t, uint16_t>> slots) {
    std::string map(510, '\0');
    for (auto [slot, hash] : slots) {
        map[2 * slot] = static_cast<char>(hash & 0xFF);
        map[2 * slot + 1] = static_cast<char>(hash >> 8);
    }
    return map;
}

TEST(SilabsConfig, TypedValuesAndTheirErrors) {
    run_with_storage([](Nvm* nvm) {
        ASSERT_EQ(SilabsConfig::Init(), CHIP_NO_ERROR);
        uint32_t u32 = 0;
        uint16_t u16 = 0;
        uint64_t u64 = 0;
        bool flag = false;
        EXPECT_EQ(code(SilabsConfig::ReadConfigValue(0x87309, u32)), kNotFound);
        ASSERT_EQ(SilabsConfig::WriteConfigValue(0x87218, uint16_t{0x1234}), CHIP_NO_ERROR);
        EXPECT_EQ(stored(nvm, 0x87218), (std::vector<uint8_t>{0x34, 0x12}));
        // Reading a 2-byte value as uint32_t is refused as an invalid argument, so the requested
        // type's size must match the stored size.
        EXPECT_EQ(code(SilabsConfig::ReadConfigValue(0x87218, u32)), kInvalidArgument);
        ASSERT_EQ(SilabsConfig::ReadConfigValue(0x87218, u16), CHIP_NO_ERROR);
        EXPECT_EQ(u16, 0x1234);
        ASSERT_EQ(SilabsConfig::WriteConfigValue(0x87300, uint64_t{0x0102030405060708}),
                  CHIP_NO_ERROR);
        ASSERT_EQ(SilabsConfig::ReadConfigValue(0x87300, u64), CHIP_NO_ERROR);
        EXPECT_EQ(u64, 0x0102030405060708u);
        ASSERT_EQ(SilabsConfig::WriteConfigValue(0x87306, true), CHIP_NO_ERROR);
        ASSERT_EQ(SilabsConfig::ReadConfigValue(0x87306, flag), CHIP_NO_ERROR);
        EXPECT_TRUE(flag);

        // Keys outside the Matter ranges and the SDK's low keys.
        for (uint32_t key : {0x10000u, 0x871FFu, 0x87700u, 0x88000u}) {
            EXPECT_FALSE(SilabsConfig::ValidConfigKey(key)) << std::hex << key;
            EXPECT_EQ(code(SilabsConfig::WriteConfigValue(key, u32)), kInvalidArgument);
            EXPECT_EQ(code(SilabsConfig::WriteConfigValueStr(key, "x")), kNotFound);
        }
        EXPECT_TRUE(SilabsConfig::ValidConfigKey(0xFFFF));
        EXPECT_TRUE(SilabsConfig::ValidConfigKey(0x876FF));

        // Strings: no terminator stored, one NUL for the empty string.
        char text[8];
        size_t length = 99;
        // The empty string is kept as a single NUL and reads back as length 0. "CH" is kept as its
        // two bytes with no terminator.
        ASSERT_EQ(SilabsConfig::WriteConfigValueStr(0x8730A, ""), CHIP_NO_ERROR);
        EXPECT_EQ(stored(nvm, 0x8730A), std::vector<uint8_t>{0});
        ASSERT_EQ(SilabsConfig::ReadConfigValueStr(0x8730A, text, sizeof(text), length),
                  CHIP_NO_ERROR);
        EXPECT_EQ(length, 0u);
        EXPECT_STREQ(text, "");
        ASSERT_EQ(SilabsConfig::WriteConfigValueStr(0x8730A, "CH"), CHIP_NO_ERROR);
        EXPECT_EQ(stored(nvm, 0x8730A), (std::vector<uint8_t>{'C', 'H'}));
        // A null buffer of size 0 only asks for the length, here 2. A 2-byte buffer is too small,
        // since the two characters plus a terminator need 3, and length is reset to 0.
        EXPECT_EQ(SilabsConfig::ReadConfigValueStr(0x8730A, nullptr, 0, length), CHIP_NO_ERROR);
        EXPECT_EQ(length, 2u);
        EXPECT_EQ(code(SilabsConfig::ReadConfigValueStr(0x8730A, text, 2, length)),
                  kBufferTooSmall);
        EXPECT_EQ(length, 0u);
        // A present but empty object at a string key gives this code rather than success or
        // not-found.
        put_raw(nvm, 0x87200, "");
        EXPECT_EQ(code(SilabsConfig::ReadConfigValueStr(0x87200, text, sizeof(text), length)),
                  0x1Eu);

        // Binary values: from an offset, the first bufSize bytes when the rest is longer.
        const uint8_t blob[] = {1, 2, 3, 4, 5, 6};
        EXPECT_EQ(code(SilabsConfig::WriteConfigValueBin(0x87204, nullptr, 3)), kInvalidArgument);
        ASSERT_EQ(SilabsConfig::WriteConfigValueBin(0x87204, blob, sizeof(blob)), CHIP_NO_ERROR);
        uint8_t out[4] = {};
        // The offset counts into the 6 stored bytes {1..6}. Offset 3 leaves {4,5,6}, which fits in
        // 4 bytes. Offset 1 leaves 5 bytes, so the first 4 ({2,3,4,5}) are copied and too-small is
        // returned with length 4. Offset 7 is past the end.
        ASSERT_EQ(SilabsConfig::ReadConfigValueBin(0x87204, out, 4, length, 3), CHIP_NO_ERROR);
        EXPECT_EQ(length, 3u);
        EXPECT_EQ(out[0], 4);
        EXPECT_EQ(code(SilabsConfig::ReadConfigValueBin(0x87204, out, 4, length, 1)),
                  kBufferTooSmall);
        EXPECT_EQ(length, 4u);
        EXPECT_EQ(out[3], 5);
        EXPECT_EQ(code(SilabsConfig::ReadConfigValueBin(0x87204, out, 4, length, 7)),
                  kInvalidArgument);

        // Counters are NVM counter objects; a data object under a counter key is a read failure.
        ASSERT_EQ(SilabsConfig::WriteConfigValueCounter(5, 77), CHIP_NO_ERROR);
        ASSERT_EQ(SilabsConfig::ReadConfigValueCounter(5, u32), CHIP_NO_ERROR);
        EXPECT_EQ(u32, 77u);
        EXPECT_EQ(code(SilabsConfig::ReadConfigValueCounter(6, u32)), kNotFound);
        put_raw(nvm, 0x87407, "abcd");
        EXPECT_EQ(code(SilabsConfig::ReadConfigValueCounter(7, u32)), kInternal);

        // Clearing a key that was never written still succeeds.
        EXPECT_EQ(SilabsConfig::ClearConfigValue(0x87399), CHIP_NO_ERROR);
        EXPECT_EQ(SilabsConfig::ClearConfigValue(0x8730A), CHIP_NO_ERROR);
        EXPECT_FALSE(SilabsConfig::ConfigValueExists(0x8730A));
    });
}

TEST(MatterKvs, PutGetDeleteWithOffsetsAndShortBuffers) {
    run_with_storage([](Nvm* nvm) {
        start_kvs();
        EXPECT_EQ(get("missing"), "error 160");
        EXPECT_EQ(code(kvs().Delete("missing")), kKvsNotFound);
        EXPECT_EQ(code(kvs().Put(nullptr, "x", 1)), kInvalidArgument);

        ASSERT_EQ(kvs().Put("g/fidx", "0123456789", 10), CHIP_NO_ERROR);
        EXPECT_EQ(get("g/fidx"), "0123456789");
        // The first key goes to slot 0 and its object to 0x87501, holding the key text followed
        // directly by the value.
        const uint16_t hash = KeyValueStoreManagerImpl::hashKvsKeyString("g/fidx");
        EXPECT_EQ(kvs().SlotHash(0), hash);
        // One object: the key, then the value.
        const std::vector<uint8_t> object = stored(nvm, 0x87501);
        EXPECT_EQ(std::string(object.begin(), object.end()), "g/fidx0123456789");

        char buffer[4] = {};
        size_t read = 0;
        // Offset 7 of "0123456789" leaves "789", which fits in 4 bytes. Offset 2 leaves 8 bytes,
        // so only "2345" is returned, with too-small.
        ASSERT_EQ(kvs().Get("g/fidx", buffer, 4, &read, 7), CHIP_NO_ERROR);
        EXPECT_EQ(std::string(buffer, read), "789");
        EXPECT_EQ(code(kvs().Get("g/fidx", buffer, 4, &read, 2)), kBufferTooSmall);
        EXPECT_EQ(std::string(buffer, read), "2345");

        ASSERT_EQ(kvs().Put("g/fidx", "ab", 2), CHIP_NO_ERROR);  // replaced in its slot
        EXPECT_EQ(get("g/fidx"), "ab");
        // The new value is written in slot 0, so slot 1 stays free.
        EXPECT_EQ(kvs().SlotHash(1), 0);
        ASSERT_EQ(kvs().Put("empty", nullptr, 0), CHIP_NO_ERROR);
        EXPECT_EQ(get("empty"), "");

        ASSERT_EQ(kvs().Delete("g/fidx"), CHIP_NO_ERROR);
        EXPECT_EQ(kvs().SlotHash(0), 0);
        EXPECT_FALSE(nvm_exists(nvm, 0x87501, nullptr));
        EXPECT_EQ(get("g/fidx"), "error 160");

        // Key plus value beyond the NVM object limit.
        std::vector<uint8_t> big(4092 - 3);
        EXPECT_EQ(kvs().Put("abc", big.data(), big.size()), CHIP_NO_ERROR);
        EXPECT_EQ(code(kvs().Put("abcd", big.data(), big.size())), kInternal);
        EXPECT_EQ(get("abcd"), "error 160");
    });
}

TEST(MatterKvs, CollidingKeysTakeTwoSlots) {
    run_with_storage([](Nvm*) {
        start_kvs();
        std::map<uint16_t, std::string> seen;
        std::string first, second;
        // Tries "f/0/n", "f/1/n", and so on until two keys share a 16-bit hash. With 65536
        // possible hashes this stops within 65537 keys. Equal hashes then occupy slots 0 and 1,
        // and lookups must tell them apart by the key kept in each object.
        for (int i = 0; second.empty(); ++i) {
            const std::string key = "f/" + std::to_string(i) + "/n";
            auto [it, added] =
                seen.emplace(KeyValueStoreManagerImpl::hashKvsKeyString(key.c_str()), key);
            if (!added) {
                first = it->second;
                second = key;
            }
        }
        ASSERT_EQ(kvs().Put(first.c_str(), "one", 3), CHIP_NO_ERROR);
        ASSERT_EQ(kvs().Put(second.c_str(), "two", 3), CHIP_NO_ERROR);
        EXPECT_EQ(kvs().SlotHash(0), kvs().SlotHash(1));
        EXPECT_EQ(get(first.c_str()), "one");
        EXPECT_EQ(get(second.c_str()), "two");
        ASSERT_EQ(kvs().Delete(first.c_str()), CHIP_NO_ERROR);
        EXPECT_EQ(get(first.c_str()), "error 160");
        EXPECT_EQ(get(second.c_str()), "two");
    });
}

TEST(MatterKvs, FullStoreRefusesTheNextKey) {
    run_with_storage([](Nvm*) {
        start_kvs();
        // 255 keys fill all 255 slots of the 510-byte map. A new key is refused as full, while a
        // key already present can still be written.
        for (int i = 0; i < 255; ++i) {
            const std::string key = "k" + std::to_string(i);
            ASSERT_EQ(kvs().Put(key.c_str(), &i, 1), CHIP_NO_ERROR) << key;
        }
        EXPECT_EQ(code(kvs().Put("k255", "x", 1)), kKvsFull);
        EXPECT_EQ(get("k255"), "error 160");
        EXPECT_EQ(kvs().Put("k254", "y", 1), CHIP_NO_ERROR);  // an existing key still updates
        EXPECT_EQ(get("k254"), "y");
    });
}

// The map is saved only two seconds after the last change. "a" at 0 and "b" at 1500 ms mean
// nothing by 3499 ms and a save at 3500 ms.
TEST(MatterKvs, MapIsSavedTwoSecondsAfterTheLastChangeAndReloaded) {
    run_with_storage([](Nvm* nvm) {
        start_kvs();
        ASSERT_EQ(kvs().Put("a", "1", 1), CHIP_NO_ERROR);
        system_layer().AdvanceBy(1500ms);
        ASSERT_EQ(kvs().Put("b", "2", 1), CHIP_NO_ERROR);
        system_layer().AdvanceBy(1999ms);
        EXPECT_FALSE(nvm_exists(nvm, kMapKey, nullptr));
        system_layer().AdvanceBy(1ms);
        const std::vector<uint8_t> map = stored(nvm, kMapKey);
        ASSERT_EQ(map.size(), 510u);
        EXPECT_EQ(map[0] | map[1] << 8, KeyValueStoreManagerImpl::hashKvsKeyString("a"));
        EXPECT_EQ(map[2] | map[3] << 8, KeyValueStoreManagerImpl::hashKvsKeyString("b"));

        start_kvs();  // as after a restart
        EXPECT_EQ(get("a"), "1");
        EXPECT_EQ(get("b"), "2");
    });
}

// Stored data is not trusted: a map slot whose object is gone, an object too short for its key,
// a map of the wrong size.
TEST(MatterKvs, UntrustedStoredDataAtStartUp) {
    run_with_storage([](Nvm* nvm) {
        // Slot 0 has no object and slot 1's object "g/sh" is shorter than its key. Slot 2's object
        // splits as key "good" and value "value". The migration counter is set first so Init does
        // not migrate this map.
        const uint16_t ghost = KeyValueStoreManagerImpl::hashKvsKeyString("ghost");
        const uint16_t shorty = KeyValueStoreManagerImpl::hashKvsKeyString("g/shorty");
        const uint16_t good = KeyValueStoreManagerImpl::hashKvsKeyString("good");
        put_raw(nvm, 0x87403, std::string("\x04\0\0\0", 4));  // migrations done
        put_raw(nvm, kMapKey, map_of({{0, ghost}, {1, shorty}, {2, good}}));
        put_raw(nvm, 0x87502, "g/sh");
        put_raw(nvm, 0x87503, "goodvalue");
        ASSERT_EQ(kvs().Init(), CHIP_NO_ERROR);
        // Before the clean-up has run, a lookup that hits the vanished slot says so.
        EXPECT_EQ(get("ghost"), "error 160");
        EXPECT_NE(matter_log().find("potential Shadow key detected"), std::string::npos);
        EXPECT_EQ(get("g/shorty"), "error 160");
        EXPECT_EQ(get("good"), "value");
        // Init returns before the clean-up. After it, slot 0 is cleared, and slot 1 stays because
        // an object exists even though it is too short. The cleared map is saved with one more
        // stack lock.
        const size_t locks = lock_count();
        kiro_delay_ms(50);
        EXPECT_EQ(lock_count(), locks + 1);  // the clean-up saved under the stack lock
        EXPECT_EQ(kvs().SlotHash(0), 0);
        EXPECT_EQ(kvs().SlotHash(1), shorty);  // its object exists
        EXPECT_EQ(stored(nvm, kMapKey)[0], 0);

        // A truncated map is refused; the store starts empty and works.
        put_raw(nvm, kMapKey, map_of({{2, good}}).substr(0, 509));
        start_kvs();
        EXPECT_EQ(get("good"), "error 160");
        EXPECT_FALSE(nvm_exists(nvm, 0x87503, nullptr));
        ASSERT_EQ(kvs().Put("good", "again", 5), CHIP_NO_ERROR);
        EXPECT_EQ(get("good"), "again");
    });
}

// On a blank store the start sets the migration counter to 4. Each ConfigurationManager Init adds
// one to the boot count and keeps the same 16-character unique id.
TEST(MatterMigration, BlankDeviceRunsAllFourAndCountsTheBoot) {
    run_with_storage([](Nvm* nvm) {
        start_kvs();
        EXPECT_EQ(stored(nvm, 0x87403), (std::vector<uint8_t>{4, 0, 0, 0}));
        ConfigurationManagerImpl& config = ConfigurationManagerImpl::GetDefaultInstance();
        ASSERT_EQ(config.Init(), CHIP_NO_ERROR);
        uint32_t boots = 0;
        ASSERT_EQ(config.GetRebootCount(boots), CHIP_NO_ERROR);
        EXPECT_EQ(boots, 1u);
        char id[33] = {};
        ASSERT_EQ(config.GetUniqueId(id, sizeof(id)), CHIP_NO_ERROR);
        EXPECT_EQ(std::strlen(id), 16u);
        ASSERT_EQ(config.Init(), CHIP_NO_ERROR);
        ASSERT_EQ(config.GetRebootCount(boots), CHIP_NO_ERROR);
        EXPECT_EQ(boots, 2u);
        char again[33] = {};
        ASSERT_EQ(config.GetUniqueId(again, sizeof(again)), CHIP_NO_ERROR);
        EXPECT_STREQ(again, id);

        // Damaged values: a boot count of the wrong size restarts at one, an empty unique id
        // is replaced.
        put_raw(nvm, 0x87321, "\x07\x00");
        put_raw(nvm, 0x87318, "");
        ASSERT_EQ(config.Init(), CHIP_NO_ERROR);
        ASSERT_EQ(config.GetRebootCount(boots), CHIP_NO_ERROR);
        EXPECT_EQ(boots, 1u);
        ASSERT_EQ(config.GetUniqueId(again, sizeof(again)), CHIP_NO_ERROR);
        EXPECT_EQ(std::strlen(again), 16u);
    });
}

TEST(MatterMigration, OlderLayoutsAreBroughtUpToDate) {
    run_with_storage([](Nvm* nvm) {
        // Legacy key map: 120 key strings of 33 bytes, slot objects holding only the value.
        std::string legacy(3960, '\0');
        std::memcpy(&legacy[0], "g/fidx", 6);
        std::memset(&legacy[33], 'k', 33);     // no terminator: cut to 32 characters
        std::memcpy(&legacy[66], "f/1/n", 5);  // its object is missing
        put_raw(nvm, kMapKey, legacy);
        put_raw(nvm, 0x87501, "fabric-index");
        put_raw(nvm, 0x87502, "long");
        // Credential locations where the boot count range is now, and the older counters.
        ASSERT_EQ(SilabsConfig::Init(), CHIP_NO_ERROR);
        // After migration, the 8 values at 0x87321 and up appear at 0x87220 and up. The counters
        // at 0x87400 and 0x87401 move to 0x87321 and 0x87322. The uint16_t at 0x87308 moves to
        // 0x87218, and both old keys are removed.
        for (uint32_t i = 0; i < 8; ++i)
            ASSERT_EQ(SilabsConfig::WriteConfigValue(0x87321 + i, 100 + i), CHIP_NO_ERROR);
        ASSERT_EQ(SilabsConfig::WriteConfigValue(0x87400, uint32_t{7}), CHIP_NO_ERROR);
        ASSERT_EQ(SilabsConfig::WriteConfigValue(0x87401, uint32_t{12}), CHIP_NO_ERROR);
        ASSERT_EQ(SilabsConfig::WriteConfigValue(0x87308, uint16_t{3}), CHIP_NO_ERROR);

        start_kvs();
        EXPECT_EQ(get("g/fidx"), "fabric-index");
        EXPECT_EQ(get(std::string(32, 'k').c_str()), "long");
        EXPECT_EQ(kvs().SlotHash(2), 0);
        EXPECT_EQ(stored(nvm, kMapKey).size(), 510u);
        uint32_t value = 0;
        for (uint32_t i = 0; i < 8; ++i) {
            ASSERT_EQ(SilabsConfig::ReadConfigValue(0x87220 + i, value), CHIP_NO_ERROR);
            EXPECT_EQ(value, 100 + i);
        }
        ASSERT_EQ(SilabsConfig::ReadConfigValue(0x87321, value), CHIP_NO_ERROR);
        EXPECT_EQ(value, 7u);
        ASSERT_EQ(SilabsConfig::ReadConfigValue(0x87322, value), CHIP_NO_ERROR);
        EXPECT_EQ(value, 12u);
        EXPECT_FALSE(nvm_exists(nvm, 0x87400, nullptr));
        uint16_t version = 0;
        ASSERT_EQ(SilabsConfig::ReadConfigValue(0x87218, version), CHIP_NO_ERROR);
        EXPECT_EQ(version, 3);
        EXPECT_FALSE(nvm_exists(nvm, 0x87308, nullptr));
        EXPECT_EQ(stored(nvm, 0x87403), (std::vector<uint8_t>{4, 0, 0, 0}));

        // Already applied: nothing moves again.
        ASSERT_EQ(SilabsConfig::WriteConfigValue(0x87308, uint16_t{9}), CHIP_NO_ERROR);
        start_kvs();
        ASSERT_EQ(SilabsConfig::ReadConfigValue(0x87218, version), CHIP_NO_ERROR);
        EXPECT_EQ(version, 3);
    });
}

TEST(MatterMigration, LostMigrationCounterLeavesACurrentMapAlone) {
    run_with_storage([](Nvm* nvm) {
        // With no migration counter but a map of the current 510-byte size, the map is used as is.
        // Its object keeps its 7 bytes and is not rewritten.
        put_raw(nvm, kMapKey, map_of({{0, KeyValueStoreManagerImpl::hashKvsKeyString("g/fidx")}}));
        put_raw(nvm, 0x87501, "g/fidx1");
        start_kvs();
        EXPECT_EQ(get("g/fidx"), "1");
        EXPECT_EQ(stored(nvm, 0x87501).size(), 7u);
    });
}

TEST(MatterMigration, UnreadableLegacyMapErasesTheStore) {
    run_with_storage([](Nvm* nvm) {
        // 4000 bytes matches neither the 510-byte nor the 3960-byte layout. Migration fails and
        // erases the slot objects, and the store then works from empty.
        put_raw(nvm, kMapKey, std::string(4000, 'x'));  // longer than any legacy map
        put_raw(nvm, 0x87501, "orphan");
        start_kvs();
        EXPECT_NE(matter_log().find("Migration failed ! Kvs Key map could not be recovered"),
                  std::string::npos);
        EXPECT_FALSE(nvm_exists(nvm, 0x87501, nullptr));
        ASSERT_EQ(kvs().Put("g/fidx", "1", 1), CHIP_NO_ERROR);
        EXPECT_EQ(get("g/fidx"), "1");
    });
}

TEST(MatterConfiguration, FactoryResetKeepsFactoryDataAndCounters) {
    run_with_storage([](Nvm* nvm) {
        start_kvs();
        ConfigurationManagerImpl& config = ConfigurationManagerImpl::GetDefaultInstance();
        ASSERT_EQ(config.Init(), CHIP_NO_ERROR);
        char id[33] = {};
        ASSERT_EQ(config.GetUniqueId(id, sizeof(id)), CHIP_NO_ERROR);
        ASSERT_EQ(config.StoreSerialNumber("K40-0001", 8), CHIP_NO_ERROR);
        ASSERT_EQ(config.StoreTotalOperationalHours(5), CHIP_NO_ERROR);
        // Written at 0x1201 and read back at 0x0001 after the reset, which both the write and the
        // reset leave intact. 0x0009 was never written and reads as not found.
        ASSERT_EQ(config.WritePersistedStorageValue(0x1201, 42), CHIP_NO_ERROR);  // index 1
        ASSERT_EQ(kvs().Put("f/1/n", "noc", 3), CHIP_NO_ERROR);

        config.InitiateFactoryReset();
        // InitiateFactoryReset only schedules the work, so the unique id at 0x87318 still exists
        // until run_scheduled_work runs exactly one item.
        EXPECT_TRUE(nvm_exists(nvm, 0x87318, nullptr));  // runs as work on the Matter thread
        EXPECT_EQ(run_scheduled_work(), 1u);
        EXPECT_NE(matter_log().find("Performing factory reset"), std::string::npos);
        // The reset removes every key from 0x87300 to 0x87322, the KVS entries and the map. It
        // keeps the serial number at 0x87200 and the migration counter. Total operational hours
        // read back as 0 after the reset.
        for (uint32_t key = 0x87300; key <= 0x87322; ++key)
            EXPECT_FALSE(nvm_exists(nvm, key, nullptr)) << std::hex << key;
        EXPECT_EQ(get("f/1/n"), "error 160");
        EXPECT_FALSE(nvm_exists(nvm, kMapKey, nullptr));
        uint32_t value = 0;
        ASSERT_EQ(config.ReadPersistedStorageValue(0x0001, value), CHIP_NO_ERROR);
        EXPECT_EQ(value, 42u);
        EXPECT_EQ(code(config.ReadPersistedStorageValue(0x0009, value)), kKvsNotFound);
        EXPECT_EQ(stored(nvm, 0x87403), (std::vector<uint8_t>{4, 0, 0, 0}));
        char serial[33] = {};
        size_t length = 0;
        EXPECT_EQ(SilabsConfig::ReadConfigValueStr(0x87200, serial, sizeof(serial), length),
                  CHIP_NO_ERROR);
        EXPECT_STREQ(serial, "K40-0001");
        EXPECT_EQ(config.GetTotalOperationalHours(value), CHIP_NO_ERROR);
        EXPECT_EQ(value, 0u);

        // The next start-up makes a new unique id and counts from one again.
        ASSERT_EQ(config.Init(), CHIP_NO_ERROR);
        char fresh[33] = {};
        ASSERT_EQ(config.GetUniqueId(fresh, sizeof(fresh)), CHIP_NO_ERROR);
        EXPECT_STRNE(fresh, id);
        ASSERT_EQ(config.GetRebootCount(value), CHIP_NO_ERROR);
        EXPECT_EQ(value, 1u);
    });
}

}  // namespace
