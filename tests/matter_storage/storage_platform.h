#pragma once
// What the Matter storage needs from the Matter platform layer, for tests on the simulated chip:
// a stack lock, work scheduling (queued until the test runs it) and a system layer whose clock the
// test moves. The storage service runs as on the device.
#include <string>

#include "chip/system/manual_system_layer.h"
#include "nvm/nvm.h"

namespace matter_storage_test {

chip::System::ManualSystemLayer& system_layer();
// Runs the work scheduled with PlatformMgr().ScheduleWork so far; returns how many ran.
size_t run_scheduled_work();
// Times the stack lock was taken.
size_t lock_count();
// The Matter log lines so far, one per line.
std::string matter_log();

// Boots the NWP, opens the storage service and runs `body` on the test thread with "nvm"
// published; the DRBG draws from a fixed seed.
void run_with_storage(void (*body)(Nvm*));

}  // namespace matter_storage_test
