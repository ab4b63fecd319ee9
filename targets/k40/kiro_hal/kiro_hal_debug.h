#pragma once
// Debug interface of the core.

// Lets a debugger attach after a crash; nothing to do on this target.
void kiro_hal_debug_enable();
