// Device information on the simulated chip in virtual time: the 26 properties in order with
// either separator, the NWP's values (and "unknown" when the NWP does not answer), the boot
// record's security bits.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "nwp_run.h"
#include "kiro/core/record.h"
#include "kiro_hal/kiro_hal_info.h"
#include "sim/flash/flash.h"

namespace {

using Properties = std::vector<std::pair<std::string, std::string>>;

// Its address is registered as the "wifi" record before the query; the value itself is never read.
int wifi_record_data;
// The lambda given to run_with_nwp captures nothing, so run_info's separator reaches it only
// through this global.
char separator;
// Holds properties in the order the callback delivers them. It is cleared at the start of each
// run.
Properties seen;

// The test requires that no property is ever reported with last set, not even the final one.
void collect(const char* key, const char* value, bool last, void*) {
    EXPECT_FALSE(last);
    seen.emplace_back(key, value);
}

// boot chooses whether the NWP boots in the run. With false it does not answer, and the
// NWP-sourced values read "unknown". A run that does not end as Stopped fails and prints the
// captured log.
Properties run_info(bool boot, char sep) {
    separator = sep;
    seen.clear();
    k40test::NwpOptions options;
    options.boot = boot;
    const SimRunResult result = k40test::run_with_nwp(
        [] {
            // The record is created in the same run, before the properties are queried.
            kiro_record_create("wifi", &wifi_record_data);
            kiro_hal_info_get(collect, separator, nullptr);
        },
        options);
    EXPECT_EQ(result, SimRunResult::Stopped) << k40test::captured_log();
    return seen;
}

std::vector<std::string> keys_of(const Properties& properties) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : properties)
        keys.push_back(key);
    return keys;
}

// The 26 keys in the order they must arrive. Indices 10 to 12 come from the NWP, and 13 to 25 are
// the boot record's security values.
const std::vector<std::string> kKeys = {"sl_firmware_commit",
                                        "sl_firmware_commit_dirty",
                                        "sl_firmware_branch",
                                        "sl_firmware_version",
                                        "sl_firmware_builddate",
                                        "sl_firmware_target",
                                        "sl_firmware_api_major",
                                        "sl_firmware_api_minor",
                                        "sl_firmware_origin_fork",
                                        "sl_firmware_origin_git",
                                        "sl_wifi_mac",
                                        "sl_ble_mac",
                                        "sl_nwp_firmware",
                                        "sl_nwp_antirollback",
                                        "sl_nwp_signature",
                                        "sl_nwp_encrypt",
                                        "sl_nwp_secureboot",
                                        "sl_m4_antirollback",
                                        "sl_m4_signature",
                                        "sl_m4_encrypt",
                                        "sl_m4_secureboot",
                                        "sl_m4_encryptionmode",
                                        "sl_m4_accessfromtass",
                                        "sl_m4_debug",
                                        "sl_nwp_debug",
                                        "sl_mbr_variant"};

TEST(DeviceInfo, TwentySixPropertiesInOrderWithTheNwpAndTheDevelopmentPartsBootRecord) {
    const Properties properties = run_info(true, '_');
    ASSERT_EQ(keys_of(properties), kKeys);
    // The fixed identity of a run without a state directory: Wi-Fi 02:4b:34:00:00:01, BLE one
    // above it; the BLE address comes from the NWP least significant byte first.
    EXPECT_EQ(properties[10].second, "02:4b:34:00:00:01");
    // The BLE address is one above the Wi-Fi address in its last byte.
    EXPECT_EQ(properties[11].second, "02:4b:34:00:00:02");
    EXPECT_EQ(properties[12].second, "1711.2.12.3.0.0.21");
    // The API major and minor values at indices 6 and 7 both read "0".
    EXPECT_EQ(properties[6].second, "0");
    EXPECT_EQ(properties[7].second, "0");
    // These are the expected values of indices 13 to 25 in order, one entry per key.
    const std::vector<std::string> security = {"false", "true",  "ctr",   "true", "false",
                                               "false", "false", "false", "none", "true",
                                               "true",  "true",  "03"};
    for (size_t i = 0; i < security.size(); ++i)
        EXPECT_EQ(properties[13 + i].second, security[i]) << properties[13 + i].first;
}

TEST(DeviceInfo, NwpNotAnsweringReadsUnknownAndTheListCompletes) {
    const Properties properties = run_info(false, '_');
    ASSERT_EQ(keys_of(properties), kKeys);
    // All three NWP values read "unknown", yet all 26 keys still arrive. Each failed query logs
    // its status.
    EXPECT_EQ(properties[10].second, "unknown");
    EXPECT_EQ(properties[11].second, "unknown");
    EXPECT_EQ(properties[12].second, "unknown");
    EXPECT_NE(k40test::captured_log().find("Failed to get firmware version: 0x00000011"),
              std::string::npos);
    EXPECT_NE(k40test::captured_log().find("Failed to get local device address: 0x00000011"),
              std::string::npos);
    EXPECT_NE(k40test::captured_log().find("Failed to get WiFi MAC address: 0x00000011"),
              std::string::npos);
}

TEST(DeviceInfo, DottedKeysAndEveryBootRecordBitInverted) {
    // Each pair writes one byte of the boot record at that offset before the run.
    const std::pair<uint32_t, uint8_t> inverted[] = {{0x151, 0x80}, {0x152, 0x06}, {0x157, 0x04},
                                                     {0x159, 0x30}, {0x15F, 0x10}, {0x162, 0x14},
                                                     {0x165, 0x30}, {0x194, 0xA5}};
    for (const auto& [offset, value] : inverted)
        simflash::flash_mbr_set(offset, value);
    const Properties properties = run_info(true, '.');
    // The boot record is restored right after the run, so later tests see the default record
    // again.
    simflash::flash_mbr_reset();
    std::vector<std::string> dotted;
    for (std::string key : kKeys) {
        // Each underscore becomes a dot, matching the '.' separator passed above.
        for (char& c : key)
            c = c == '_' ? '.' : c;
        dotted.push_back(key);
    }
    // Two keys differ from their underscore form by more than the separator: commit and branch
    // take a suffix.
    dotted[0] = "sl.firmware.commit.hash";
    dotted[2] = "sl.firmware.branch.name";
    ASSERT_EQ(keys_of(properties), dotted);
    // Each boolean is the opposite of the first test's value. The mode changes from "ctr" to
    // "xts", and "none" becomes "unknown". The last value is the 0xA5 written at 0x194, shown as
    // lowercase hex.
    const std::vector<std::string> security = {"true",  "false", "xts",  "false",   "true",
                                               "true",  "true",  "true", "unknown", "false",
                                               "false", "false", "a5"};
    for (size_t i = 0; i < security.size(); ++i)
        EXPECT_EQ(properties[13 + i].second, security[i]) << properties[13 + i].first;
}

}  // namespace
