/*
 * Implements the NVM API over an in-memory map from key to object, together with the Matter
 * platform hooks the Matter storage reaches: a platform manager whose lock does nothing, a
 * manually advanced system layer, and a log that drops its lines. An object is either a counter or
 * a byte blob; nvm_write refuses keys above a limit, blobs above a size and writes that would push
 * a rough total past a budget. reset runs before each input, store lays out the stored objects,
 * and run_timers fires pending timers. Thread functions and the other platform managers abort if
 * reached.
 */
#include "fuzz_nvm.h"

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "chip/device_layer/configuration_manager.h"
#include "chip/device_layer/device_layer.h"
#include "chip/device_layer/diagnostic_data_provider.h"
#include "chip/device_layer/platform_manager.h"
#include "chip/support/logging.h"
#include "chip/system/manual_system_layer.h"
#include "kiro/core/record.h"
#include "kiro/core/thread.h"
#include "nvm/nvm.h"

namespace {

// Either a counter, using value, or a blob, using data; nvm_read refuses counters and
// nvm_read_counter refuses blobs.
struct Object {
    bool counter = false;
    std::vector<uint8_t> data;
    uint32_t value = 0;
};

constexpr uint32_t kKeyLimit = 0xFFFFF;
constexpr size_t kMaxObject = 4092;
constexpr size_t kBudget = 36 * 1024;  // what the 40 KiB area holds, roughly

std::map<uint32_t, Object> objects;
Nvm instance;

// Each object is charged 8 bytes plus 4 for a counter or its data length; e.g. a 100-byte blob and
// a counter use 108 + 12 = 120.
size_t used() {
    size_t total = 0;
    for (const auto& [key, object] : objects)
        total += 8 + (object.counter ? 4 : object.data.size());
    return total;
}

Object* find(uint32_t key) {
    auto it = objects.find(key);
    return it == objects.end() ? nullptr : &it->second;
}

chip::System::ManualSystemLayer& layer() {
    static chip::System::ManualSystemLayer manual;
    return manual;
}

}  // namespace

namespace fuzz_nvm {

void reset() {
    layer().AdvanceBy(std::chrono::hours(1));  // what a previous input left pending
    objects.clear();
}

void store(uint32_t key, const uint8_t* data, size_t length) {
    // Goes around nvm_write's key and budget checks but is cut to kMaxObject bytes; a repeated key
    // replaces the earlier data.
    objects[key].data.assign(data, data + std::min(length, kMaxObject));
}

void run_timers() {
    // Moves manual time forward by three seconds, firing whatever timers fall due in that span.
    layer().AdvanceBy(std::chrono::seconds(3));
}

}  // namespace fuzz_nvm

bool nvm_exists(Nvm*, uint32_t key, size_t* len) {
    const Object* object = find(key);
    if (len != nullptr)
        *len = object == nullptr ? 0 : object->counter ? 4 : object->data.size();
    return object != nullptr;
}

bool nvm_read(Nvm*, uint32_t key, void* data, size_t len) {
    const Object* object = find(key);
    // The caller's length must equal the stored length exactly; a shorter or longer buffer fails
    // instead of truncating.
    if (object == nullptr || object->counter || object->data.size() != len)
        return false;
    std::memcpy(data, object->data.data(), len);
    return true;
}

bool nvm_read_partial(Nvm*, uint32_t key, void* data, size_t offset, size_t len) {
    const Object* object = find(key);
    // A range past the blob fails; e.g. a 10-byte blob allows offset 6 with length 4 but not
    // offset 7 with length 4.
    if (object == nullptr || object->counter || offset + len > object->data.size())
        return false;
    std::memcpy(data, object->data.data() + offset, len);
    return true;
}

bool nvm_write(Nvm*, uint32_t key, const void* data, size_t len) {
    // The budget check counts the current total, including any old object at this key, so
    // overwriting near the budget can fail even when the new value is no larger.
    if (key > kKeyLimit || len > kMaxObject || used() + len + 8 > kBudget)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Replaces any counter at this key with a blob.
    objects[key] = Object{false, std::vector<uint8_t>(bytes, bytes + len), 0};
    return true;
}

bool nvm_read_counter(Nvm*, uint32_t key, uint32_t* value) {
    const Object* object = find(key);
    if (object == nullptr || !object->counter)
        return false;
    *value = object->value;
    return true;
}

bool nvm_write_counter(Nvm*, uint32_t key, uint32_t value) {
    if (key > kKeyLimit)
        return false;
    // Counters are not checked against the budget.
    objects[key] = Object{true, {}, value};
    return true;
}

bool nvm_delete(Nvm*, uint32_t key) {
    return objects.erase(key) == 1;
}

// Every record name yields the same instance, and the NVM functions above ignore it.
void* kiro_record_open(const char*) {
    return &instance;
}

// The clean-up thread is not started here; the fuzz target runs its body directly.
KiroThread* kiro_thread_alloc_ex(const char*, uint32_t, KiroThreadCallback, void*) {
    std::abort();
}
void kiro_thread_set_priority(KiroThread*, KiroThreadPriority) {
    std::abort();
}
void kiro_thread_set_state_callback(KiroThread*, KiroThreadStateCallback) {
    std::abort();
}
void kiro_thread_start(KiroThread*) {
    std::abort();
}
void kiro_thread_free(KiroThread*) {
    std::abort();
}

namespace chip::DeviceLayer {

class PlatformManagerImpl final : public PlatformManager {
public:
    static PlatformManagerImpl sInstance;
};
PlatformManagerImpl PlatformManagerImpl::sInstance;

PlatformManager& PlatformMgr() {
    return PlatformManagerImpl::sInstance;
}
void PlatformManager::LockChipStack() {}
void PlatformManager::UnlockChipStack() {}

// The Matter stack's timers run on the manual layer, so they fire only when reset or run_timers
// advances it.
System::Layer& SystemLayerImpl() {
    return layer();
}
Inet::EndPointManager& UDPEndPointManagerImpl() {
    std::abort();
}
DiagnosticDataProvider& GetDiagnosticDataProviderImpl() {
    std::abort();
}
ConfigurationManager& ConfigurationMgrImpl() {
    std::abort();
}

}  // namespace chip::DeviceLayer

void chip::Logging::Platform::LogV(const char*, uint8_t, const char*, va_list) {}
