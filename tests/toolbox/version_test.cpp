/*
 * Checks that the version record the build embeds is reachable and filled in: a fixed magic and
 * version numbers, target and origin equal to the compile-time definitions, a date shaped like
 * YYYY-MM-DD, an eight-digit hex commit or "unknown", and non-empty branch, version and origin
 * strings.
 */
#include "version/version.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

TEST(VersionTest, RecordFilledByTheBuild) {
    const Version* v = version_get();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->magic, 0xBE40);
    EXPECT_EQ(v->major, 1);
    EXPECT_EQ(v->minor, 1);
    EXPECT_EQ(version_get_target(v), K40_VERSION_TARGET);
    EXPECT_STREQ(version_get_firmware_origin(v), K40_FIRMWARE_ORIGIN);
    EXPECT_TRUE(std::regex_match(version_get_builddate(v), std::regex("\\d{4}-\\d{2}-\\d{2}")))
        << version_get_builddate(v);
    // Either a short commit hash or "unknown" for a tree without git.
    EXPECT_TRUE(std::regex_match(version_get_githash(v), std::regex("[0-9a-f]{8}|unknown")))
        << version_get_githash(v);
    for (const char* text :
         {version_get_gitbranch(v), version_get_version(v), version_get_git_origin(v)}) {
        ASSERT_NE(text, nullptr);
        EXPECT_GT(std::string(text).size(), 0U);
    }
    // The accessor must report the same flag as the record's own field.
    EXPECT_EQ(version_get_dirty_flag(v), v->build_is_dirty);
}

}  // namespace
