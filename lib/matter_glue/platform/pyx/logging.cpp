// The stack's log lines on the firmware log, tag "Matter": "\b[<module>] <message>".
#include <cstdarg>
#include <cstdint>

#include "chip/support/logging.h"
#include "kiro/core/log.h"
#include "kiro/core/string.h"

namespace chip::Logging::Platform {
namespace {

// Error maps to error and detail maps to debug; every other category is logged at info.
KiroLogLevel LevelOf(uint8_t category) {
    switch (category) {
        case kLogCategory_Error:
            return KiroLogLevelError;
        case kLogCategory_Detail:
            return KiroLogLevelDebug;
        default:
            return KiroLogLevelInfo;
    }
}

}  // namespace

// Builds the whole line in one string, so the module prefix and the message go out in a single log
// call. The result is passed as the argument of "%s", so any '%' in the message is printed as it
// stands.
void LogV(const char* module, uint8_t category, const char* format, va_list args) {
    KiroString* line = kiro_string_alloc();
    kiro_string_printf(line, "\b[%s] ", module);
    kiro_string_cat_vprintf(line, format, args);
    kiro_log_print_format(LevelOf(category), "Matter", "%s", kiro_string_get_cstr(line));
    kiro_string_free(line);
}

}  // namespace chip::Logging::Platform
