#pragma once
// Holding Start at power-up leads towards firmware-update (DFU) mode. This start-up hook shows it
// on the status light: an orange blink for 3 s, cancelled by releasing Start or by the link to the
// host coming up; then steady red until the link is in sync; then the light goes off.
#include <cstdint>

typedef enum : uint32_t {
    StartupDfuHookFlagStartRelease = 1,
    StartupDfuHookFlagIntercomSync = 2,
    StartupDfuHookFlagAny = 3,
} StartupDfuHookFlag;

typedef enum : uint8_t {
    StartupDfuHookStateDfuWarn = 0,
    StartupDfuHookStateDfuEnter = 1,
    StartupDfuHookStateAbort = 2,
    StartupDfuHookStateExit = 3,
} StartupDfuHookState;

// Start-up hook: reads the input state and, while Start is held, starts the thread
// "StartupDfuHook" that runs the indication. Waits for the record "input".
void startup_dfu_hook_on_system_start();
