/*
 * Implements SilabsConfig on the NVM record "nvm". Init opens the record once into the static
 * mNvmInstance, which every other call uses, so Init must come first. Each accessor checks the key
 * with ValidConfigKey and then calls nvm_exists, nvm_read or nvm_write. Scalars are stored as
 * little-endian bytes of the type's exact width. Strings are stored without their terminator, and
 * an empty string as one NUL byte. Binary values are stored as given, and counters use the NVM
 * counter calls. A factory reset clears only the run-time configuration range.
 */
#include "silabs_config.h"

#include <cstring>
#include <type_traits>

#include "kiro/core/record.h"
#include "nvm/nvm.h"

namespace chip::DeviceLayer::Internal {

// Set only by Init. Every nvm_* call in this file receives it.
Nvm* SilabsConfig::mNvmInstance = nullptr;

namespace {

// Run-time configuration and key-value ranges, and the SDK's own keys below 0x10000.
constexpr SilabsConfig::Key kLowestMatterKey = SilabsConfig::kMinConfigKey_MatterFactory;
// The range from 0x87200 (factory base) to 0x876FF (KVS extended range) also covers the config and
// counter bases between them.
constexpr SilabsConfig::Key kHighestMatterKey = SilabsConfig::kMaxConfigKey_MatterKvs;
// Any key below 0x10000 is also accepted, whatever its base.
constexpr SilabsConfig::Key kSdkKeyLimit = 0x10000;

// Example: the uint16_t 0x1234 becomes 34 12.
template <typename T>
void ToLittleEndian(T value, uint8_t* out) {
    // Going through uint64_t lets bool and every unsigned width shift the same way.
    for (size_t i = 0; i < sizeof(T); ++i)
        out[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

template <typename T>
T FromLittleEndian(const uint8_t* in) {
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<uint64_t>(in[i]) << (8 * i);
    return static_cast<T>(value);
}

}  // namespace

CHIP_ERROR SilabsConfig::Init() {
    mNvmInstance = static_cast<Nvm*>(kiro_record_open("nvm"));
    return CHIP_NO_ERROR;
}

bool SilabsConfig::ValidConfigKey(Key key) {
    // For example, 0x87305 and 0x0FFFF are accepted, while 0x87100 (base 1) is rejected.
    return (key >= kLowestMatterKey && key <= kHighestMatterKey) || key < kSdkKeyLimit;
}

template <typename T>
CHIP_ERROR SilabsConfig::ReadScalar(Key key, T& val) {
    size_t length = 0;
    // An out-of-range key and an absent key both report CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND.
    VerifyOrReturnError(ValidConfigKey(key) && nvm_exists(mNvmInstance, key, &length),
                        CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    // The stored size must equal sizeof(T), so a value written as uint32_t cannot be read back as
    // uint16_t.
    VerifyOrReturnError(length == sizeof(T), CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t bytes[sizeof(T)];
    VerifyOrReturnError(nvm_read(mNvmInstance, key, bytes, sizeof(bytes)), CHIP_ERROR_INTERNAL);
    if constexpr (std::is_same_v<T, bool>) {
        // Any nonzero stored byte reads as true.
        val = bytes[0] != 0;
    } else {
        val = FromLittleEndian<T>(bytes);
    }
    return CHIP_NO_ERROR;
}

template <typename T>
CHIP_ERROR SilabsConfig::WriteScalar(Key key, T val) {
    VerifyOrReturnError(ValidConfigKey(key), CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t bytes[sizeof(T)];
    ToLittleEndian(val, bytes);
    VerifyOrReturnError(nvm_write(mNvmInstance, key, bytes, sizeof(bytes)), CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, bool& val) {
    return ReadScalar(key, val);
}
CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint16_t& val) {
    return ReadScalar(key, val);
}
CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint32_t& val) {
    return ReadScalar(key, val);
}
CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint64_t& val) {
    return ReadScalar(key, val);
}
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, bool val) {
    return WriteScalar(key, val);
}
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint16_t val) {
    return WriteScalar(key, val);
}
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint32_t val) {
    return WriteScalar(key, val);
}
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint64_t val) {
    return WriteScalar(key, val);
}

