// Feeds arbitrary message sequences into the device side of CASE (a responder over a fabric
// table holding one commissioned fabric).
//
// The input is a list of records. Each starts with a command byte:
//   low 2 bits 0: a raw message: opcode byte, 2 length bytes (little-endian), that many bytes;
//   low 2 bits 1: the next message of an honest initiator of the fabric (so the fuzzer reaches
//                 Sigma3 handling it could not forge);
//   low 2 bits 2: the responder starts over;
//   low 2 bits 3: an honest initiator starts over (bit 2: with a wrong IPK).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "../../tests/chip/chip_creds_fixtures.h"
#include "chip/credentials/fabric_table.h"
#include "chip/crypto/random.h"
#include "chip/secure_channel/case_session.h"

namespace {

using namespace chip;
using namespace chip::SecureChannel;

int CounterEntropy(void*, uint8_t* out, size_t length) {
    static uint8_t counter = 0;
    for (size_t i = 0; i < length; ++i) {
        out[i] = counter++;
    }
    return 0;
}

constexpr NodeId kDeviceNodeId = 0x1234;
constexpr uint8_t kEpochKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct World {
    Testing::MemoryStorage storage;
    FabricTable fabrics;
    Testing::TestFabricIssuer issuer;
    Crypto::P256Keypair controllerKey;
    std::vector<uint8_t> controllerNoc;
    uint8_t ipk[16] = {};
    uint8_t wrongIpk[16] = {0xEE};

    World() {
        fabrics.Init({&storage});
        uint8_t csr[Crypto::kMAX_CSR_Length];
        MutableByteSpan csrSpan(csr);
        Crypto::P256PublicKey key;
        FabricIndex index = 0;
        fabrics.AllocatePendingOperationalKey(kUndefinedFabricIndex, csrSpan);
        Crypto::VerifyCertificateSigningRequest(csrSpan, key);
        fabrics.AddNewPendingTrustedRootCert(issuer.Rcac());
        fabrics.AddNewPendingFabricWithOperationalKeystore(issuer.IssueNoc(kDeviceNodeId, key),
                                                           issuer.Icac(), 0xFFF1,
                                                           ByteSpan(kEpochKey), &index);
        fabrics.CommitPendingFabricData();
        std::memcpy(ipk, fabrics.FindFabricWithIndex(index)->GetOperationalIpk().data(), 16);
        controllerKey.Initialize();
        controllerNoc = issuer.IssueNoc(1, controllerKey.Pubkey());
    }

    CASEInitiator::OperationalCredentials Credentials(bool wrong) const {
        CASEInitiator::OperationalCredentials creds;
        creds.noc = controllerNoc;
        creds.icac = issuer.Icac();
        creds.rcac = issuer.Rcac();
        creds.operationalKey = &controllerKey;
        creds.ipk = ByteSpan(wrong ? wrongIpk : ipk);
        creds.peerNodeId = kDeviceNodeId;
        return creds;
    }
};

World& TheWorld() {
    static World* world = [] {
        Crypto::DRBG_Init(CounterEntropy, nullptr);
        return new World();
    }();
    return *world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& world = TheWorld();
    CASEResponder responder;
    CASEInitiator initiator;
    const SessionParameters local;
    responder.Start({&world.fabrics, local, 0}, 1);
    CaseMessage toResponder;  // the honest initiator's pending message
    CaseMessage reply;

    size_t offset = 0;
    while (offset < size) {
        const uint8_t command = data[offset++];
        switch (command & 3) {
            case 0: {
                if (size - offset < 3) {
                    return 0;
                }
                const auto type = static_cast<MsgType>(data[offset]);
                const size_t length = data[offset + 1] | (data[offset + 2] << 8);
                offset += 3;
                const size_t take = length < size - offset ? length : size - offset;
                (void)responder.HandleMessage(type, ByteSpan(data + offset, take), reply);
                offset += take;
                break;
            }
            case 1:
                if (toResponder.present) {
                    const CaseOutcome outcome =
                        responder.HandleMessage(toResponder.type, toResponder.Payload(), reply);
                    toResponder.Clear();
                    if (reply.present && outcome == CaseOutcome::kContinue) {
                        (void)initiator.HandleMessage(reply.type, reply.Payload(), toResponder);
                    }
                }
                break;
            case 2:
                responder.Start({&world.fabrics, local, 0}, 1);
                break;
            case 3:
                (void)initiator.Start(world.Credentials((command & 4) != 0), 2, local, toResponder);
                break;
        }
    }
    return 0;
}
