#pragma once
// The crypto backup server: the host saves, restores and erases the raw key area of the NWP
// common flash (0x0000-0x4FFF, both key-storage partitions) over intercom channel 6. Each
// command runs in a short-lived thread "CryptoBackup"; one command at a time.
#include <cstddef>
#include <cstdint>

typedef enum : uint32_t {
    CryptoBackupCmdRead = 0,
    CryptoBackupCmdWrite = 1,
    CryptoBackupCmdNwpInit = 2,
    CryptoBackupCmdNwpDeinit = 3,
    CryptoBackupCmdUserDataWipe = 4,
    CryptoBackupCmdAsk = 5,
    CryptoBackupCmdNack = 6,
    CryptoBackupCmdMax = 7,
    CryptoBackupCmdError = 0xFFFFFFFF,
} CryptoBackupCmd;

constexpr size_t CryptoBackupDataSize = 512;
constexpr size_t CryptoBackupHeaderSize = 12;
constexpr uint32_t CryptoBackupAreaSize = 0x5000;

// Little-endian on the wire, the same layout both ways.
typedef struct {
    uint32_t cmd;
    uint32_t address;
    uint32_t data_size;
    uint8_t data[CryptoBackupDataSize];
} CryptoBackupEvent;

static_assert(sizeof(CryptoBackupEvent) == 524);

// Start-up hook: installs the channel's receive callback.
void crypto_backup_server_init();
