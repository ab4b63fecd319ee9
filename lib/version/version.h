#pragma once
// The firmware's build-version record, filled in by the build.
#include <cstdint>

struct Version {
    uint16_t magic;  // 0xBE40
    uint8_t major;
    uint8_t minor;
    const char* git_hash;
    const char* git_branch;
    const char* build_date;
    const char* version;  // "unknown" when the tree carries no tag to describe it
    uint8_t target;       // numeric hardware target
    bool build_is_dirty;  // built from a tree with uncommitted changes
    const char* firmware_origin;
    const char* git_origin;  // repository location
};

constexpr uint16_t kVersionMagic = 0xBE40;

const Version* version_get();

const char* version_get_githash(const Version* v);
const char* version_get_gitbranch(const Version* v);
const char* version_get_builddate(const Version* v);
const char* version_get_version(const Version* v);
uint8_t version_get_target(const Version* v);
bool version_get_dirty_flag(const Version* v);
const char* version_get_firmware_origin(const Version* v);
const char* version_get_git_origin(const Version* v);
