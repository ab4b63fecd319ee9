// Feeds arbitrary message sequences into the device side of PASE (the commissioning window).
//
// The input is a list of records. Each starts with a command byte:
//   low 2 bits 0: a raw message: opcode byte, length byte, that many payload bytes;
//   low 2 bits 1: the next message of an honest initiator on the same conversation (so the
//                 fuzzer reaches the later handshake states it could not forge);
//   low 2 bits 2: the clock moves on by (next byte) seconds;
//   low 2 bits 3: an honest initiator starts over with a passcode chosen by bit 2.
// Bits 4..5 pick one of four conversations.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "chip/crypto/random.h"
#include "chip/secure_channel/commissioning_window.h"
#include "chip/system/manual_system_layer.h"

namespace {

using namespace chip;
using namespace chip::SecureChannel;

constexpr uint32_t kPasscode = 20202021;
constexpr uint8_t kSalt[16] = {'S', 'P', 'A', 'K', 'E', '2', 'P', ' ',
                               'K', 'e', 'y', ' ', 'S', 'a', 'l', 't'};

// Reproducible randomness: a counter stands in for entropy.
int CounterEntropy(void*, uint8_t* out, size_t length) {
    static uint8_t counter = 0;
    for (size_t i = 0; i < length; ++i) {
        out[i] = counter++;
    }
    return 0;
}

class NullDelegate : public CommissioningWindowDelegate {
public:
    CHIP_ERROR AllocateSessionId(uint16_t& sessionId) override {
        sessionId = static_cast<uint16_t>(++mNext == 0 ? ++mNext : mNext);
        return CHIP_NO_ERROR;
    }
    void OnPaseEstablished(ConversationId, const PaseSessionInfo&) override {}
    void OnPaseFailed(ConversationId, bool) override {}
    void OnWindowClosed() override {}

private:
    uint16_t mNext = 0;
};

const CommissioningWindow::Parameters& WindowParameters() {
    static CommissioningWindow::Parameters params = [] {
        CommissioningWindow::Parameters p;
        Crypto::DRBG_Init(CounterEntropy, nullptr);
        p.verifier.Generate(kPasscode, ByteSpan(kSalt), 1000);
        memcpy(p.salt, kSalt, sizeof(kSalt));
        p.saltLength = sizeof(kSalt);
        p.iterations = 1000;
        return p;
    }();
    return params;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const CommissioningWindow::Parameters& params = WindowParameters();
    System::ManualSystemLayer clock;
    NullDelegate delegate;
    CommissioningWindow window(clock, delegate);
    window.Open(params);

    PaseInitiator initiator;
    PaseMessage fromInitiator, reply;
    ConversationId initiatorConversation = 0;
    size_t offset = 0;
    int honestSteps = 0;
    while (offset < size) {
        const uint8_t command = data[offset++];
        const ConversationId conversation = (command >> 4) & 0x03;
        switch (command & 0x03) {
            case 0: {
                if (size - offset < 2) {
                    return 0;
                }
                const auto type = static_cast<MsgType>(data[offset]);
                const size_t length = std::min<size_t>(data[offset + 1], size - offset - 2);
                window.OnMessage(conversation, type, ByteSpan(data + offset + 2, length), reply);
                offset += 2 + length;
                break;
            }
            case 1:
                // Initiator steps cost elliptic-curve work; a few per input are enough.
                if (fromInitiator.present && honestSteps++ < 6) {
                    window.OnMessage(initiatorConversation, fromInitiator.type,
                                     fromInitiator.Payload(), reply);
                    if (reply.present) {
                        initiator.HandleMessage(reply.type, reply.Payload(), fromInitiator);
                    } else {
                        fromInitiator.Clear();
                    }
                }
                break;
            case 2:
                if (offset < size) {
                    clock.AdvanceBy(System::Clock::Timeout(1000u * data[offset++]));
                }
                break;
            default:
                initiatorConversation = conversation;
                initiator.Start((command & 0x04) ? kPasscode : kPasscode + 1, 0x4242,
                                SessionParameters{}, fromInitiator);
                break;
        }
    }
    return 0;
}
