#pragma once
// The NVM3 object store on the chip's NVM3 area: objects under keys 0 to 0xFFFFF, each a data
// object of 0 to 4092 bytes or a 32-bit counter. Every call on an opened instance is bracketed
// by nvm3_lockBegin and nvm3_lockEnd, which the application defines. Results are Ecode_t values,
// ECODE_NVM3_OK (0) on success.
#include <stddef.h>
#include <stdint.h>

typedef uint32_t Ecode_t;
typedef uint32_t nvm3_ObjectKey_t;

enum : Ecode_t {
    ECODE_NVM3_OK = 0,
    ECODE_NVM3_ERR_NOT_OPENED = 0xF0E0001,
    ECODE_NVM3_ERR_OPENED_WITH_OTHER_PARAMETERS = 0xF0E0002,
    ECODE_NVM3_ERR_STORAGE_UNREADABLE = 0xF0E0003,  // pages of an unknown format
    ECODE_NVM3_ERR_PARAMETER = 0xF0E0004,
    ECODE_NVM3_ERR_KEY_INVALID = 0xF0E0005,
    ECODE_NVM3_ERR_KEY_NOT_FOUND = 0xF0E0006,
    ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA = 0xF0E0007,
    ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER = 0xF0E0008,
    ECODE_NVM3_ERR_READ_DATA_SIZE = 0xF0E0009,
    ECODE_NVM3_ERR_WRITE_DATA_SIZE = 0xF0E000A,
    ECODE_NVM3_ERR_STORAGE_FULL = 0xF0E000B,
    ECODE_NVM3_ERR_WRITE_FAILED = 0xF0E000C,
    ECODE_NVM3_ERR_ERASE_FAILED = 0xF0E000D,
};

enum : uint32_t {
    NVM3_OBJECTTYPE_DATA = 0,
    NVM3_OBJECTTYPE_COUNTER = 1,
};

#define NVM3_KEY_MAX 0xFFFFFu
#define NVM3_MAX_OBJECT_SIZE 4092u
#define NVM3_DEFAULT_CACHE_SIZE 200u

typedef struct nvm3_Handle nvm3_Handle_t;

typedef struct {
    uint32_t nvm_address;  // flash area start
    size_t nvm_size;
    size_t cache_entries;
    size_t max_object_size;
    size_t repack_headroom;
} nvm3_Init_t;

extern nvm3_Handle_t* const nvm3_defaultHandle;
extern const nvm3_Init_t* const nvm3_defaultInitData;

// Opens the default instance: scans the area (pages that cannot be read are taken as erased;
// pages of an unknown format make the store unopenable).
Ecode_t nvm3_initDefault(void);
Ecode_t nvm3_getObjectInfo(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* type,
                           size_t* len);
Ecode_t nvm3_readData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, void* value, size_t len);
Ecode_t nvm3_readPartialData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, void* value,
                             size_t offset, size_t len);
Ecode_t nvm3_writeData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, const void* value, size_t len);
Ecode_t nvm3_readCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* value);
Ecode_t nvm3_writeCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t value);
Ecode_t nvm3_incrementCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* new_value);
Ecode_t nvm3_deleteObject(nvm3_Handle_t* handle, nvm3_ObjectKey_t key);
Ecode_t nvm3_eraseAll(nvm3_Handle_t* handle);
// Reclaims the oldest pages until a full page is free again.
Ecode_t nvm3_repack(nvm3_Handle_t* handle);

// Defined by the application: called at the start and the end of every operation.
void nvm3_lockBegin(void);
void nvm3_lockEnd(void);
