#pragma once
// The TLS crypto server: lets the host use the device's TLS identity without seeing the private
// key. On intercom channel 7 the host asks for a message to be signed (ECDSA, SHA-256) with the
// P-256 key of slot 0 or 1, or for the slot's DER certificate; every request of a known type gets
// exactly one answer, the response or TlsCryptoError. Slot n uses the records with id 0x10 + n
// of the main key-storage partition.
#include <cstdint>

#include "tls_crypto/tls_crypto_message.h"

constexpr uint32_t TLS_CRYPTO_KEY_ID_BASE = 0x10;

// Service entry ("tls_crypto_server"): opens the link, registers the channel and runs the
// service's event loop for ever.
int32_t tls_crypto_server_init(void* context);
