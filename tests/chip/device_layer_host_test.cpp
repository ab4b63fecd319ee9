// The device layer on the host platform: event loop and lock across threads, the file-backed
// key-value store, the configuration manager, memory counters and the object pool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "chip/device_layer/device_layer.h"
#include "chip/device_layer/kvs_persistent_storage_delegate.h"
#include "chip/host/host_config.h"
#include "chip/host/host_kvs.h"
#include "chip/host/host_platform_manager.h"
#include "chip/platform/memory.h"
#include "chip/support/pool.h"

namespace {

using namespace chip;
using namespace chip::DeviceLayer;
using PersistedStorage::KeyValueStoreManagerImpl;
using PersistedStorage::KeyValueStoreMgr;

// Waits (bounded, so a fault fails instead of hanging) until `done` is true.
class Signal {
public:
    // The flag is set under the mutex before notifying, so a waiter between its predicate check
    // and its sleep cannot miss the change.
    void Set() {
        std::lock_guard<std::mutex> guard(mLock);
        mDone = true;
        mCondition.notify_all();
    }
    // Returns false if ten seconds pass without Set. If Set came first, the predicate is already
    // true and Wait returns at once.
    bool Wait() {
        std::unique_lock<std::mutex> guard(mLock);
        return mCondition.wait_for(guard, std::chrono::seconds(10), [this] { return mDone; });
    }

private:
    std::mutex mLock;
    std::condition_variable mCondition;
    bool mDone = false;
};

std::string MakeTempDirectory() {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array. On failure an
    // empty string comes back, which suite setup asserts against.
    char pattern[] = "/tmp/chip_device_layer_XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir != nullptr ? dir : "";
}

class HostDeviceLayer : public ::testing::Test {
protected:
    // Runs once per suite, so every HostDeviceLayer test shares one initialized stack and one
    // directory. The refused second init and the reboot count of 1 rely on this.
    static void SetUpTestSuite() {
        sDirectory = MakeTempDirectory();
        ASSERT_FALSE(sDirectory.empty());
        // The directory is set before the stack starts; the key-value test later reloads its file
        // from this directory.
        HostPlatform::SetStorageDirectory(sDirectory.c_str());
        ASSERT_EQ(PlatformMgr().InitChipStack(), CHIP_NO_ERROR);
    }
    // Removes the directory and everything written into it.
    static void TearDownTestSuite() { std::filesystem::remove_all(sDirectory); }

