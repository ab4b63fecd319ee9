/*
 * Serves the TLS crypto channel. The intercom receive thread validates each payload into
 * rx_message and puts it into a one-place queue. The event loop takes it out into a heap message,
 * signs it or loads the certificate in place, and sends the same buffer back as the answer.
 * Because the queue has one place and the put waits without limit, the receive thread stalls until
 * the previous request has been taken. Key records are read from the main storage partition for
 * each request and freed afterwards.
 */
#include "tls_crypto/tls_crypto_server.h"

#include <cstring>

#include "intercom/intercom.h"
#include "kiro/core/check.h"
#include "kiro/core/event_loop.h"
#include "kiro/core/log.h"
#include "kiro/core/message_queue.h"
#include "kiro/core/record.h"
#include "kiro_hal/kiro_hal_crypto.h"
#include "kiro_hal/kiro_hal_crypto_storage.h"

namespace {

constexpr const char* kTag = "TlsCryptoServer";
// One request waits at a time. A second request blocks the receive thread inside the put.
constexpr uint32_t kQueueDepth = 1;
// Room for the signature the engine writes. signature_length starts at this size, and a longer
// result is refused.
constexpr size_t kSignatureCapacity = 80;
// A stored private key must be exactly 32 bytes. Any other size is treated as no usable key.
constexpr uint16_t kPrivateKeySize = 32;

}  // namespace

struct TlsCryptoServer {
    Intercom* intercom;
    KiroEventLoop* event_loop;
    KiroMessageQueue* command_queue;
    // Where the receive thread assembles a request before queueing it (too large for its stack).
    TlsCryptoMessageGeneric rx_message;
};

namespace {

void tls_crypto_server_send(TlsCryptoServer* server, const void* message, size_t size) {
    // Waits without limit for the link. Sending fewer bytes than asked stops the device.
    if (intercom_tx(server->intercom, IntercomChannelTlsCrypto, message, size, KiroWaitForever) <
        size) {
        kiro_crash("Failed to send data");
    }
}

void tls_crypto_server_send_error(TlsCryptoServer* server, const char* reason) {
    kiro_log_print_format(KiroLogLevelError, kTag, "%s", reason);
    // An error is only a zeroed header carrying the error type, so data_size is 0 and the host
    // receives 12 bytes.
    TlsCryptoErrorMessage error = {};
    error.type = TlsCryptoError;
    tls_crypto_server_send(server, &error, sizeof error);
}

// Signs data_size bytes of the message's data in place of them; false when the slot has no
// usable P-256 key or the engine fails. A wrapped record is used wrapped, as it was stored.
bool tls_crypto_server_sign_data(TlsCryptoMessageGeneric* message) {
    KiroHalCryptoKey* key = kiro_hal_crypto_storage_alloc(KiroHalCryptoPartitionMain);
    const KiroHalCryptoStatus status = kiro_hal_crypto_storage_read(
        key, KiroHalCryptoKeyTypeEcdsaPriv256, TLS_CRYPTO_KEY_ID_BASE + message->header.key_slot);
    bool signed_ok = false;
    uint8_t signature[kSignatureCapacity];
    size_t signature_length = sizeof signature;
    if (status == KiroHalCryptoStatusOk && key->header.size == kPrivateKeySize) {
        // The stored flag decides whether the engine treats the key data as wrapped.
        const KiroHalCryptoWrappingMode wrapping = (key->header.flags & KiroHalCryptoKeyFlagWrap)
                                                       ? KiroHalCryptoWrappingModeOn
                                                       : KiroHalCryptoWrappingModeOff;
        KiroHalCryptoEcdsa* ecdsa = kiro_hal_crypto_ecdsa_sign_init(
            KiroHalCryptoEcdsaModeSha256, key->data, kPrivateKeySize, wrapping);
        // data_size was limited to 800 on receipt, so the 16-bit cast keeps it whole.
        signed_ok = kiro_hal_crypto_ecdsa_sign(ecdsa, message->data,
                                               static_cast<uint16_t>(message->header.data_size),
                                               signature, &signature_length);
        kiro_hal_crypto_ecdsa_deinit(ecdsa);
    }
    // The storage record is freed on every path, before the result is examined.
    kiro_hal_crypto_storage_free(key);
    if (!signed_ok || signature_length > sizeof signature) {
        return false;
    }
    // The request is overwritten in place. The signature replaces the message data, and type and
    // data_size are rewritten, while key_slot is left as it came in.
    message->header.type = TlsCryptoSignResponse;
    message->header.data_size = static_cast<uint32_t>(signature_length);
    std::memcpy(message->data, signature, signature_length);
    // The local copy of the signature is cleared once it sits in the message.
    std::memset(signature, 0, sizeof signature);
    return true;
}

void tls_crypto_server_sign(TlsCryptoServer* server, TlsCryptoMessageGeneric* message) {
    // The slot is tested first; the || short-circuit keeps an out-of-range slot away from the
    // storage read.
    if (message->header.key_slot >= TLS_CRYPTO_KEY_SLOT_COUNT ||
        !tls_crypto_server_sign_data(message)) {
        tls_crypto_server_send_error(server, "Sign error");
        return;
    }
    kiro_log_print_format(KiroLogLevelDebug, kTag, "Sign done");
    // The size comes from the rewritten header. For example, a 71-byte signature goes out as 83
    // bytes.
    tls_crypto_server_send(server, message, tls_crypto_message_size(*message));
}

// Loads the slot's certificate into the message's data; false when there is none, it is damaged
// or it does not fit a message.
bool tls_crypto_server_load_cert(TlsCryptoMessageGeneric* message) {
    KiroHalCryptoKey* key = kiro_hal_crypto_storage_alloc(KiroHalCryptoPartitionMain);
    const KiroHalCryptoStatus status = kiro_hal_crypto_storage_read(
        key, KiroHalCryptoKeyTypeCrtDerEcdsa256, TLS_CRYPTO_KEY_ID_BASE + message->header.key_slot);
    // Only a certificate of at most 800 bytes fits the data array. A larger one is logged and
    // answered with an error, as is a failed read.
    const bool fits =
        status == KiroHalCryptoStatusOk && key->header.size <= TLS_CRYPTO_MAX_DATA_SIZE;
    if (status == KiroHalCryptoStatusOk && !fits) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Certificate of %u bytes does not fit",
                              static_cast<unsigned>(key->header.size));
    }
    if (fits) {
        message->header.type = TlsCryptoCertResponse;
        message->header.data_size = key->header.size;
        // Copied before the record is freed, since key->data belongs to the record.
        std::memcpy(message->data, key->data, key->header.size);
    }
    kiro_hal_crypto_storage_free(key);
    return fits;
}

