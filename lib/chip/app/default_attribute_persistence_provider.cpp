/*
 * Stores and loads raw attribute bytes through a PersistentStorageDelegate, under a hexadecimal
 * path key built by MakeKey. Both methods fail with CHIP_ERROR_INCORRECT_STATE until Init has
 * supplied a storage pointer.
 */
#include "chip/app/default_attribute_persistence_provider.h"

#include <cstdio>

namespace chip::app {
namespace {

void MakeKey(const ConcreteAttributePath& path,
             char (&key)[PersistentStorageDelegate::kKeyLengthMax + 1]) {
    // Example: endpoint 1, cluster 0x28, attribute 5 gives "g/a/1/28/5"; snprintf truncates rather
    // than overruns if a key would exceed kKeyLengthMax.
    std::snprintf(key, sizeof(key), "g/a/%x/%x/%x", path.mEndpointId,
                  static_cast<unsigned>(path.mClusterId), static_cast<unsigned>(path.mAttributeId));
}

}  // namespace

CHIP_ERROR DefaultAttributePersistenceProvider::WriteValue(const ConcreteAttributePath& path,
                                                           ByteSpan value) {
    VerifyOrReturnError(storage_ != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // The storage delegate takes a uint16_t length, so larger values are refused rather than cut
    // by the cast.
    VerifyOrReturnError(value.size() <= UINT16_MAX, CHIP_ERROR_INVALID_ARGUMENT);
    char key[PersistentStorageDelegate::kKeyLengthMax + 1];
    MakeKey(path, key);
    return storage_->SyncSetKeyValue(key, value.data(), static_cast<uint16_t>(value.size()));
}

CHIP_ERROR DefaultAttributePersistenceProvider::ReadValue(const ConcreteAttributePath& path,
                                                          const EmberAfAttributeMetadata& metadata,
                                                          MutableByteSpan& value) {
    VerifyOrReturnError(storage_ != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(value.size() >= metadata.size || value.size() <= UINT16_MAX,
                        CHIP_ERROR_BUFFER_TOO_SMALL);
    char key[PersistentStorageDelegate::kKeyLengthMax + 1];
    MakeKey(path, key);
    // size goes in as the buffer capacity and comes back as the stored length, which then shrinks
    // value to just the bytes read.
    uint16_t size = static_cast<uint16_t>(value.size());
    ReturnErrorOnFailure(storage_->SyncGetKeyValue(key, value.data(), size));
    value = value.first(size);
    return CHIP_NO_ERROR;
}

}  // namespace chip::app
