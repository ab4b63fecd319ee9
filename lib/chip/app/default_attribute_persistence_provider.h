// Non-volatile attribute values kept through the persistent storage delegate.
#pragma once

#include "chip/app/util/attribute_storage.h"
#include "chip/core/persistent_storage_delegate.h"

namespace chip::app {

// Attribute values persisted through the storage delegate under "g/a/<endpoint>/<cluster>/
// <attribute>" (hexadecimal).
class DefaultAttributePersistenceProvider : public AttributePersistenceProvider {
public:
    void Init(PersistentStorageDelegate* storage) { storage_ = storage; }
    CHIP_ERROR WriteValue(const ConcreteAttributePath& path, ByteSpan value) override;
    CHIP_ERROR ReadValue(const ConcreteAttributePath& path,
                         const EmberAfAttributeMetadata& metadata, MutableByteSpan& value) override;

private:
    PersistentStorageDelegate* storage_ = nullptr;
};

}  // namespace chip::app
