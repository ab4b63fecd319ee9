/*
 * Serves the intercom crypto-backup channel and runs one command at a time. The receive callback
 * takes the one-count semaphore, copies the payload into a heap buffer and starts a thread. That
 * thread parses the command and runs a read, write, wipe or plain acknowledgement. The
 * stopped-state callback then frees the thread and buffer and releases the semaphore. All state
 * lives in one file-scope server object, which is zeroed at power-on. crypto_backup_server_init
 * must run before any payload arrives, so the semaphore and intercom exist.
 */
#include "crypto_backup/crypto_backup_server.h"

#include <cstdlib>
#include <cstring>

#include "crypto_backup/crypto_backup_request.h"
#include "intercom/intercom.h"
#include "kiro/core/check.h"
#include "kiro/core/kernel.h"
#include "kiro/core/log.h"
#include "kiro/core/power_on.h"
#include "kiro/core/record.h"
#include "kiro/core/semaphore.h"
#include "kiro/core/thread.h"

namespace {

constexpr const char* kTag = "CryptoBackupServer";
constexpr uint32_t kThreadStackSize = 2048;
// Pause after the Ask and after each Read packet of a read stream.
constexpr uint32_t kPacketPauseMs = 10;

// One command at a time: the semaphore is taken on the intercom receive thread and given back
// once the command's thread has ended, so `buffer`, `request` and `answer` belong to that one
// command.
struct CryptoBackupServer {
    Intercom* intercom;
    KiroSemaphore* access_semaphore;
    size_t buffer_size;
    uint8_t* buffer;
    CryptoBackupEvent request;
    CryptoBackupEvent answer;
};

CryptoBackupServer server;
// Zeroes the whole server at power-on, so buffer starts null and size zero.
KiroPowerOnReset server_power_on([] { server = {}; });

void crypto_backup_server_tx(const CryptoBackupEvent* event) {
    // KiroWaitForever blocks until the channel takes the event. Anything short of the full 524
    // bytes is fatal.
    const size_t sent = intercom_tx(server.intercom, IntercomChannelCryptoBackup, event,
                                    sizeof *event, KiroWaitForever);
    if (sent != sizeof *event)
        kiro_crash("Failed to send data");
}

void send_acknowledgement(CryptoBackupCmd cmd) {
    // The answer is cleared each time, so acknowledgements carry zero address, size and data.
    std::memset(&server.answer, 0, sizeof server.answer);
    server.answer.cmd = cmd;
    crypto_backup_server_tx(&server.answer);
}

void log_status(const char* format, sl_status_t status) {
    kiro_log_print_format(KiroLogLevelError, kTag, format, static_cast<unsigned long>(status));
}

void run_read() {
    kiro_log_print_format(KiroLogLevelInfo, kTag, "Get command received");
    // A read answers Ask first and then streams the area.
    send_acknowledgement(CryptoBackupCmdAsk);
    kiro_delay_ms(kPacketPauseMs);
    int packets = 0;
    // 0x5000 / 512 gives 40 packets at addresses 0, 0x200, up to 0x4E00. A failed block read ends
    // the stream with no further packet.
    for (uint32_t address = 0; address < CryptoBackupAreaSize; address += CryptoBackupDataSize) {
        std::memset(&server.answer, 0, sizeof server.answer);
        const sl_status_t status = crypto_backup_flash_read_block(address, server.answer.data);
        if (status != SL_STATUS_OK) {
            log_status("Failed to read from NWP flash: 0x%08lx", status);
            return;
        }
        server.answer.cmd = CryptoBackupCmdRead;
        server.answer.data_size = CryptoBackupDataSize;
        crypto_backup_server_tx(&server.answer);
        ++packets;
        // The byte count is the area read so far, for example 1024 after the second packet.
        kiro_log_print_format(KiroLogLevelTrace, kTag, "Transmitted %d packets, %ld  bytes",
                              packets, static_cast<long>(address + CryptoBackupDataSize));
        kiro_delay_ms(kPacketPauseMs);
    }
}

void run_write() {
    kiro_log_print_format(KiroLogLevelInfo, kTag, "Set command received");
    const sl_status_t status = crypto_backup_flash_write(&server.request);
    if (status != SL_STATUS_OK) {
        log_status("Failed to write to NWP flash: 0x%08lx", status);
        send_acknowledgement(CryptoBackupCmdNack);
        return;
    }
    send_acknowledgement(CryptoBackupCmdAsk);
}

void run_wipe() {
    kiro_log_print_format(KiroLogLevelInfo, kTag, "User Data Wipe command received");
    const sl_status_t status = crypto_backup_flash_wipe();
    if (status != SL_STATUS_OK) {
        log_status("Failed to wipe NWP flash: 0x%08lx", status);
        send_acknowledgement(CryptoBackupCmdNack);
        return;
    }
    kiro_log_print_format(KiroLogLevelInfo, kTag, "Wiped NWP flash");
    send_acknowledgement(CryptoBackupCmdAsk);
}

void run_command() {
    // A refused payload is answered with Nack on this thread, so it ends through the same stop
    // callback as an accepted one.
    if (!crypto_backup_request_parse(server.buffer, server.buffer_size, &server.request)) {
        kiro_log_print_format(KiroLogLevelError, kTag, "Refused command of %u bytes",
                              static_cast<unsigned>(server.buffer_size));
        send_acknowledgement(CryptoBackupCmdNack);
        return;
    }
    const uint32_t cmd = server.request.cmd;
    kiro_log_print_format(KiroLogLevelDebug, kTag, "Cmd: %d", static_cast<int>(cmd));
    switch (cmd) {
        case CryptoBackupCmdRead:
            return run_read();
        case CryptoBackupCmdWrite:
            return run_write();
        case CryptoBackupCmdNwpInit:
            kiro_log_print_format(KiroLogLevelInfo, kTag, "NWP Init command received");
            return send_acknowledgement(CryptoBackupCmdAsk);
        case CryptoBackupCmdNwpDeinit:
            kiro_log_print_format(KiroLogLevelInfo, kTag, "NWP Deinit command received");
            return send_acknowledgement(CryptoBackupCmdAsk);
        case CryptoBackupCmdUserDataWipe:
            return run_wipe();
        // An unknown command is only logged, and no answer is sent.
        default:
            kiro_log_print_format(KiroLogLevelError, kTag, "Unknown command: %d",
                                  static_cast<int>(cmd));
    }
}

int32_t crypto_backup_server_thread_callback(void* context) {
    (void)context;
    kiro_log_print_format(KiroLogLevelDebug, kTag, "Start");
    // The "wifi" record is held open for the whole command and closed before the thread returns.
    kiro_record_open("wifi");
    run_command();
    kiro_log_print_format(KiroLogLevelDebug, kTag, "Stopping thread");
    kiro_record_close("wifi");
    return 0;
}

void crypto_backup_server_thread_state_callback(KiroThread* thread, KiroThreadState state,
                                                void* context) {
    (void)context;
    // Only the Stopped transition releases resources; the other states are ignored.
    if (state != KiroThreadStateStopped)
        return;
    kiro_thread_free(thread);
    kiro_log_print_format(KiroLogLevelDebug, kTag, "Stop");
    free(server.buffer);
    server.buffer = nullptr;
    server.buffer_size = 0;
    // The semaphore is released last. The next receive callback overwrites server.buffer, so the
    // old buffer must be freed and cleared first.
    kiro_semaphore_release(server.access_semaphore);
}

// On the intercom receive thread: waits while a command runs (the link's flow control holds the
// host back meanwhile), then hands the copy to a thread of its own. Refused commands go the same
// way and are answered with Nack there, so the semaphore is always given back.
void crypto_backup_server_rx_callback(const uint8_t* data, size_t size, void* context) {
    (void)context;
    // Blocks the receive thread until the previous command's stop callback has released the
    // semaphore.
    kiro_check(kiro_semaphore_acquire(server.access_semaphore, KiroWaitForever) == KiroStatusOk);
    // Allocates at least one byte, so an empty payload still gets a buffer. The parser then
    // refuses it as shorter than the header.
    server.buffer = static_cast<uint8_t*>(malloc(size > 0 ? size : 1));
    kiro_check(server.buffer != nullptr);
    if (size > 0)
        std::memcpy(server.buffer, data, size);
    server.buffer_size = size;

    KiroThread* thread = kiro_thread_alloc_ex("CryptoBackup", kThreadStackSize,
                                              crypto_backup_server_thread_callback, nullptr);
    // The state callback is set before the thread starts, so its stop is always seen.
    kiro_thread_set_state_callback(thread, crypto_backup_server_thread_state_callback);
    kiro_log_print_format(KiroLogLevelTrace, kTag, "Starting thread");
    kiro_thread_start(thread);
}

}  // namespace

void crypto_backup_server_init() {
    kiro_log_print_format(KiroLogLevelInfo, kTag, "Server Init");
    // One count, available at start: the first command proceeds at once.
    server.access_semaphore = kiro_semaphore_alloc(1, 1);
    server.intercom = static_cast<Intercom*>(kiro_record_open("intercom"));
    intercom_set_rx_callback(server.intercom, IntercomChannelCryptoBackup,
                             crypto_backup_server_rx_callback, nullptr);
}