void tls_crypto_server_get_cert(TlsCryptoServer* server, TlsCryptoMessageGeneric* message) {
    if (message->header.key_slot >= TLS_CRYPTO_KEY_SLOT_COUNT ||
        !tls_crypto_server_load_cert(message)) {
        tls_crypto_server_send_error(server, "Get cert error");
        return;
    }
    tls_crypto_server_send(server, message, tls_crypto_message_size(*message));
}

void tls_crypto_server_message_callback(KiroEventLoopObject* object, void* context) {
    (void)object;
    TlsCryptoServer* server = static_cast<TlsCryptoServer*>(context);
    // The 812-byte message is allocated on the heap for each request and holds the answer as well.
    TlsCryptoMessageGeneric* message = new TlsCryptoMessageGeneric();
    kiro_check(kiro_message_queue_get(server->command_queue, message, 0) == KiroStatusOk);
    switch (message->header.type) {
        case TlsCryptoSignRequest:
            tls_crypto_server_sign(server, message);
            break;
        case TlsCryptoCertRequest:
            tls_crypto_server_get_cert(server, message);
            break;
        // Response and error types sent by the host get no answer, only a debug log.
        default:
            kiro_log_print_format(KiroLogLevelDebug, kTag, "Message of type %lu ignored",
                                  static_cast<unsigned long>(message->header.type));
            break;
    }
    // The buffer may hold a signature or a certificate, and it is zeroed before it is deleted.
    std::memset(message, 0, sizeof *message);
    delete message;
}

// On the link's receive thread: a whole request waits for the one queue place; anything else is
// dropped here, before a byte of it is used.
void tls_crypto_server_rx_callback(const uint8_t* data, size_t size, void* context) {
    TlsCryptoServer* server = static_cast<TlsCryptoServer*>(context);
    // Only this thread touches rx_message. A refused payload leaves it unchanged and queues
    // nothing.
    if (!tls_crypto_message_from_payload(data, size, &server->rx_message)) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Malformed request of %u bytes dropped",
                              static_cast<unsigned>(size));
        return;
    }
    kiro_check(kiro_message_queue_put(server->command_queue, &server->rx_message,
                                      KiroWaitForever) == KiroStatusOk);
}

TlsCryptoServer* tls_crypto_server_alloc() {
    TlsCryptoServer* server = new TlsCryptoServer();
    server->event_loop = kiro_event_loop_alloc();
    server->command_queue = kiro_message_queue_alloc(kQueueDepth, sizeof(TlsCryptoMessageGeneric));
    server->intercom = static_cast<Intercom*>(kiro_record_open("intercom"));
    kiro_event_loop_subscribe_message_queue(server->event_loop, server->command_queue,
                                            KiroEventLoopEventIn,
                                            tls_crypto_server_message_callback, server);
    intercom_set_rx_callback(server->intercom, IntercomChannelTlsCrypto,
                             tls_crypto_server_rx_callback, server);
    return server;
}

}  // namespace

// The event loop is not expected to return. If it does, the device crashes.
int32_t tls_crypto_server_init(void* context) {
    (void)context;
    kiro_log_print_format(KiroLogLevelInfo, kTag, "Start");
    TlsCryptoServer* server = tls_crypto_server_alloc();
    kiro_event_loop_run(server->event_loop);
    kiro_crash("TlsCryptoServer event loop returned");
}
