#pragma once
// The messages of the TLS crypto channel (7): a 12-byte header and up to 800 data bytes, the same
// layout in both directions, little-endian.
#include <cstddef>
#include <cstdint>

typedef enum : uint32_t {
    TlsCryptoSignRequest = 0,     // host to device: the message to sign
    TlsCryptoSignResponse = 1,    // device to host: the DER ECDSA signature
    TlsCryptoCertRequest = 2,     // host to device: no data
    TlsCryptoCertResponse = 3,    // device to host: the DER certificate
    TlsCryptoError = 0xFFFFFFFF,  // device to host: header only
} TlsCryptoCmd;

typedef struct __attribute__((packed)) {
    uint32_t type;  // TlsCryptoCmd
    uint32_t data_size;
    uint8_t key_slot;  // 0 or 1 in requests
    uint8_t padding[3];
} TlsCryptoMessageHeader;

constexpr size_t TLS_CRYPTO_HEADER_SIZE = sizeof(TlsCryptoMessageHeader);
constexpr size_t TLS_CRYPTO_MAX_DATA_SIZE = 800;
constexpr uint8_t TLS_CRYPTO_KEY_SLOT_COUNT = 2;
static_assert(TLS_CRYPTO_HEADER_SIZE == 12);

typedef struct __attribute__((packed)) {
    TlsCryptoMessageHeader header;
    uint8_t data[TLS_CRYPTO_MAX_DATA_SIZE];
} TlsCryptoMessageGeneric;

static_assert(sizeof(TlsCryptoMessageGeneric) == 812);

typedef TlsCryptoMessageHeader TlsCryptoErrorMessage;

// Copies a received payload into `message` when it is one whole request: at least a header,
// `data_size` at most 800 and exactly the bytes after the header. Nothing beyond `size` bytes of
// `payload` is read; `message` is left unchanged when the payload is refused.
bool tls_crypto_message_from_payload(const uint8_t* payload, size_t size,
                                     TlsCryptoMessageGeneric* message);

// The bytes of a message on the wire: header and data.
size_t tls_crypto_message_size(const TlsCryptoMessageGeneric& message);
