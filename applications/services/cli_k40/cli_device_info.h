#pragma once
// "device_info": the device's properties, one "key: value" line each.
#include "containers/pipe.h"
#include "kiro/core/string.h"

void cli_command_device_info(PipeSide* pipe, KiroString* args, void* context);
