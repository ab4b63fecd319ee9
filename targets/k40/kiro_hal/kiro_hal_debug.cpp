#include "kiro_hal/kiro_hal_debug.h"

// The simulated core has no debug port to open.
void kiro_hal_debug_enable() {}
