#pragma once
// The firmware's build version.
#include "version/version.h"

const Version* kiro_hal_version_get_firmware_version();
