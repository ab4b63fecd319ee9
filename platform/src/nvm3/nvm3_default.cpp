// The default NVM3 instance on the chip's NVM3 area: reads straight from the memory-mapped
// flash, programs and sector erases through the NWP's flash commands, each checked by reading
// back.
#include <cstring>

#include "nvm3_log.h"
#include "platform/flash_map.h"
#include "platform/nvm3.h"
#include "platform/sl_si91x_flash.h"

// Holds the single log store. locked rejects any handle other than default_handle, so every API
// call below works on this one store.
struct nvm3_Handle {
    nvm3log::Store store;
};

namespace {

// Initialisation data published through nvm3_defaultInitData. The asserts below require the area
// size, the largest object and the cache size to equal the log store's own constants, so the
// settings this data reports always match the store's layout.
constexpr nvm3_Init_t kDefaultInit = {PLATFORM_FLASH_NVM_ADDRESS, PLATFORM_FLASH_NVM_SIZE,
                                      NVM3_DEFAULT_CACHE_SIZE, NVM3_MAX_OBJECT_SIZE, 0};
static_assert(PLATFORM_FLASH_NVM_SIZE == nvm3log::kAreaSize);
static_assert(NVM3_MAX_OBJECT_SIZE == nvm3log::kMaxData);
static_assert(NVM3_DEFAULT_CACHE_SIZE == nvm3log::kCacheEntries);

nvm3_Handle default_handle;

// Programs length bytes at an offset inside the NVM area, then reads them back through the flash
// mapping. A failed command, a missing mapping or any byte that differs returns false, which the
// store treats as a failed write.
bool program(void*, uint32_t offset, const uint8_t* data, uint32_t length) {
    const uint32_t address = PLATFORM_FLASH_NVM_ADDRESS + offset;
    if (sl_si91x_command_to_write_common_flash(address, data, static_cast<uint16_t>(length),
                                               SL_SI91X_COMMON_FLASH_WRITE) != SL_STATUS_OK) {
        return false;
    }
    const uint8_t* stored = platform_flash_map(address, length);
    return stored != nullptr && std::memcmp(stored, data, length) == 0;
}

// Erases one store page: its address is the page number times the store's page size, counted from
// the area's start. It succeeds only if every byte then reads back as 0xFF, the value the store's
// blank checks look for.
bool erase_page(void*, uint32_t page) {
    const uint32_t address = PLATFORM_FLASH_NVM_ADDRESS + page * nvm3log::kPageSize;
    if (sl_si91x_command_to_write_common_flash(address, nullptr, nvm3log::kPageSize,
                                               SL_SI91X_COMMON_FLASH_ERASE) != SL_STATUS_OK) {
        return false;
    }
    const uint8_t* stored = platform_flash_map(address, nvm3log::kPageSize);
    if (stored == nullptr)
        return false;
    for (uint32_t i = 0; i < nvm3log::kPageSize; ++i) {
        if (stored[i] != 0xFF)
            return false;
    }
    return true;
}

// Maps each store status to its NVM3 error code. A value outside the listed cases falls through to
// ECODE_NVM3_ERR_PARAMETER.
Ecode_t to_ecode(nvm3log::Status status) {
    using nvm3log::Status;
    switch (status) {
        case Status::Ok:
            return ECODE_NVM3_OK;
        case Status::NotOpened:
            return ECODE_NVM3_ERR_NOT_OPENED;
        case Status::Unreadable:
            return ECODE_NVM3_ERR_STORAGE_UNREADABLE;
        case Status::KeyInvalid:
            return ECODE_NVM3_ERR_KEY_INVALID;
        case Status::KeyNotFound:
            return ECODE_NVM3_ERR_KEY_NOT_FOUND;
        case Status::NotData:
            return ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA;
        case Status::NotCounter:
            return ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER;
        case Status::ReadSize:
            return ECODE_NVM3_ERR_READ_DATA_SIZE;
        case Status::WriteSize:
            return ECODE_NVM3_ERR_WRITE_DATA_SIZE;
        case Status::Full:
            return ECODE_NVM3_ERR_STORAGE_FULL;
        case Status::WriteFailed:
            return ECODE_NVM3_ERR_WRITE_FAILED;
        case Status::EraseFailed:
            return ECODE_NVM3_ERR_ERASE_FAILED;
    }
    return ECODE_NVM3_ERR_PARAMETER;
}

// Runs one operation between the application's lock hooks.
template <typename Operation>
Ecode_t locked(nvm3_Handle_t* handle, Operation&& operation) {
    // A foreign handle is rejected before the lock is taken, so lockBegin and lockEnd always come
    // in pairs and only ever bracket work on the default store.
    if (handle != &default_handle)
        return ECODE_NVM3_ERR_PARAMETER;
    nvm3_lockBegin();
    const nvm3log::Status status = operation(handle->store);
    nvm3_lockEnd();
    return to_ecode(status);
}

}  // namespace

