/*
 * Prints every device property through `printf`, the key padded to 30 columns; the pipe, arguments
 * and context go unused.
 */
#include "cli_k40/cli_device_info.h"

#include <cstdio>

#include "kiro_hal/kiro_hal_info.h"

namespace {

void print_property(const char* key, const char* value, bool, void*) {
    printf("%-30s: %s\r\n", key, value);
}

}  // namespace

void cli_command_device_info(PipeSide* pipe, KiroString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    kiro_hal_info_get(print_property, '_', nullptr);
}
