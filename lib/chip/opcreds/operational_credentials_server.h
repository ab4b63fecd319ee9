// The Operational Credentials cluster (0x003E) on endpoint 0: device attestation, the CSR with a
// fresh operational key, trusted root and NOC installation, fabric labels and removal, and the
// attributes that list the fabrics. Commands come through the device's dispatch
// (Clusters::OperationalCredentials::DispatchServerCommand); attributes through an
// AttributeAccessInterface. Everything added under a fail-safe stays pending in the fabric table
// and is committed when the fail-safe is disarmed (CommissioningComplete) or reverted when it
// expires.
#pragma once

#include <cstdint>

#include "chip/app/access/access_control.h"
#include "chip/app/attribute_access_interface.h"
#include "chip/app/command_handler.h"
#include "chip/app/fail_safe_context.h"
#include "chip/credentials/fabric_table.h"

namespace chip::app::Clusters::OperationalCredentials {

namespace Commands {
constexpr CommandId kAttestationRequest = 0x00;
constexpr CommandId kAttestationResponse = 0x01;
constexpr CommandId kCertificateChainRequest = 0x02;
constexpr CommandId kCertificateChainResponse = 0x03;
constexpr CommandId kCSRRequest = 0x04;
constexpr CommandId kCSRResponse = 0x05;
constexpr CommandId kAddNOC = 0x06;
constexpr CommandId kUpdateNOC = 0x07;
constexpr CommandId kNOCResponse = 0x08;
constexpr CommandId kUpdateFabricLabel = 0x09;
constexpr CommandId kRemoveFabric = 0x0A;
constexpr CommandId kAddTrustedRootCertificate = 0x0B;
}  // namespace Commands

namespace Attributes {
constexpr AttributeId kNOCs = 0x0000;
constexpr AttributeId kFabrics = 0x0001;
constexpr AttributeId kSupportedFabrics = 0x0002;
constexpr AttributeId kCommissionedFabrics = 0x0003;
constexpr AttributeId kTrustedRootCertificates = 0x0004;
constexpr AttributeId kCurrentFabricIndex = 0x0005;
}  // namespace Attributes

// NOCResponse status codes.
enum class NodeOperationalCertStatus : uint8_t {
    kOk = 0,
    kInvalidPublicKey = 1,
    kInvalidNodeOpId = 2,
    kInvalidNOC = 3,
    kMissingCsr = 4,
    kTableFull = 5,
    kInvalidAdminSubject = 6,
    kFabricConflict = 9,
    kLabelConflict = 10,
    kInvalidFabricIndex = 11,
};

constexpr size_t kAttestationNonceLength = 32;
constexpr size_t kCsrNonceLength = 32;
constexpr size_t kMaxAttestationElementsLength = 900;

class Server : public AttributeAccessInterface,
               public FailSafeContext::Delegate,
               public FabricTable::Delegate {
public:
    struct Context {
        FabricTable* fabrics = nullptr;
        FailSafeContext* failSafe = nullptr;
        Access::AccessControl* accessControl = nullptr;
        // Where a command's attestation challenge comes from: by default the secure session
        // the command arrived on (false when there is none).
        bool (*attestationChallenge)(CommandHandler& handler,
                                     ByteSpan& challenge) = SessionAttestationChallenge;
        // Called after AddNOC/UpdateNOC so the new operational identity gets advertised before
        // CommissioningComplete (the commissioner's CASE looks for it). By default it posts
        // kDnssdRestartNeeded to the platform manager; null for none.
        void (*operationalIdentityChanged)() = PostDnssdRestartNeeded;
    };

    static bool SessionAttestationChallenge(CommandHandler& handler, ByteSpan& challenge);
    static void PostDnssdRestartNeeded();

    Server() : AttributeAccessInterface(EndpointId{0}, 0x003E) {}

    // The device's instance (what DispatchServerCommand uses).
    static Server& Instance();

    // Registers the attribute access, the fail-safe and the fabric table delegates.
    CHIP_ERROR Init(const Context& context);
    void Shutdown();

    void HandleCommand(CommandHandler& handler, const ConcreteCommandPath& path,
                       TLV::TLVReader& fields);

    CHIP_ERROR Read(const ConcreteReadAttributePath& path, AttributeValueEncoder& encoder) override;

    void OnFailSafeTimerExpired(FabricIndex fabricIndex, bool addNocCommandInvoked,
                                bool updateNocCommandInvoked) override;
    void OnFailSafeDisarmed(FabricIndex fabricIndex) override;
    void OnFabricRemoved(const FabricTable& table, FabricIndex index) override;
    void OnFabricCommitted(const FabricTable& table, FabricIndex index) override;
    void OnFabricUpdated(const FabricTable& table, FabricIndex index) override;

private:
    void HandleAttestationRequest(CommandHandler& handler, const ConcreteCommandPath& path,
                                  TLV::TLVReader& fields);
    void HandleCertificateChainRequest(CommandHandler& handler, const ConcreteCommandPath& path,
                                       TLV::TLVReader& fields);
    void HandleCSRRequest(CommandHandler& handler, const ConcreteCommandPath& path,
                          TLV::TLVReader& fields);
    void HandleAddTrustedRootCertificate(CommandHandler& handler, const ConcreteCommandPath& path,
                                         TLV::TLVReader& fields);
    void HandleAddNOC(CommandHandler& handler, const ConcreteCommandPath& path,
                      TLV::TLVReader& fields);
    void HandleUpdateNOC(CommandHandler& handler, const ConcreteCommandPath& path,
                         TLV::TLVReader& fields);
    void HandleUpdateFabricLabel(CommandHandler& handler, const ConcreteCommandPath& path,
                                 TLV::TLVReader& fields);
    void HandleRemoveFabric(CommandHandler& handler, const ConcreteCommandPath& path,
                            TLV::TLVReader& fields);
    void SendNOCResponse(CommandHandler& handler, const ConcreteCommandPath& path,
                         NodeOperationalCertStatus status, FabricIndex index);
    void ReportFabricAttributes();

    Context mContext;
    bool mInitialized = false;
};

}  // namespace chip::app::Clusters::OperationalCredentials
