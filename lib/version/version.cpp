/*
 * Exposes the build-version record through a pointer and one getter per field. Each getter only
 * reads a field of the record it is given, so v must point to a Version such as the one
 * version_get returns.
 */
#include "version/version.h"

// Defined in the source the build generates.
extern const Version version;

const Version* version_get() {
    return &version;
}

const char* version_get_githash(const Version* v) {
    return v->git_hash;
}

const char* version_get_gitbranch(const Version* v) {
    return v->git_branch;
}

const char* version_get_builddate(const Version* v) {
    return v->build_date;
}

const char* version_get_version(const Version* v) {
    return v->version;
}

uint8_t version_get_target(const Version* v) {
    return v->target;
}

bool version_get_dirty_flag(const Version* v) {
    return v->build_is_dirty;
}

const char* version_get_firmware_origin(const Version* v) {
    return v->firmware_origin;
}

const char* version_get_git_origin(const Version* v) {
    return v->git_origin;
}
