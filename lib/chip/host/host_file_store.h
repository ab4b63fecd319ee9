// A string-keyed store of byte values kept in one file, rewritten whole (temporary file, fsync,
// rename) on every change, so a crash leaves either the old or the new contents. Host only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "chip/core/chip_error.h"

namespace chip::Host {

class FileStore {
public:
    // Loads `path` (a missing file is an empty store; a damaged one is
    // CHIP_ERROR_INTEGRITY_CHECK_FAILED).
    CHIP_ERROR Init(const std::string& path);
    bool IsInitialized() const { return !mPath.empty(); }

    // Missing key: CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND.
    CHIP_ERROR Get(const std::string& key, std::vector<uint8_t>& value) const;
    CHIP_ERROR Put(const std::string& key, const uint8_t* data, size_t size);
    CHIP_ERROR Delete(const std::string& key);
    bool Exists(const std::string& key) const;
    // Removes every key for which `matches(key)` is true.
    template <typename Predicate>
    CHIP_ERROR EraseIf(Predicate matches) {
        std::lock_guard<std::mutex> guard(mLock);
        for (auto it = mValues.begin(); it != mValues.end();) {
            it = matches(it->first) ? mValues.erase(it) : std::next(it);
        }
        return Save();
    }
    size_t Count() const;

private:
    CHIP_ERROR Load();
    CHIP_ERROR Save() const;

    std::string mPath;
    std::map<std::string, std::vector<uint8_t>> mValues;
    mutable std::mutex mLock;
};

}  // namespace chip::Host
