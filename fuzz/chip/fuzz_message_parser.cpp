// Feeds datagrams into a device's receive path: message header, session lookup, AES-CCM
// decryption, duplicate detection, protocol header, exchanges and MRP.
//
// The input is a list of records: a command byte, a length byte, then that many bytes.
//   command % 4 == 0: the bytes are a raw datagram from the network;
//   command % 4 == 1: the bytes (after a 4-byte message counter) are the plaintext protocol
//                     header and payload that a peer holding the session keys encrypts and
//                     sends, so the fuzzer reaches everything behind the MIC check;
//   command % 4 == 2: the clock moves on by (first byte * 16) ms, firing acks and retransmits;
//   command % 4 == 3: the device starts an exchange with the peer and sends the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "chip/messaging/exchange_manager.h"
#include "chip/system/manual_system_layer.h"

namespace {

using namespace chip;
using namespace chip::Messaging;
using namespace chip::Transport;

constexpr uint16_t kDeviceSessionId = 0x0102;
constexpr uint16_t kPeerSessionId = 0x0304;

// Every handler answers, keeps the exchange open or closes it, depending on the payload.
struct Responder : UnsolicitedMessageHandler, ExchangeDelegate {
    CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader& header,
                                            ExchangeDelegate*& out) override {
        out = this;
        return (header.messageType & 0x80) ? CHIP_ERROR_INVALID_MESSAGE_TYPE : CHIP_NO_ERROR;
    }
    CHIP_ERROR OnMessageReceived(ExchangeContext* exchange, const PayloadHeader& header,
                                 ByteSpan payload) override {
        const uint8_t mode = payload.empty() ? 0 : payload[0] % 3;
        if (mode == 0) {
            return exchange->SendMessage(header.protocolId, header.messageType + 1, payload,
                                         SendFlags::kExpectResponse);
        }
        if (mode == 1) {
            exchange->WillSendMessage();
        }
        return CHIP_NO_ERROR;
    }
    void OnResponseTimeout(ExchangeContext*) override {}
};

// Whatever the device sends must itself be a well-formed message.
CHIP_ERROR CheckSent(void*, const PeerAddress&, ByteSpan data) {
    PacketHeader header;
    size_t length = 0;
    if (data.size() > kMaxOutboundMessageSize || header.Decode(data, length) != CHIP_NO_ERROR) {
        abort();
    }
    return CHIP_NO_ERROR;
}

SecureSessionParams Params(SecureSessionParams::Role role) {
    SecureSessionParams params;
    params.role = role;
    const bool device = role == SecureSessionParams::Role::kResponder;
    params.localSessionId = device ? kDeviceSessionId : kPeerSessionId;
    params.peerSessionId = device ? kPeerSessionId : kDeviceSessionId;
    for (uint8_t i = 0; i < kAes128KeyLength; ++i) {
        params.i2rKey[i] = i;
        params.r2iKey[i] = static_cast<uint8_t>(0xF0 ^ i);
    }
    return params;
}

void EncryptAsPeer(SecureSession& peer, const uint8_t* data, size_t size, SessionManager& device) {
    if (size < 4) {
        return;
    }
    PacketHeader header;
    header.sessionId = kDeviceSessionId;
    std::memcpy(&header.messageCounter, data, 4);
    uint8_t message[kMaxMessageSize];
    size_t header_length = 0;
    if (header.Encode(MutableByteSpan(message), header_length) != CHIP_NO_ERROR ||
        header_length + (size - 4) + kMicLength > sizeof(message)) {
        return;
    }
    std::memcpy(message + header_length, data + 4, size - 4);
    size_t length = 0;
    if (peer.Encrypt(message, header_length, header_length + size - 4, sizeof(message), length) !=
        CHIP_NO_ERROR) {
        abort();
    }
    (void)device.HandleDatagram(PeerAddress(), ByteSpan(message, length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    System::ManualSystemLayer layer;
    SeededRandomSource random(1);
    SessionManager sessions;
    ExchangeManager exchanges;
    Responder responder;
    if (sessions.Init(layer, nullptr, random) != CHIP_NO_ERROR ||
        exchanges.Init(sessions) != CHIP_NO_ERROR) {
        abort();
    }
    sessions.SetSendHook(CheckSent, nullptr);
    (void)exchanges.RegisterUnsolicitedMessageHandlerForProtocol(Protocols::SecureChannel::Id,
                                                                 &responder);
    (void)exchanges.RegisterUnsolicitedMessageHandlerForProtocol(Protocols::InteractionModel::Id,
                                                                 &responder);
    SecureSession* device_session = nullptr;
    if (sessions.InstallSecureSession(Params(SecureSessionParams::Role::kResponder),
                                      device_session) != CHIP_NO_ERROR) {
        abort();
    }
    // The peer's view of the same session, used only to encrypt.
    SessionManager peer_sessions;
    SecureSession* peer_session = nullptr;
    if (peer_sessions.Init(layer, nullptr, random) != CHIP_NO_ERROR ||
        peer_sessions.InstallSecureSession(Params(SecureSessionParams::Role::kInitiator),
                                           peer_session) != CHIP_NO_ERROR) {
        abort();
    }

    size_t offset = 0;
    while (size - offset >= 2) {
        const uint8_t command = data[offset];
        const size_t length = std::min<size_t>(data[offset + 1], size - offset - 2);
        const uint8_t* record = data + offset + 2;
        offset += 2 + length;
        switch (command % 4) {
            case 0:
                (void)sessions.HandleDatagram(PeerAddress(), ByteSpan(record, length));
                break;
            case 1:
                EncryptAsPeer(*peer_session, record, length, sessions);
                break;
            case 2:
                layer.AdvanceBy(System::Clock::Timeout(length > 0 ? record[0] * 16u : 1u));
                break;
            default: {
                ExchangeContext* exchange = exchanges.NewContext(*device_session, &responder);
                if (exchange != nullptr) {
                    (void)exchange->SendMessage(Protocols::InteractionModel::Id, 1,
                                                ByteSpan(record, length),
                                                SendFlags::kExpectResponse);
                }
                break;
            }
        }
    }
    // Let every retransmission run out.
    layer.AdvanceBy(System::Clock::Timeout(60000));
    exchanges.Shutdown();
    sessions.Shutdown();
    return 0;
}
