/*
 * Validates a received TLS crypto payload against its own header and gives a message's size on the
 * wire. The header is copied out first, so data_size can be checked before anything is written
 * into the message.
 */
#include "tls_crypto/tls_crypto_message.h"

#include <cstring>

bool tls_crypto_message_from_payload(const uint8_t* payload, size_t size,
                                     TlsCryptoMessageGeneric* message) {
    if (size < TLS_CRYPTO_HEADER_SIZE) {
        return false;
    }
    TlsCryptoMessageHeader header;
    std::memcpy(&header, payload, sizeof header);
    // The bound on data_size is tested first, so 12 + data_size stays small. A payload of 16 bytes
    // with data_size 4 is accepted; one of 17 bytes is refused.
    if (header.data_size > TLS_CRYPTO_MAX_DATA_SIZE ||
        size != TLS_CRYPTO_HEADER_SIZE + header.data_size) {
        return false;
    }
    std::memcpy(message, payload, size);
    return true;
}

size_t tls_crypto_message_size(const TlsCryptoMessageGeneric& message) {
    return TLS_CRYPTO_HEADER_SIZE + message.header.data_size;
}
