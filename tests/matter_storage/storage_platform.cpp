#include "storage_platform.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "chip/crypto/random.h"
#include "chip/device_layer/device_layer.h"
#include "chip/device_layer/diagnostic_data_provider.h"
#include "chip/device_layer/platform_manager.h"
#include "chip/support/logging.h"
#include "nwp_run.h"
#include "kiro/core/mutex.h"
#include "kiro/core/record.h"

namespace chip::DeviceLayer {

class PlatformManagerImpl final : public PlatformManager {
public:
    // The single object that PlatformMgr returns and that every helper below reads and resets.
    static PlatformManagerImpl sInstance;
    // Left null until the first LockChipStack call, so the mutex is allocated during a run rather
    // than at static initialisation.
    KiroMutex* lock = nullptr;
    // Only ever incremented, because UnlockChipStack does not decrement it, so lock_count reports
    // the total number of acquisitions and not the current depth.
    size_t locks = 0;
    // ScheduleWork only appends to this queue; nothing in it runs until run_scheduled_work is
    // called.
    std::vector<std::pair<AsyncWorkFunct, intptr_t>> work;
};
PlatformManagerImpl PlatformManagerImpl::sInstance;

PlatformManager& PlatformMgr() {
    return PlatformManagerImpl::sInstance;
}
void PlatformManager::LockChipStack() {
    auto& impl = PlatformManagerImpl::sInstance;
    if (impl.lock == nullptr)
        impl.lock = kiro_mutex_alloc(KiroMutexTypeNormal);
    // ASSERT_EQ returns from this void function on failure, so a failed acquire is not counted.
    ASSERT_EQ(kiro_mutex_acquire(impl.lock, KiroWaitForever), KiroStatusOk);
    ++impl.locks;
}
void PlatformManager::UnlockChipStack() {
    ASSERT_EQ(kiro_mutex_release(PlatformManagerImpl::sInstance.lock), KiroStatusOk);
}
CHIP_ERROR PlatformManager::ScheduleWork(AsyncWorkFunct workFunct, intptr_t arg) {
    PlatformManagerImpl::sInstance.work.emplace_back(workFunct, arg);
    return CHIP_NO_ERROR;
}

// Hands out the ManualSystemLayer that start_fresh rebuilds for each run, so timers started by the
// storage advance only when the test moves that layer's clock.
System::Layer& SystemLayerImpl() {
    return matter_storage_test::system_layer();
}
Inet::EndPointManager& UDPEndPointManagerImpl() {
    std::abort();  // the storage opens no endpoint
}
DiagnosticDataProvider& GetDiagnosticDataProviderImpl() {
    std::abort();  // nor asks for diagnostics
}

}  // namespace chip::DeviceLayer

namespace {
// Grown by firmware code during a run: room made on the host (see reserved_record).
constexpr size_t kLogRoom = 64 * 1024;
// start_fresh reserves this many queue slots before each run, so up to 64 ScheduleWork calls
// append without growing the vector.
constexpr size_t kWorkRoom = 64;
std::string log_lines = k40test::reserved_record<std::string>(kLogRoom);
}  // namespace

void chip::Logging::Platform::LogV(const char* module, uint8_t category, const char* format,
                                   va_list args) {
    char line[256];
    // Output longer than 255 characters is truncated to fit the buffer with its terminator.
    std::vsnprintf(line, sizeof(line), format, args);
    // Each call adds one line: module, numeric category and message separated by spaces, for
    // example "nvm 2 text".
    log_lines += std::string(module) + " " + std::to_string(category) + " " + line + "\n";
}

namespace matter_storage_test {
namespace {

int wifi_record_data;
// run_with_nwp is given a plain function with no argument, so open_storage finds the body here;
// run_with_storage sets it before the boot.
void (*test_body)(Nvm*);

int fixed_entropy(void*, uint8_t* out, size_t length) {
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<uint8_t>(i * 13 + 7);
    return 0;
}

void open_storage() {
    kiro_record_create("wifi", &wifi_record_data);
    nvm_on_system_start();
    ASSERT_EQ(chip::Crypto::DRBG_Init(fixed_entropy, nullptr), CHIP_NO_ERROR);
    // The body runs while "nvm" is open, and the record is closed only after the body returns.
    test_body(static_cast<Nvm*>(kiro_record_open("nvm")));
    kiro_record_close("nvm");
}

// Wrapped in an optional so start_fresh can destroy the layer and construct a new one in place.
std::optional<chip::System::ManualSystemLayer> layer{std::in_place};

// What a run's firmware left in the stand-ins (a lock on its heap, work and timers for its
// objects, its log) is gone when the next run boots.
void start_fresh() {
    auto& platform = chip::DeviceLayer::PlatformManagerImpl::sInstance;
    platform.lock = nullptr;
    platform.locks = 0;
    platform.work.clear();
    platform.work.reserve(kWorkRoom);
    log_lines.clear();
    layer.emplace();
}

}  // namespace

chip::System::ManualSystemLayer& system_layer() {
    return *layer;
}

size_t run_scheduled_work() {
    // The queue is moved out first, so work scheduled by the functions run here lands in the
    // shared queue and waits for the next call instead of joining this loop.
    auto work = std::move(chip::DeviceLayer::PlatformManagerImpl::sInstance.work);
    for (auto& [function, arg] : work)
        function(arg);
    return work.size();
}

size_t lock_count() {
    return chip::DeviceLayer::PlatformManagerImpl::sInstance.locks;
}

std::string matter_log() {
    return log_lines;
}

// test_body must be set before the boot, and start_fresh must run first so that lock, work, log
// and clock state from an earlier run is not seen; a failed run prints the simulator's captured
// log.
void run_with_storage(void (*body)(Nvm*)) {
    test_body = body;
    start_fresh();
    EXPECT_EQ(k40test::run_with_nwp(open_storage), SimRunResult::Stopped)
        << k40test::captured_log();
}

}  // namespace matter_storage_test
