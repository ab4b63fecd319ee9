#pragma once
// The crash's entry (__kiro_crash_implementation, check.h) belongs to the core's port: it saves
// the caller's registers in __kiro_check_registers before compiled code can change them, then
// continues here with the message: the report, then the halt.
extern "C" [[noreturn]] void kiro_crash_continue(const char* message);
