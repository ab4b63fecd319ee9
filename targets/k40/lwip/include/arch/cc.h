#pragma once
// lwIP's compiler and platform hooks on the application core: assertions end in the runtime's
// crash report, diagnostics go to the log.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
void lwip_glue_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void lwip_glue_assert(const char* message, const char* file, int line) __attribute__((noreturn));
#ifdef __cplusplus
}
#endif

#define LWIP_PLATFORM_DIAG(x) \
    do {                      \
        lwip_glue_log x;      \
    } while (0)
#define LWIP_PLATFORM_ASSERT(x) lwip_glue_assert(x, __FILE__, __LINE__)

#define BYTE_ORDER LITTLE_ENDIAN
#define LWIP_ERR_T int
