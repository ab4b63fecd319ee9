/*
 * Filters log lines by category at run time and passes the rest, tagged with a short module name,
 * to the platform back-end.
 */
#include "chip/support/logging.h"

#include <atomic>

namespace chip::Logging {
namespace {

// Atomic so that one thread can change the filter while others log.
std::atomic<uint8_t> gFilter{kLogCategory_Detail};

constexpr const char* kModuleNames[] = {
    "-", "CRY", "DMG", "SPT", "DL", "DIS", "SC", "EM", "IN", "ZCL", "SVR", "FP", "CTL", "NF",
};
// Fails the build if a module is added to LogModule without a matching name here.
static_assert(sizeof(kModuleNames) / sizeof(kModuleNames[0]) ==
              static_cast<size_t>(LogModule::NotFound) + 1);

}  // namespace

const char* GetModuleName(LogModule module) {
    return kModuleNames[static_cast<size_t>(module)];
}

void SetLogFilter(LogCategory category) {
    gFilter.store(category);
}

LogCategory GetLogFilter() {
    return static_cast<LogCategory>(gFilter.load());
}

void Log(LogModule module, LogCategory category, const char* format, ...) {
    // With the filter at Progress (2), Detail (3) lines are dropped.
    if (category == kLogCategory_None || category > gFilter.load()) {
        return;
    }
    va_list args;
    va_start(args, format);
    Platform::LogV(GetModuleName(module), category, format, args);
    va_end(args);
}

}  // namespace chip::Logging
