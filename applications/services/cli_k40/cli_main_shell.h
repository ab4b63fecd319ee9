#pragma once
// The message of the day of every shell on this device.

// Prints the welcome text and, when the build carries a version record, the firmware version.
void cli_main_motd(void* context);
