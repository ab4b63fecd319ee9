#pragma once
// The TLS crypto channel (7) from the host's side: the device signs a message with the private
// key of slot 0 or 1 (ECDSA over SHA-256, DER signature) or hands out the slot's DER certificate.
// One request at a time; every sign or certificate request gets one answer.
//
//   link.send(tls::kTlsChannel, *tls::sign_request(0, message));
//   ... handler: auto answer = tls::parse_answer(payload);
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace k40host::tls {

constexpr uint8_t kTlsChannel = 7;
constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxDataSize = 800;

enum class MessageType : uint32_t {
    SignRequest = 0,
    SignResponse = 1,
    CertRequest = 2,
    CertResponse = 3,
    Error = 0xFFFFFFFF,
};

struct Answer {
    MessageType type = MessageType::Error;
    uint8_t key_slot = 0;
    std::vector<uint8_t> data;
};

// A message of any type; nullopt when `data` is over 800 bytes.
std::optional<std::vector<uint8_t>> encode(MessageType type, uint8_t key_slot,
                                           std::span<const uint8_t> data);
std::optional<std::vector<uint8_t>> sign_request(uint8_t key_slot,
                                                 std::span<const uint8_t> message);
std::vector<uint8_t> cert_request(uint8_t key_slot);

// A message from the device: header and exactly data_size bytes, at most 800; nullopt otherwise.
std::optional<Answer> parse_answer(std::span<const uint8_t> payload);

}  // namespace k40host::tls
