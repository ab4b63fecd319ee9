// The channel-7 receive path: payloads of any length (0 to 1019 bytes, as the link delivers
// them) and contents. A payload is taken only when it is one whole request, copied exactly and
// never read past its end; a refused one leaves the pending message alone; and a valid request
// is still taken unchanged afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tls_crypto/tls_crypto_message.h"

namespace {

constexpr size_t kLinkPayloadMax = 1019;

bool is_whole_request(const uint8_t* payload, size_t size) {
    if (size < TLS_CRYPTO_HEADER_SIZE)
        return false;
    uint32_t data_size;
    std::memcpy(&data_size, payload + 4, sizeof data_size);
    return data_size <= TLS_CRYPTO_MAX_DATA_SIZE && size == TLS_CRYPTO_HEADER_SIZE + data_size;
}

void receive(const uint8_t* bytes, size_t size, TlsCryptoMessageGeneric* message) {
    // A buffer of exactly the payload's size, so that any read past it is caught.
    std::unique_ptr<uint8_t[]> payload(new uint8_t[size == 0 ? 1 : size]);
    std::memcpy(payload.get(), bytes, size);
    TlsCryptoMessageGeneric before;
    std::memcpy(&before, message, sizeof before);
    const bool taken = tls_crypto_message_from_payload(payload.get(), size, message);
    if (taken != is_whole_request(payload.get(), size))
        std::abort();
    if (taken && (std::memcmp(message, payload.get(), size) != 0 ||
                  tls_crypto_message_size(*message) != size))
        std::abort();
    if (!taken && std::memcmp(&before, message, sizeof before) != 0)
        std::abort();
}

}  // namespace

// The input is a series of payloads, each preceded by a two-byte little-endian length (cut to
// 1019 and to what is left).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TlsCryptoMessageGeneric message;
    std::memset(&message, 0xA5, sizeof message);
    while (size >= 2) {
        size_t length = static_cast<size_t>(data[0] | data[1] << 8) % (kLinkPayloadMax + 1);
        data += 2;
        size -= 2;
        if (length > size)
            length = size;
        receive(data, length, &message);
        data += length;
        size -= length;
    }
    const uint8_t valid[] = {2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 'a', 'b', 'c'};
    receive(valid, sizeof valid, &message);
    if (message.header.type != TlsCryptoCertRequest || message.header.data_size != 3 ||
        message.header.key_slot != 1 || std::memcmp(message.data, "abc", 3) != 0)
        std::abort();
    return 0;
}
