// Log output of the stack. Modules log through ChipLogError/Progress/Detail; every line reaches
// one back-end, chip::Logging::Platform::LogV, which the platform defines (the firmware routes it
// to its logger, a host program to stderr). Lines at categories above the build's limit are
// compiled out.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace chip::Logging {

enum LogCategory : uint8_t {
    kLogCategory_None = 0,
    kLogCategory_Error = 1,
    kLogCategory_Progress = 2,
    kLogCategory_Detail = 3,
    kLogCategory_Automation = 4,
};

// Module tags as they appear in "[module]" prefixes.
enum class LogModule : uint8_t {
    NotSpecified,
    Crypto,
    DataManagement,
    Support,
    DeviceLayer,
    Discovery,
    SecureChannel,
    ExchangeManager,
    Inet,
    Zcl,
    AppServer,
    FabricProvisioning,
    Controller,
    NotFound,
};

const char* GetModuleName(LogModule module);

// Writes one line through the back-end (nothing when the category is filtered out).
void Log(LogModule module, LogCategory category, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Lines above `category` are dropped at run time (default: Detail, everything).
void SetLogFilter(LogCategory category);
LogCategory GetLogFilter();

namespace Platform {
// The back-end, supplied by the platform (exactly one definition per program).
void LogV(const char* module, uint8_t category, const char* format, va_list args);
}  // namespace Platform

}  // namespace chip::Logging

#define ChipLogError(MOD, MSG, ...)                                                            \
    ::chip::Logging::Log(::chip::Logging::LogModule::MOD, ::chip::Logging::kLogCategory_Error, \
                         MSG, ##__VA_ARGS__)
#define ChipLogProgress(MOD, MSG, ...)                                                            \
    ::chip::Logging::Log(::chip::Logging::LogModule::MOD, ::chip::Logging::kLogCategory_Progress, \
                         MSG, ##__VA_ARGS__)
#define ChipLogDetail(MOD, MSG, ...)                                                            \
    ::chip::Logging::Log(::chip::Logging::LogModule::MOD, ::chip::Logging::kLogCategory_Detail, \
                         MSG, ##__VA_ARGS__)
#define ChipLogFormatX64 "0x%08X%08X"
#define ChipLogValueX64(v) static_cast<unsigned>((v) >> 32), static_cast<unsigned>((v)&0xFFFFFFFFu)
