/*
 * Keeps every key and value in an in-memory ordered map that mirrors one file. Init loads the file
 * under the lock. Put, Delete and EraseIf change the map and then call Save, which writes the
 * whole map to a temporary file, fsyncs it and renames it over the path. When Save fails, Put and
 * Delete restore the previous entry so memory matches the file. Save and Load take no lock
 * themselves and are reached only from methods that already hold mLock.
 */
#include "chip/host/host_file_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace chip::Host {
namespace {

// File layout: "K40KVS1\n", then records of key length (u16 LE), key, value length (u32 LE),
// value.
constexpr char kMagic[] = "K40KVS1\n";
// The string's terminating null is left out, so only the eight visible bytes are compared and
// written.
constexpr size_t kMagicLength = sizeof(kMagic) - 1;

void AppendLE(std::vector<uint8_t>& out, uint32_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// Reads a little-endian field of up to 4 bytes and advances pos only on success: bytes 0x34 0x12
// with bytes=2 give 0x1234. Comparing size minus pos relies on pos never being past the end.
bool ReadLE(const std::vector<uint8_t>& in, size_t& pos, size_t bytes, uint32_t& value) {
    if (in.size() - pos < bytes) {
        return false;
    }
    value = 0;
    for (size_t i = 0; i < bytes; ++i) {
        value |= static_cast<uint32_t>(in[pos + i]) << (8 * i);
    }
    pos += bytes;
    return true;
}

}  // namespace

// On a load error the path is cleared, so IsInitialized is false and Put refuses with
// CHIP_ERROR_INCORRECT_STATE.
CHIP_ERROR FileStore::Init(const std::string& path) {
    std::lock_guard<std::mutex> guard(mLock);
    mPath = path;
    mValues.clear();
    const CHIP_ERROR err = Load();
    if (err != CHIP_NO_ERROR) {
        mPath.clear();
    }
    return err;
}

CHIP_ERROR FileStore::Load() {
    std::ifstream file(mPath, std::ios::binary);
    if (!file) {
        return CHIP_NO_ERROR;  // nothing stored yet
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    VerifyOrReturnError(
        bytes.size() >= kMagicLength && std::memcmp(bytes.data(), kMagic, kMagicLength) == 0,
        CHIP_ERROR_INTEGRITY_CHECK_FAILED);
    size_t pos = kMagicLength;
    // Each pass reads one record. A truncated length field, or a length larger than the bytes
    // left, fails the whole load. A key repeated in the file keeps its last value.
    while (pos < bytes.size()) {
        uint32_t key_length = 0;
        uint32_t value_length = 0;
        VerifyOrReturnError(ReadLE(bytes, pos, 2, key_length) && bytes.size() - pos >= key_length,
                            CHIP_ERROR_INTEGRITY_CHECK_FAILED);
        std::string key(reinterpret_cast<const char*>(&bytes[pos]), key_length);
        pos += key_length;
        VerifyOrReturnError(
            ReadLE(bytes, pos, 4, value_length) && bytes.size() - pos >= value_length,
            CHIP_ERROR_INTEGRITY_CHECK_FAILED);
        mValues[key].assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                            bytes.begin() + static_cast<std::ptrdiff_t>(pos + value_length));
        pos += value_length;
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR FileStore::Save() const {
    VerifyOrReturnError(!mPath.empty(), CHIP_ERROR_INCORRECT_STATE);
    // The map iterates in key order, so records are written sorted by key.
    std::vector<uint8_t> out(kMagic, kMagic + kMagicLength);
    for (const auto& [key, value] : mValues) {
        AppendLE(out, static_cast<uint32_t>(key.size()), 2);
        out.insert(out.end(), key.begin(), key.end());
        AppendLE(out, static_cast<uint32_t>(value.size()), 4);
        out.insert(out.end(), value.begin(), value.end());
    }
    const std::string temporary = mPath + ".tmp";
    // The data goes to a separate file and is renamed only after fsync succeeds, so a failure at
    // any step leaves the old file at mPath untouched.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    VerifyOrReturnError(fd >= 0, CHIP_ERROR_PERSISTED_STORAGE_FAILED);
    size_t written = 0;
    // write may store fewer bytes than asked, so the loop continues from the count already
    // written; zero or an error aborts.
    while (written < out.size()) {
        const ssize_t n = write(fd, out.data() + written, out.size() - written);
        if (n <= 0) {
            close(fd);
            return CHIP_ERROR_PERSISTED_STORAGE_FAILED;
        }
        written += static_cast<size_t>(n);
    }
    const bool synced = fsync(fd) == 0;
    close(fd);
    VerifyOrReturnError(synced && rename(temporary.c_str(), mPath.c_str()) == 0,
                        CHIP_ERROR_PERSISTED_STORAGE_FAILED);
    return CHIP_NO_ERROR;
}

CHIP_ERROR FileStore::Get(const std::string& key, std::vector<uint8_t>& value) const {
    std::lock_guard<std::mutex> guard(mLock);
    const auto it = mValues.find(key);
    VerifyOrReturnError(it != mValues.end(), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    value = it->second;
    return CHIP_NO_ERROR;
}

CHIP_ERROR FileStore::Put(const std::string& key, const uint8_t* data, size_t size) {
    // These limits match the file's 2-byte key length and 4-byte value length fields.
    VerifyOrReturnError(key.size() <= UINT16_MAX && size <= UINT32_MAX,
                        CHIP_ERROR_INVALID_ARGUMENT);
    std::lock_guard<std::mutex> guard(mLock);
    VerifyOrReturnError(!mPath.empty(), CHIP_ERROR_INCORRECT_STATE);
    // The old value is copied before it is overwritten, so a failed Save can restore it, or erase
    // a key that did not exist before.
    std::vector<uint8_t> previous;
    const auto it = mValues.find(key);
    const bool existed = it != mValues.end();
    if (existed) {
        previous = it->second;
    }
    mValues[key].assign(data, data + size);
    const CHIP_ERROR err = Save();
    if (err != CHIP_NO_ERROR) {
        // Keep memory and file in agreement.
        if (existed) {
            mValues[key] = previous;
        } else {
            mValues.erase(key);
        }
    }
    return err;
}

CHIP_ERROR FileStore::Delete(const std::string& key) {
    std::lock_guard<std::mutex> guard(mLock);
    const auto it = mValues.find(key);
    VerifyOrReturnError(it != mValues.end(), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    std::vector<uint8_t> previous = std::move(it->second);
    mValues.erase(it);
    const CHIP_ERROR err = Save();
    if (err != CHIP_NO_ERROR) {
        mValues[key] = std::move(previous);
    }
    return err;
}

bool FileStore::Exists(const std::string& key) const {
    std::lock_guard<std::mutex> guard(mLock);
    return mValues.count(key) != 0;
}

size_t FileStore::Count() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mValues.size();
}

}  // namespace chip::Host