    static std::string sDirectory;
};
std::string HostDeviceLayer::sDirectory;

TEST_F(HostDeviceLayer, SecondInitIsRefused) {
    EXPECT_EQ(PlatformMgr().InitChipStack(), CHIP_ERROR_INCORRECT_STATE);
}

TEST_F(HostDeviceLayer, WorkTimersAndEventsFromOtherThreadsRunOnTheLoop) {
    struct State {
        std::thread::id loopThread;
        std::atomic<int> work{0};
        std::atomic<bool> lockedInWork{false};
        std::atomic<int> publicEvents{0};
        Signal timerFired;
        Signal eventSeen;
    } state;

    // Only a commissioning-complete event for fabric 3 counts. The State pointer comes back
    // through the intptr_t argument given at registration.
    auto handler = [](const ChipDeviceEvent* event, intptr_t arg) {
        auto* s = reinterpret_cast<State*>(arg);
        if (event->Type == DeviceEventType::kCommissioningComplete &&
            event->CommissioningComplete.fabricIndex == 3) {
            s->publicEvents++;
            s->eventSeen.Set();
        }
    };
    // The handler points at this stack-local state, so it must be removed before the test returns.
    ASSERT_EQ(PlatformMgr().AddEventHandler(handler, reinterpret_cast<intptr_t>(&state)),
              CHIP_NO_ERROR);
    ASSERT_EQ(PlatformMgr().StartEventLoopTask(), CHIP_NO_ERROR);

    // From this (non-loop) thread: work, a lambda, a timer started under the lock, an event.
    ASSERT_EQ(PlatformMgr().ScheduleWork(
                  [](intptr_t arg) {
                      auto* s = reinterpret_cast<State*>(arg);
                      // Records which thread ran the work and whether it held the stack lock at
                      // that moment.
                      s->loopThread = std::this_thread::get_id();
                      s->lockedInWork = PlatformMgr().IsChipStackLockedByCurrentThread();
                      s->work++;
                  },
                  reinterpret_cast<intptr_t>(&state)),
              CHIP_NO_ERROR);
    State* s = &state;
    ASSERT_EQ(PlatformMgr().ScheduleLambda([s] { s->work++; }), CHIP_NO_ERROR);

    // The timer is started from this non-loop thread, so the stack lock is taken around the call.
    PlatformMgr().LockChipStack();
    EXPECT_TRUE(PlatformMgr().IsChipStackLockedByCurrentThread());
    // A zero timeout lets the timer fire on one of the loop's next passes.
    ASSERT_EQ(
        SystemLayer().StartTimer(
            System::Clock::Timeout(0),
            [](System::Layer*, void* ctx) { static_cast<State*>(ctx)->timerFired.Set(); }, &state),
        CHIP_NO_ERROR);
    PlatformMgr().UnlockChipStack();

    ChipDeviceEvent event;
    event.Type = DeviceEventType::kCommissioningComplete;
    event.CommissioningComplete.fabricIndex = 3;
    ASSERT_EQ(PlatformMgr().PostEvent(&event), CHIP_NO_ERROR);

    // The test waits for the timer and the event before stopping the loop, so stopping cannot cut
    // them off.
    EXPECT_TRUE(state.timerFired.Wait());
    EXPECT_TRUE(state.eventSeen.Wait());
    ASSERT_EQ(PlatformMgr().StopEventLoopTask(), CHIP_NO_ERROR);
    // The work item and the lambda each add one, giving 2.
    EXPECT_EQ(state.work.load(), 2);
    EXPECT_TRUE(state.lockedInWork.load());
    // The work must have run on the loop's thread, not on the test thread.
    EXPECT_NE(state.loopThread, std::this_thread::get_id());
    EXPECT_EQ(state.publicEvents.load(), 1);
    // After stopping, this thread must not hold the lock of a loop that is still running.
    EXPECT_FALSE(PlatformMgr().IsChipStackLockedByCurrentThread() &&
                 PlatformMgrImpl().IsEventLoopRunning());
    PlatformMgr().RemoveEventHandler(handler, reinterpret_cast<intptr_t>(&state));
}

TEST_F(HostDeviceLayer, FullQueueLosesTheEventWithAnError) {
    // The loop is not running, so nothing drains the queue.
    ChipDeviceEvent event;
    event.Type = DeviceEventType::kNoOp;
    size_t accepted = 0;
    // This relies on the previous test having stopped the loop. The ASSERT_LE bound turns a queue
    // that never fills into a failure instead of an endless loop.
    while (PlatformMgr().PostEvent(&event) == CHIP_NO_ERROR) {
        ASSERT_LE(++accepted, PlatformManagerImpl::kEventQueueLength);
    }
    EXPECT_EQ(PlatformMgr().PostEvent(&event), CHIP_ERROR_NO_MEMORY);
    // Drain by running the loop until a last work item has run.
    Signal drained;
    ASSERT_EQ(PlatformMgr().StartEventLoopTask(), CHIP_NO_ERROR);
    // ScheduleWork goes through the same full queue, so it is retried until the running loop has
    // freed room. The signal item running then shows the queue is being processed.
    while (PlatformMgr().ScheduleWork([](intptr_t arg) { reinterpret_cast<Signal*>(arg)->Set(); },
                                      reinterpret_cast<intptr_t>(&drained)) != CHIP_NO_ERROR) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(drained.Wait());
    ASSERT_EQ(PlatformMgr().StopEventLoopTask(), CHIP_NO_ERROR);
}

TEST_F(HostDeviceLayer, KeyValueStoreReadsWritesAndPersists) {
    const uint8_t value[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(KeyValueStoreMgr().Put("g/a", value, sizeof(value)), CHIP_NO_ERROR);

    uint8_t buffer[8] = {};
    size_t read = 0;
    EXPECT_EQ(KeyValueStoreMgr().Get("g/a", buffer, sizeof(buffer), &read), CHIP_NO_ERROR);
    EXPECT_EQ(read, 5u);
    // Reading at offset 2 into a 2-byte buffer returns bytes 3 and 4. It reports too small because
    // value[4] is left unread, while read still says 2.
    EXPECT_EQ(KeyValueStoreMgr().Get("g/a", buffer, 2, &read, 2), CHIP_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(buffer[0], 3);
    EXPECT_EQ(buffer[1], 4);
    EXPECT_EQ(KeyValueStoreMgr().Get("g/missing", buffer, sizeof(buffer)),
              CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    EXPECT_EQ(KeyValueStoreMgr().Delete("g/missing"), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    // The key is 37 characters, above the 32-character limit its text names.
    EXPECT_EQ(KeyValueStoreMgr().Put("this/key/is/longer/than/32/characters", value, 1),
              CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(KeyValueStoreMgr().Get(nullptr, buffer, sizeof(buffer)), CHIP_ERROR_INVALID_ARGUMENT);

    // Through the delegate the server uses, and after reloading the file.
    KvsPersistentStorageDelegate storage;
    // The delegate wraps the same store, so it sees g/a written directly above.
    ASSERT_EQ(storage.Init(&KeyValueStoreMgr()), CHIP_NO_ERROR);
    EXPECT_TRUE(storage.SyncDoesKeyExist("g/a"));
    ASSERT_EQ(storage.SyncSetKeyValue("g/b", "xyz", 3), CHIP_NO_ERROR);
    // Re-initializing reloads the file, so reading g/b afterwards shows the write was persisted.
    ASSERT_EQ(KeyValueStoreManagerImpl::sInstance.Init((sDirectory + "/chip_kvs.bin").c_str()),
              CHIP_NO_ERROR);
    char text[4] = {};
    // size goes in as the buffer capacity of 4 and comes out as the length 3. text was
    // zero-filled, so its fourth byte ends the string.
    uint16_t size = sizeof(text);
    ASSERT_EQ(storage.SyncGetKeyValue("g/b", text, size), CHIP_NO_ERROR);
    EXPECT_EQ(size, 3);
    EXPECT_STREQ(text, "xyz");
    ASSERT_EQ(storage.SyncDeleteKeyValue("g/b"), CHIP_NO_ERROR);
    EXPECT_FALSE(storage.SyncDoesKeyExist("g/b"));
}

TEST(HostFileStore, DamagedFileIsRefused) {
    const std::string dir = MakeTempDirectory();
    const std::string path = dir + "/store.bin";
    {
        // This store's scope ends before the file is truncated.
        chip::Host::FileStore store;
        ASSERT_EQ(store.Init(path), CHIP_NO_ERROR);
        ASSERT_EQ(store.Put("k", reinterpret_cast<const uint8_t*>("value"), 5), CHIP_NO_ERROR);
    }
    // Truncate inside the value: the length says more than the file holds.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 2);
    chip::Host::FileStore store;
    // With 2 bytes cut, the stored length points past the end, so Init refuses the file. The store
    // is then unusable, and Put fails with incorrect state.
    EXPECT_EQ(store.Init(path), CHIP_ERROR_INTEGRITY_CHECK_FAILED);
    EXPECT_EQ(store.Put("k", nullptr, 0), CHIP_ERROR_INCORRECT_STATE);
    std::filesystem::remove_all(dir);
}

TEST_F(HostDeviceLayer, ConfigurationCountsBootsKeepsUniqueIdAndResets) {
    ConfigurationManager& config = ConfigurationMgr();
    uint32_t boots = 0;
    ASSERT_EQ(config.GetRebootCount(boots), CHIP_NO_ERROR);
    // One boot has been counted: the suite started the stack once in a fresh directory.
    EXPECT_EQ(boots, 1u);
    char uniqueId[33] = {};
    ASSERT_EQ(config.GetUniqueId(uniqueId, sizeof(uniqueId)), CHIP_NO_ERROR);
    // The id is 16 uppercase hex characters, so the 33-byte buffer has room to spare.
    EXPECT_EQ(std::strlen(uniqueId), 16u);
    EXPECT_EQ(std::strspn(uniqueId, "0123456789ABCDEF"), 16u);

    uint8_t location = 0xFF;
    ASSERT_EQ(config.GetRegulatoryLocation(location), CHIP_NO_ERROR);
    EXPECT_EQ(location, 0);  // the location capability, indoor
    uint32_t hours = 99;
    ASSERT_EQ(config.GetTotalOperationalHours(hours), CHIP_NO_ERROR);
    EXPECT_EQ(hours, 0u);
    char small[2];
    // A 2-byte buffer cannot hold the id.
    EXPECT_EQ(config.GetUniqueId(small, sizeof(small)), CHIP_ERROR_BUFFER_TOO_SMALL);
    uint16_t rebootCount = 0;
    // The diagnostic provider reports the same count through a 16-bit value.
    ASSERT_EQ(GetDiagnosticDataProvider().GetRebootCount(rebootCount), CHIP_NO_ERROR);
    EXPECT_EQ(rebootCount, 1);

    // A second start-up counts another boot and keeps the id.
    ASSERT_EQ(config.Init(), CHIP_NO_ERROR);
    ASSERT_EQ(config.GetRebootCount(boots), CHIP_NO_ERROR);
    EXPECT_EQ(boots, 2u);
    char again[33] = {};
    ASSERT_EQ(config.GetUniqueId(again, sizeof(again)), CHIP_NO_ERROR);
    EXPECT_STREQ(again, uniqueId);

    // Factory reset: the run-time configuration and the key-value store go, counters stay.
    ASSERT_EQ(config.WritePersistedStorageValue(3, 77), CHIP_NO_ERROR);
    ASSERT_EQ(KeyValueStoreMgr().Put("g/keep-not", "1", 1), CHIP_NO_ERROR);
    // It is called directly with argument 0 rather than being scheduled on the loop.
    ConfigurationManagerImpl::DoFactoryReset(0);
    EXPECT_EQ(config.GetUniqueId(again, sizeof(again)), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    EXPECT_EQ(config.GetRebootCount(boots), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    uint8_t byte;
    EXPECT_EQ(KeyValueStoreMgr().Get("g/keep-not", &byte, 1),
              CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    uint32_t counter = 0;
    ASSERT_EQ(config.ReadPersistedStorageValue(3, counter), CHIP_NO_ERROR);
    EXPECT_EQ(counter, 77u);
    EXPECT_EQ(config.ReadPersistedStorageValue(4, counter),
              CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
}

TEST(PlatformMemory, CountsBytesBlocksAndPeak) {
    const Platform::MemoryStats before = Platform::GetMemoryStats();
    void* a = Platform::MemoryAlloc(100);
    auto* b = static_cast<uint8_t*>(Platform::MemoryCalloc(10, 5));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Calloc zeroes all 10 * 5 = 50 bytes, and index 49 is the last of them.
    EXPECT_EQ(b[49], 0);
    b = static_cast<uint8_t*>(Platform::MemoryRealloc(b, 200));
    ASSERT_NE(b, nullptr);
    Platform::MemoryStats during = Platform::GetMemoryStats();
    // a's 100 bytes plus b regrown to 200 give 300 bytes in 2 blocks. The calloc's 50 bytes are
    // replaced, not added.
    EXPECT_EQ(during.bytesInUse - before.bytesInUse, 300u);
    EXPECT_EQ(during.blocksInUse - before.blocksInUse, 2u);
    EXPECT_GE(during.peakBytesInUse, before.bytesInUse + 300u);
    Platform::MemoryFree(a);
    Platform::MemoryFree(b);
    // Freeing null is allowed and must leave every counter unchanged.
    Platform::MemoryFree(nullptr);
    EXPECT_EQ(Platform::GetMemoryStats().bytesInUse, before.bytesInUse);
    // SIZE_MAX / 2 * 4 overflows size_t, so calloc must return null instead of a wrapped small
    // block.
    EXPECT_EQ(Platform::MemoryCalloc(SIZE_MAX / 2, 4), nullptr);

    auto owned = Platform::MakeUnique<std::string>("text");
    ASSERT_TRUE(owned);
    EXPECT_EQ(*owned, "text");
}

TEST(ObjectPool, CreatesUpToCapacityAndReusesReleasedSlots) {
    struct Item {
        explicit Item(int v) : value(v) {}
        int value;
    };
    BitMapObjectPool<Item, 33> pool;
    std::vector<Item*> items;
    for (int i = 0; i < 33; ++i) {
        items.push_back(pool.CreateObject(i));
        ASSERT_NE(items.back(), nullptr);
    }
    EXPECT_TRUE(pool.Exhausted());
    EXPECT_EQ(pool.CreateObject(99), nullptr);
    // Slots 32 and 5 are freed, and the next create must land in slot 5.
    pool.ReleaseObject(items[32]);
    pool.ReleaseObject(items[5]);
    Item* reused = pool.CreateObject(42);
    EXPECT_EQ(reused, items[5]);
    int sum = 0;
    EXPECT_EQ(pool.ForEachActiveObject([&](Item* item) {
        sum += item->value;
        return Loop::Continue;
    }),
              Loop::Finish);
    // Values 0 to 31 sum to 31 * 32 / 2 = 496. Slot 5 now holds 42 and slot 32 is gone, so 496 - 5
    // + 42 = 533.
    EXPECT_EQ(sum, (31 * 32) / 2 - 5 + 42);
    // Returning Break stops the walk at the first object, and Break is passed back.
    EXPECT_EQ(pool.ForEachActiveObject([](Item*) { return Loop::Break; }), Loop::Break);
    pool.ReleaseAll();
    // ReleaseAll leaves no object allocated.
    EXPECT_EQ(pool.Allocated(), 0u);
}

}  // namespace