CHIP_ERROR SilabsConfig::ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen) {
    outLen = 0;
    size_t length = 0;
    VerifyOrReturnError(ValidConfigKey(key) && nvm_exists(mNvmInstance, key, &length),
                        CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    // A zero-length stored item is refused; an empty string is kept as one NUL byte, not as
    // nothing.
    VerifyOrReturnError(length > 0, CHIP_ERROR_INVALID_STRING_LENGTH);
    // With no buffer, only the length is reported. A 1-byte item is read to tell the stored empty
    // string (a single NUL) apart from a one-character string.
    if (buf == nullptr) {
        uint8_t first = 0;
        if (length == 1) {
            VerifyOrReturnError(nvm_read(mNvmInstance, key, &first, 1), CHIP_ERROR_INTERNAL);
        }
        outLen = (length == 1 && first == 0) ? 0 : length;
        return CHIP_NO_ERROR;
    }
    // Room for the terminator.
    VerifyOrReturnError(length < bufSize, CHIP_ERROR_BUFFER_TOO_SMALL);
    VerifyOrReturnError(nvm_read(mNvmInstance, key, buf, length), CHIP_ERROR_INTERNAL);
    buf[length] = '\0';
    outLen = (length == 1 && buf[0] == '\0') ? 0 : length;
    return CHIP_NO_ERROR;
}

CHIP_ERROR SilabsConfig::ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize, size_t& outLen,
                                            size_t offset) {
    outLen = 0;
    size_t length = 0;
    VerifyOrReturnError(ValidConfigKey(key) && nvm_exists(mNvmInstance, key, &length),
                        CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    // outLen stays 0 here, unlike ReadConfigValueStr. ConfigValueExists(key, dataLen) gives the
    // stored size.
    if (buf == nullptr)
        return CHIP_NO_ERROR;
    VerifyOrReturnError(offset <= length, CHIP_ERROR_INVALID_ARGUMENT);
    const size_t remaining = length - offset;
    // Example: length 100, offset 40, bufSize 32 gives remaining 60 and count 32. outLen becomes
    // 32 and the call returns CHIP_ERROR_BUFFER_TOO_SMALL with the buffer filled, so the caller
    // can continue at offset 72.
    const size_t count = remaining < bufSize ? remaining : bufSize;
    if (count > 0) {
        VerifyOrReturnError(nvm_read_partial(mNvmInstance, key, buf, offset, count),
                            CHIP_ERROR_INTERNAL);
    }
    outLen = count;
    return remaining > bufSize ? CHIP_ERROR_BUFFER_TOO_SMALL : CHIP_NO_ERROR;
}

CHIP_ERROR SilabsConfig::ReadConfigValueCounter(uint8_t counterIdx, uint32_t& val) {
    // The key is 0x87400 + counterIdx. Only the overall key range is checked, not the counter
    // sub-range.
    const Key key = kMinConfigKey_MatterCounter + counterIdx;
    VerifyOrReturnError(ValidConfigKey(key) && nvm_exists(mNvmInstance, key, nullptr),
                        CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    VerifyOrReturnError(nvm_read_counter(mNvmInstance, key, &val), CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

CHIP_ERROR SilabsConfig::WriteConfigValueStr(Key key, const char* str, size_t strLen) {
    VerifyOrReturnError(ValidConfigKey(key), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    // A null string succeeds without writing anything.
    if (str == nullptr)
        return CHIP_NO_ERROR;
    // strLen 0 means the length is measured. If the measured length is also 0, the single-NUL path
    // below is used.
    if (strLen == 0)
        strLen = std::strlen(str);
    // An empty string is kept as one NUL byte.
    static constexpr char kEmpty = '\0';
    const bool empty = strLen == 0;
    VerifyOrReturnError(nvm_write(mNvmInstance, key, empty ? &kEmpty : str, empty ? 1 : strLen),
                        CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

CHIP_ERROR SilabsConfig::WriteConfigValueBin(Key key, const uint8_t* data, size_t dataLen) {
    VerifyOrReturnError(ValidConfigKey(key), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    // Data is checked for null, but a zero dataLen is passed on to nvm_write as is.
    VerifyOrReturnError(data != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(nvm_write(mNvmInstance, key, data, dataLen), CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

CHIP_ERROR SilabsConfig::WriteConfigValueCounter(uint8_t counterIdx, uint32_t val) {
    const Key key = kMinConfigKey_MatterCounter + counterIdx;
    VerifyOrReturnError(ValidConfigKey(key), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    VerifyOrReturnError(nvm_write_counter(mNvmInstance, key, val), CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

CHIP_ERROR SilabsConfig::ClearConfigValue(Key key) {
    // Clearing an absent key counts as success. This method does not apply ValidConfigKey.
    if (!nvm_exists(mNvmInstance, key, nullptr))
        return CHIP_NO_ERROR;
    VerifyOrReturnError(nvm_delete(mNvmInstance, key), CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

bool SilabsConfig::ConfigValueExists(Key key) {
    return nvm_exists(mNvmInstance, key, nullptr);
}

bool SilabsConfig::ConfigValueExists(Key key, size_t& dataLen) {
    return nvm_exists(mNvmInstance, key, &dataLen);
}

CHIP_ERROR SilabsConfig::FactoryResetConfig() {
    // Clears 0x87300 through 0x87322, 35 keys, and stops at the first failure. Factory, counter
    // and key-value keys are kept.
    for (Key key = kMinConfigKey_MatterConfig; key <= kMaxConfigKey_MatterConfig; ++key) {
        ReturnErrorOnFailure(ClearConfigValue(key));
    }
    return CHIP_NO_ERROR;
}

}  // namespace chip::DeviceLayer::Internal
