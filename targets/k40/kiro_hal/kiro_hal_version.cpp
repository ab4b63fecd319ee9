/*
 * Returns the version record of the version module as it is.
 */
#include "kiro_hal/kiro_hal_version.h"

const Version* kiro_hal_version_get_firmware_version() {
    return version_get();
}
