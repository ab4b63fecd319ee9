/*
 * Frames requests for a key service that signs data and hands out certificates, and parses its
 * answers. A message is a header of kHeaderSize bytes, holding a 32-bit type at offset 0, a 32-bit
 * data length at 4 and a key slot byte at 8, followed by the data. Both integers are
 * little-endian. sign_request and cert_request are fixed-type wrappers around encode, and
 * parse_answer reverses the layout after checking the lengths.
 */
#include "k40host/tls.h"

namespace k40host::tls {
namespace {

constexpr size_t kKeySlotOffset = 8;

void put_u32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_u32(std::span<const uint8_t> in, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(in[at + i]) << (8 * i);
    return value;
}

}  // namespace

std::optional<std::vector<uint8_t>> encode(MessageType type, uint8_t key_slot,
                                           std::span<const uint8_t> data) {
    if (data.size() > kMaxDataSize)
        return std::nullopt;
    // Zero-filled, so header bytes past the key slot stay 0.
    std::vector<uint8_t> message(kHeaderSize, 0);
    put_u32(message, 0, static_cast<uint32_t>(type));
    put_u32(message, 4, static_cast<uint32_t>(data.size()));
    message[kKeySlotOffset] = key_slot;
    message.insert(message.end(), data.begin(), data.end());
    return message;
}

std::optional<std::vector<uint8_t>> sign_request(uint8_t key_slot,
                                                 std::span<const uint8_t> message) {
    return encode(MessageType::SignRequest, key_slot, message);
}

std::vector<uint8_t> cert_request(uint8_t key_slot) {
    // Empty data can never exceed kMaxDataSize, so the dereference always has a value.
    return *encode(MessageType::CertRequest, key_slot, {});
}

std::optional<Answer> parse_answer(std::span<const uint8_t> payload) {
    if (payload.size() < kHeaderSize)
        return std::nullopt;
    const uint32_t data_size = get_u32(payload, 4);
    // The size limit is checked first, which keeps the sum small; the payload must then match the
    // length field exactly, with no trailing or missing bytes.
    if (data_size > kMaxDataSize || payload.size() != kHeaderSize + data_size)
        return std::nullopt;
    Answer answer;
    // The type is cast without a range check, so the caller has to test it.
    answer.type = static_cast<MessageType>(get_u32(payload, 0));
    answer.key_slot = payload[kKeySlotOffset];
    answer.data.assign(payload.begin() + kHeaderSize, payload.end());
    return answer;
}

}  // namespace k40host::tls
