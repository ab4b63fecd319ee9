/*
 * Writes the network processor's version into a KiroString; a null version pointer halts through
 * kiro_check.
 */
#include "formatters/sl_rps/sl_rps.h"

#include "kiro/core/check.h"

void sl_rps_format_nwp_version(KiroString* string, const SlRpsNwpVersion* data) {
    kiro_check(data != nullptr);
    kiro_string_printf(string, "%x%x.%u.%u.%u.%u.%u.%u", data->chip_id, data->rom_id, data->major,
                       data->minor, data->security, data->patch, data->customer_id, data->build);
}