// The public default handle and init data point at the single store and its constant settings.
nvm3_Handle_t* const nvm3_defaultHandle = &default_handle;
const nvm3_Init_t* const nvm3_defaultInitData = &kDefaultInit;

Ecode_t nvm3_initDefault(void) {
    return locked(nvm3_defaultHandle, [](nvm3log::Store& store) {
        // The whole NVM area must be mapped for reading. Opening then scans it, using the two
        // callbacks above with no context pointer.
        const uint8_t* mapped = platform_flash_map(kDefaultInit.nvm_address, kDefaultInit.nvm_size);
        if (mapped == nullptr)
            return nvm3log::Status::Unreadable;
        return store.open({mapped, program, erase_page, nullptr});
    });
}

Ecode_t nvm3_getObjectInfo(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* type,
                           size_t* len) {
    // The output pointers are checked before locking. They are written only when the key holds a
    // live object; the type is decided by whether that object is a counter.
    if (type == nullptr || len == nullptr)
        return ECODE_NVM3_ERR_PARAMETER;
    return locked(handle, [&](nvm3log::Store& store) {
        nvm3log::ObjectInfo info{};
        const nvm3log::Status status = store.info(key, &info);
        if (status == nvm3log::Status::Ok) {
            *type = info.counter ? NVM3_OBJECTTYPE_COUNTER : NVM3_OBJECTTYPE_DATA;
            *len = info.length;
        }
        return status;
    });
}

Ecode_t nvm3_readData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, void* value, size_t len) {
    if (value == nullptr)
        return ECODE_NVM3_ERR_PARAMETER;
    // A whole read starts at offset 0, and len must equal the stored length exactly.
    return locked(handle,
                  [&](nvm3log::Store& store) { return store.read(key, value, 0, len, true); });
}

Ecode_t nvm3_readPartialData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, void* value,
                             size_t offset, size_t len) {
    if (value == nullptr)
        return ECODE_NVM3_ERR_PARAMETER;
    // A partial read needs offset plus len to lie within the stored object.
    return locked(
        handle, [&](nvm3log::Store& store) { return store.read(key, value, offset, len, false); });
}

Ecode_t nvm3_writeData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, const void* value, size_t len) {
    // A null value is accepted only for an empty write, which stores a zero-length data object.
    if (value == nullptr && len > 0)
        return ECODE_NVM3_ERR_PARAMETER;
    return locked(handle, [&](nvm3log::Store& store) { return store.write_data(key, value, len); });
}

Ecode_t nvm3_readCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* value) {
    if (value == nullptr)
        return ECODE_NVM3_ERR_PARAMETER;
    return locked(handle, [&](nvm3log::Store& store) { return store.read_counter(key, value); });
}

Ecode_t nvm3_writeCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t value) {
    return locked(handle, [&](nvm3log::Store& store) { return store.write_counter(key, value); });
}

Ecode_t nvm3_incrementCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* new_value) {
    // new_value may be null. It is written only after the incremented counter has been appended.
    return locked(handle, [&](nvm3log::Store& store) {
        uint32_t value = 0;
        const nvm3log::Status status = store.increment_counter(key, &value);
        if (status == nvm3log::Status::Ok && new_value != nullptr)
            *new_value = value;
        return status;
    });
}

Ecode_t nvm3_deleteObject(nvm3_Handle_t* handle, nvm3_ObjectKey_t key) {
    // Deleting appends a deletion record. A key that is absent or already deleted gives
    // key-not-found.
    return locked(handle, [&](nvm3log::Store& store) { return store.remove(key); });
}

Ecode_t nvm3_eraseAll(nvm3_Handle_t* handle) {
    return locked(handle, [](nvm3log::Store& store) { return store.erase_all(); });
}

Ecode_t nvm3_repack(nvm3_Handle_t* handle) {
    // Only an erase failure during repacking is reported; any other outcome returns OK.
    return locked(handle, [](nvm3log::Store& store) { return store.repack(); });
}
