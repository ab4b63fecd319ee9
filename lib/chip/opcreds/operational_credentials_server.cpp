/*
 * Serves the Operational Credentials cluster: a singleton Server decodes each command's fields
 * with ForEachField, checks the fail-safe state, and stages certificates and operational keys as
 * pending data in the fabric table. Attestation and CSR answers sign their TLV elements together
 * with the session's attestation challenge using the device attestation key. Pending data becomes
 * permanent when the fail-safe is disarmed and is reverted when it expires. The expected order is
 * AddTrustedRootCertificate and CSRRequest before AddNOC, or CSRRequest for an update before
 * UpdateNOC. Init must succeed before commands or reads; until then every command gets Failure.
 */
#include "chip/opcreds/operational_credentials_server.h"

#include <algorithm>
#include <cstring>

#include "chip/app/util/attribute_storage.h"
#include "chip/device_layer/device_attestation_credentials_provider.h"
#include "chip/device_layer/platform_manager.h"
#include "chip/messaging/exchange_context.h"
#include "chip/transport/session.h"
#include "chip/support/no_destructor.h"

namespace chip::app::Clusters::OperationalCredentials {

namespace {

using Status = Protocols::InteractionModel::Status;
using TLV::ContextTag;

constexpr uint8_t kCertificateTypeDAC = 1;
constexpr uint8_t kCertificateTypePAI = 2;
constexpr size_t kMaxCertificationDeclarationLength = 600;
constexpr size_t kMaxDACLength = 600;
constexpr uint16_t kMaxCATVersionZero = 0;

// Walks the members of the CommandFields structure the reader is on; `member(tag)` reads the
// current element. Unknown members are skipped; a member seen twice is an error.
template <typename Member>
CHIP_ERROR ForEachField(TLV::TLVReader& fields, Member member) {
    // The reader must sit on the CommandFields structure itself, not inside it.
    VerifyOrReturnError(fields.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    TLV::TLVType outer;
    ReturnErrorOnFailure(fields.EnterContainer(outer));
    uint32_t seen = 0;
    CHIP_ERROR err;
    while ((err = fields.Next()) == CHIP_NO_ERROR) {
        // Any member with a profile or anonymous tag rejects the whole command.
        VerifyOrReturnError(fields.GetTag().IsContext(), CHIP_ERROR_INVALID_TLV_TAG);
        const uint32_t tag = fields.GetTag().Number();
        // Only tags 0 to 31 fit the bit mask, so duplicates are caught just for them. Example:
        // tags 0, 1, 0 fail on the third with CHIP_ERROR_INVALID_TLV_TAG.
        if (tag < 32) {
            VerifyOrReturnError((seen & (1U << tag)) == 0, CHIP_ERROR_INVALID_TLV_TAG);
            seen |= 1U << tag;
        }
        // The callback runs for every context tag, known or not; the handlers return CHIP_NO_ERROR
        // for tags they ignore.
        ReturnErrorOnFailure(member(tag));
    }
    // Only the normal end of the structure counts as success; any other reader error is passed
    // back as it is.
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
    return fields.ExitContainer(outer);
}

// A response command: its id and its fields written by `encode(writer)`.
template <CommandId kId, typename Fields>
struct Response {
    static constexpr CommandId GetCommandId() { return kId; }
    // Wraps whatever the `fields` callable writes in one structure under `tag`.
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        TLV::TLVType outer;
        ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Structure, outer));
        ReturnErrorOnFailure(fields(writer));
        return writer.EndContainer(outer);
    }
    // The handlers pass lambdas that capture local buffers by reference, so the response has to be
    // encoded while the handler's frame is still live.
    Fields fields;
};
template <CommandId kId, typename Fields>
Response<kId, Fields> MakeResponse(Fields fields) {
    return Response<kId, Fields>{fields};
}

// Signs elements || attestation challenge with the DAC key.
CHIP_ERROR SignWithChallenge(ByteSpan elements, ByteSpan challenge,
                             uint8_t (&signature)[Crypto::kP256_ECDSA_Signature_Length_Raw]) {
    Credentials::DeviceAttestationCredentialsProvider* dac =
        Credentials::GetDeviceAttestationCredentialsProvider();
    VerifyOrReturnError(dac != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // Large enough for the longest elements plus one challenge; the check below rejects longer
    // input before any copy.
    uint8_t message[kMaxAttestationElementsLength + Transport::kAttestationChallengeLength];
    VerifyOrReturnError(elements.size() + challenge.size() <= sizeof(message),
                        CHIP_ERROR_BUFFER_TOO_SMALL);
    std::memcpy(message, elements.data(), elements.size());
    std::memcpy(message + elements.size(), challenge.data(), challenge.size());
    // The provider is expected to shrink `out` to the bytes it wrote; anything other than a full
    // raw signature is treated as an internal error.
    MutableByteSpan out(signature);
    ReturnErrorOnFailure(dac->SignWithDeviceAttestationKey(
        ByteSpan(message, elements.size() + challenge.size()), out));
    VerifyOrReturnError(out.size() == sizeof(signature), CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

// An admin subject is an operational node id or a CASE authenticated tag (0xFFFFFFFD_xxxx_yyyy
// with a version other than 0).
bool IsValidCaseAdminSubject(uint64_t subject) {
    if (Credentials::IsOperationalNodeId(subject)) {
        return true;
    }
    // Only the low 16 bits are compared with kMaxCATVersionZero, so a tag of this form whose
    // version is 0 is rejected.
    return (subject >> 32) == 0xFFFFFFFDULL && (subject & 0xFFFF) != kMaxCATVersionZero;
}

NodeOperationalCertStatus StatusForNocError(CHIP_ERROR err) {
    if (err == CHIP_ERROR_INVALID_PUBLIC_KEY) {
        return NodeOperationalCertStatus::kInvalidPublicKey;
    }
    if (err == CHIP_ERROR_WRONG_CERT_DN) {
        return NodeOperationalCertStatus::kInvalidNodeOpId;
    }
    if (err == CHIP_ERROR_NO_MEMORY) {
        return NodeOperationalCertStatus::kTableFull;
    }
    if (err == CHIP_ERROR_FABRIC_EXISTS) {
        return NodeOperationalCertStatus::kFabricConflict;
    }
    if (err == CHIP_ERROR_INCORRECT_STATE) {
        return NodeOperationalCertStatus::kMissingCsr;
    }
    // Every error not listed above, including unexpected ones, is reported as an invalid NOC.
    return NodeOperationalCertStatus::kInvalidNOC;
}

// Items of the list attributes.
struct NOCStruct {
    ByteSpan noc;
    ByteSpan icac;
    FabricIndex fabricIndex;
    // When false, only the fabric index is written, so other fabrics' certificates are never
    // exposed.
    bool sensitive;  // the reader's own fabric: certificates included
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        TLV::TLVType outer;
        ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Structure, outer));
        if (sensitive) {
            ReturnErrorOnFailure(writer.Put(ContextTag(1), noc));
            // An empty ICAC means the chain has none, and it is written as null instead of an
            // empty byte string.
            if (icac.empty()) {
                ReturnErrorOnFailure(writer.PutNull(ContextTag(2)));
            } else {
                ReturnErrorOnFailure(writer.Put(ContextTag(2), icac));
            }
        }
        ReturnErrorOnFailure(writer.Put(ContextTag(0xFE), fabricIndex));
        return writer.EndContainer(outer);
    }
};

struct FabricDescriptorStruct {
    // Must point to a live fabric; Encode dereferences it without a check.
    const FabricInfo* fabric;
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        TLV::TLVType outer;
        ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Structure, outer));
        ReturnErrorOnFailure(writer.Put(ContextTag(1), fabric->GetRootPubkey().Span()));
        ReturnErrorOnFailure(writer.Put(ContextTag(2), fabric->GetVendorId()));
        ReturnErrorOnFailure(writer.Put(ContextTag(3), fabric->GetFabricId()));
        ReturnErrorOnFailure(writer.Put(ContextTag(4), fabric->GetNodeId()));
        ReturnErrorOnFailure(writer.Put(ContextTag(5), fabric->GetFabricLabel()));
        ReturnErrorOnFailure(writer.Put(ContextTag(0xFE), fabric->GetFabricIndex()));
        return writer.EndContainer(outer);
    }
};

}  // namespace

bool Server::SessionAttestationChallenge(CommandHandler& handler, ByteSpan& challenge) {
    Messaging::ExchangeContext* exchange = handler.GetExchangeContext();
    // A missing exchange, a missing session or a non-secure session all yield no challenge, and
    // callers then answer Failure.
    if (exchange == nullptr || exchange->GetSession() == nullptr ||
        !exchange->GetSession()->IsSecure()) {
        return false;
    }
    // The cast relies on IsSecure meaning the session object is a SecureSession.
    const auto* session = static_cast<const Transport::SecureSession*>(exchange->GetSession());
    challenge =
        ByteSpan(session->GetAttestationChallenge(), Transport::kAttestationChallengeLength);
    return true;
}

void Server::PostDnssdRestartNeeded() {
    DeviceLayer::ChipDeviceEvent event;
    event.Type = DeviceLayer::DeviceEventType::kDnssdRestartNeeded;
    (void)DeviceLayer::PlatformMgr().PostEvent(&event);
}

Server& Server::Instance() {
    // NoDestructor keeps the singleton alive through program exit, so it can still be reached late
    // in shutdown.
    static NoDestructor<Server> instance;
    return *instance;
}

CHIP_ERROR Server::Init(const Context& context) {
    // The fabric table, fail-safe, access control and challenge callback are required;
    // operationalIdentityChanged is optional and checked before each call.
    VerifyOrReturnError(context.fabrics != nullptr && context.failSafe != nullptr &&
                            context.accessControl != nullptr &&
                            context.attestationChallenge != nullptr,
                        CHIP_ERROR_INVALID_ARGUMENT);
    // Calling Shutdown first unregisters a previous Init, so a second Init does not leave a
    // duplicate registration.
    Shutdown();
    mContext = context;
    ReturnErrorOnFailure(mContext.failSafe->AddDelegate(this));
    ReturnErrorOnFailure(mContext.fabrics->AddFabricDelegate(this));
    registerAttributeAccessOverride(this);
    mInitialized = true;
    return CHIP_NO_ERROR;
}

void Server::Shutdown() {
    if (mInitialized) {
        unregisterAttributeAccessOverride(this);
        mContext.fabrics->RemoveFabricDelegate(this);
        mInitialized = false;
    }
}

void Server::HandleCommand(CommandHandler& handler, const ConcreteCommandPath& path,
                           TLV::TLVReader& fields) {
    // Commands that arrive before Init, or after Shutdown, get Failure and touch no state.
    if (!mInitialized) {
        handler.AddStatus(path, Status::Failure);
        return;
    }
    switch (path.mCommandId) {
        case Commands::kAttestationRequest:
            return HandleAttestationRequest(handler, path, fields);
        case Commands::kCertificateChainRequest:
            return HandleCertificateChainRequest(handler, path, fields);
        case Commands::kCSRRequest:
            return HandleCSRRequest(handler, path, fields);
        case Commands::kAddTrustedRootCertificate:
            return HandleAddTrustedRootCertificate(handler, path, fields);
        case Commands::kAddNOC:
            return HandleAddNOC(handler, path, fields);
        case Commands::kUpdateNOC:
            return HandleUpdateNOC(handler, path, fields);
        case Commands::kUpdateFabricLabel:
            return HandleUpdateFabricLabel(handler, path, fields);
        case Commands::kRemoveFabric:
            return HandleRemoveFabric(handler, path, fields);
        default:
            handler.AddStatus(path, Status::UnsupportedCommand);
    }
}

void Server::HandleAttestationRequest(CommandHandler& handler, const ConcreteCommandPath& path,
                                      TLV::TLVReader& fields) {
    ByteSpan nonce;
    const CHIP_ERROR err = ForEachField(
        fields, [&](uint32_t tag) { return tag == 0 ? fields.Get(nonce) : CHIP_NO_ERROR; });
    // A missing nonce stays empty, so it fails this length check the same way a nonce of the wrong
    // size does.
    if (err != CHIP_NO_ERROR || nonce.size() != kAttestationNonceLength) {
        handler.AddStatus(path, Status::InvalidCommand);
        return;
    }
    ByteSpan challenge;
    Credentials::DeviceAttestationCredentialsProvider* dac =
        Credentials::GetDeviceAttestationCredentialsProvider();
    // Both the session challenge and the attestation provider are needed to sign; without either
    // one the command fails as a whole.
    if (!mContext.attestationChallenge(handler, challenge) || dac == nullptr) {
        handler.AddStatus(path, Status::Failure);
        return;
    }
    uint8_t cd[kMaxCertificationDeclarationLength];
    uint8_t firmware[64];
    MutableByteSpan cdSpan(cd);
    MutableByteSpan firmwareSpan(firmware);
    uint8_t elements[kMaxAttestationElementsLength];
    size_t elementsLength = 0;
    // Each later step runs only if every earlier one succeeded; the first error is kept in `step`
    // and turned into Failure below.
    CHIP_ERROR step = dac->GetCertificationDeclaration(cdSpan);
    if (step == CHIP_NO_ERROR) {
        step = dac->GetFirmwareInformation(firmwareSpan);
    }
    if (step == CHIP_NO_ERROR) {
        TLV::TLVWriter writer;
        writer.Init(elements, sizeof(elements));
        TLV::TLVType outer;
        step = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer);
        if (step == CHIP_NO_ERROR)
            step = writer.Put(ContextTag(1), ByteSpan(cdSpan));
        if (step == CHIP_NO_ERROR)
            step = writer.Put(ContextTag(2), nonce);
        if (step == CHIP_NO_ERROR)
            step = writer.Put(ContextTag(3), uint32_t{0});
        // Firmware information is optional: an empty span leaves tag 4 out.
        if (step == CHIP_NO_ERROR && !firmwareSpan.empty()) {
            step = writer.Put(ContextTag(4), ByteSpan(firmwareSpan));
        }
        if (step == CHIP_NO_ERROR)
            step = writer.EndContainer(outer);
        // The length is read even after a failed step, but it is used only when every step
        // succeeded.
        elementsLength = writer.GetLengthWritten();
    }
    uint8_t signature[Crypto::kP256_ECDSA_Signature_Length_Raw];
    if (step == CHIP_NO_ERROR) {
        // The signature covers the elements followed by the session challenge, which ties the
        // answer to this secure session.
        step = SignWithChallenge(ByteSpan(elements, elementsLength), challenge, signature);
    }
    if (step != CHIP_NO_ERROR) {
        handler.AddStatus(path, Status::Failure);
        return;
    }
    handler.AddResponse(
        path,
        MakeResponse<Commands::kAttestationResponse>([&](TLV::TLVWriter& writer) -> CHIP_ERROR {
            ReturnErrorOnFailure(writer.Put(ContextTag(0), ByteSpan(elements, elementsLength)));
            return writer.Put(ContextTag(1), ByteSpan(signature));
        }));
}

void Server::HandleCertificateChainRequest(CommandHandler& handler, const ConcreteCommandPath& path,
                                           TLV::TLVReader& fields) {
    uint8_t type = 0;
    bool hasType = false;
    const CHIP_ERROR err = ForEachField(fields, [&](uint32_t tag) {
        if (tag != 0) {
            return CHIP_NO_ERROR;
        }
        hasType = true;
        return fields.Get(type);
    });
    // The type is required and must be one of the two known certificate types; any other value is
    // InvalidCommand, not Failure.
    if (err != CHIP_NO_ERROR || !hasType ||
        (type != kCertificateTypeDAC && type != kCertificateTypePAI)) {
        handler.AddStatus(path, Status::InvalidCommand);
        return;
    }
    Credentials::DeviceAttestationCredentialsProvider* dac =
        Credentials::GetDeviceAttestationCredentialsProvider();
    // The same buffer size is used for the PAI certificate.
    uint8_t certificate[kMaxDACLength];
    MutableByteSpan span(certificate);
    // A missing provider is folded into the same Failure answer as a failed fetch.
    const CHIP_ERROR get = dac == nullptr ? CHIP_ERROR_INCORRECT_STATE
                           : type == kCertificateTypeDAC
                               ? dac->GetDeviceAttestationCert(span)
                               : dac->GetProductAttestationIntermediateCert(span);
    if (get != CHIP_NO_ERROR) {
        handler.AddStatus(path, Status::Failure);
        return;
    }
    handler.AddResponse(path, MakeResponse<Commands::kCertificateChainResponse>(
                                  [&](TLV::TLVWriter& writer) -> CHIP_ERROR {
                                      return writer.Put(ContextTag(0), ByteSpan(span));
                                  }));
}

void Server::HandleCSRRequest(CommandHandler& handler, const ConcreteCommandPath& path,
                              TLV::TLVReader& fields) {
    ByteSpan nonce;
    bool isForUpdateNoc = false;
    const CHIP_ERROR err = ForEachField(fields, [&](uint32_t tag) {
        if (tag == 0) {
            return fields.Get(nonce);
        }
        // isForUpdateNoc is optional and stays false when absent.
        return tag == 1 ? fields.Get(isForUpdateNoc) : CHIP_NO_ERROR;
    });
    if (err != CHIP_NO_ERROR || nonce.size() != kCsrNonceLength) {
        handler.AddStatus(path, Status::InvalidCommand);
        return;
    }
    FailSafeContext& failSafe = *mContext.failSafe;
    const FabricIndex accessing = handler.GetAccessingFabricIndex();
    // The fail-safe must be armed by the fabric that is accessing; otherwise nothing is changed.
    if (!failSafe.IsFailSafeArmed(accessing)) {
        handler.AddStatus(path, Status::FailsafeRequired);
        return;
    }
    // One NOC per fail-safe; an update needs the fabric it updates.
    if (failSafe.AddNocCommandHasBeenInvoked() || failSafe.UpdateNocCommandHasBeenInvoked() ||
        (isForUpdateNoc && accessing == kUndefinedFabricIndex)) {
        handler.AddStatus(path, Status::ConstraintError);
        return;
    }
    ByteSpan challenge;
    if (!mContext.attestationChallenge(handler, challenge)) {
        handler.AddStatus(path, Status::Failure);
        return;
    }
    uint8_t csr[Crypto::kMAX_CSR_Length];
    MutableByteSpan csrSpan(csr);
    FabricTable& fabrics = *mContext.fabrics;
    // A new request replaces an earlier key (the previous CSR is void).
    if (fabrics.HasPendingOperationalKey() && !fabrics.HasPendingTrustedRoot()) {
        fabrics.RevertPendingFabricData();
    }
    // For an update the key is tied to the accessing fabric; for a new fabric no index is given.
    // The CSR is written into csrSpan.
    const CHIP_ERROR keyErr = fabrics.AllocatePendingOperationalKey(
        isForUpdateNoc ? accessing : kUndefinedFabricIndex, csrSpan);
    if (keyErr != CHIP_NO_ERROR) {
        handler.AddStatus(path, Status::Failure);
        return;
    }
    // Recorded so AddNOC later refuses, and UpdateNOC later requires, a CSR made for an update.
    failSafe.SetCsrRequestForUpdateNoc(isForUpdateNoc);

    uint8_t elements[kMaxAttestationElementsLength];
    TLV::TLVWriter writer;
    writer.Init(elements, sizeof(elements));
    TLV::TLVType outer;
    CHIP_ERROR step = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer);
    if (step == CHIP_NO_ERROR)
        step = writer.Put(ContextTag(1), ByteSpan(csrSpan));
    if (step == CHIP_NO_ERROR)
        step = writer.Put(ContextTag(2), nonce);
    if (step == CHIP_NO_ERROR)
        step = writer.EndContainer(outer);
    // The CSR elements hold the CSR under tag 1 and the nonce under tag 2, signed below with the
    // challenge like the attestation elements.
    const size_t elementsLength = writer.GetLengthWritten();
    uint8_t signature[Crypto::kP256_ECDSA_Signature_Length_Raw];
    if (step == CHIP_NO_ERROR) {
        step = SignWithChallenge(ByteSpan(elements, elementsLength), challenge, signature);
    }
    if (step != CHIP_NO_ERROR) {
        handler.AddStatus(path, Status::Failure);
        return;
    }
    handler.AddResponse(
        path, MakeResponse<Commands::kCSRResponse>([&](TLV::TLVWriter& w) -> CHIP_ERROR {
            ReturnErrorOnFailure(w.Put(ContextTag(0), ByteSpan(elements, elementsLength)));
            return w.Put(ContextTag(1), ByteSpan(signature));
        }));
}

void Server::HandleAddTrustedRootCertificate(CommandHandler& handler,
                                             const ConcreteCommandPath& path,
                                             TLV::TLVReader& fields) {
    ByteSpan root;
    const CHIP_ERROR err = ForEachField(
        fields, [&](uint32_t tag) { return tag == 0 ? fields.Get(root) : CHIP_NO_ERROR; });
    // The root is required and must fit the largest certificate size.
    if (err != CHIP_NO_ERROR || root.empty() || root.size() > Credentials::kMaxCHIPCertLength) {
        handler.AddStatus(path, Status::InvalidCommand);
        return;
    }
    FailSafeContext& failSafe = *mContext.failSafe;
    if (!failSafe.IsFailSafeArmed(handler.GetAccessingFabricIndex())) {
        handler.AddStatus(path, Status::FailsafeRequired);
        return;
    }
    // A root can be added only once per fail-safe and only before any NOC command in it.
    if (failSafe.AddTrustedRootCertHasBeenInvoked() || failSafe.AddNocCommandHasBeenInvoked() ||
        failSafe.UpdateNocCommandHasBeenInvoked()) {
        handler.AddStatus(path, Status::ConstraintError);
        return;
    }
    const CHIP_ERROR add = mContext.fabrics->AddNewPendingTrustedRootCert(root);
    if (add != CHIP_NO_ERROR) {
        // A state error from the fabric table is a ConstraintError; any other failure means the
        // certificate itself was rejected.
        handler.AddStatus(path, add == CHIP_ERROR_INCORRECT_STATE ? Status::ConstraintError
                                                                  : Status::InvalidCommand);
        return;
    }
    // Marked only after the root was accepted, so a rejected root can be retried in the same
    // fail-safe.
    failSafe.SetAddTrustedRootCertInvoked();
    handler.AddStatus(path, Status::Success);
}

void Server::HandleAddNOC(CommandHandler& handler, const ConcreteCommandPath& path,
                          TLV::TLVReader& fields) {
    ByteSpan noc;
    ByteSpan icac;
    ByteSpan ipk;
    uint64_t adminSubject = 0;
    uint16_t adminVendorId = 0;
    bool hasSubject = false;
    bool hasVendor = false;
    const CHIP_ERROR err = ForEachField(fields, [&](uint32_t tag) -> CHIP_ERROR {
        switch (tag) {
            case 0:
                return fields.Get(noc);
            case 1:
                return fields.Get(icac);
            case 2:
                return fields.Get(ipk);
            case 3:
                hasSubject = true;
                return fields.Get(adminSubject);
            case 4:
                hasVendor = true;
                return fields.Get(adminVendorId);
            default:
                return CHIP_NO_ERROR;
        }
    });
    // The NOC, admin subject and admin vendor id are required; the ICAC is optional and may stay
    // empty.
    if (err != CHIP_NO_ERROR || noc.empty() || !hasSubject || !hasVendor ||
        noc.size() > Credentials::kMaxCHIPCertLength ||
        icac.size() > Credentials::kMaxCHIPCertLength) {
        handler.AddStatus(path, Status::InvalidCommand);
        return;
    }
    // A missing IPK stays empty and is answered with ConstraintError here, not with
    // InvalidCommand.
    if (ipk.size() != kIPKLength) {
        handler.AddStatus(path, Status::ConstraintError);
        return;
    }
    FailSafeContext& failSafe = *mContext.failSafe;
    if (!failSafe.IsFailSafeArmed(handler.GetAccessingFabricIndex())) {
        handler.AddStatus(path, Status::FailsafeRequired);
        return;
    }
    // A CSR made for UpdateNOC cannot be used to add a fabric.
    if (failSafe.AddNocCommandHasBeenInvoked() || failSafe.UpdateNocCommandHasBeenInvoked() ||
        failSafe.IsCsrRequestForUpdateNoc()) {
        handler.AddStatus(path, Status::ConstraintError);
        return;
    }
    FabricTable& fabrics = *mContext.fabrics;
    // From here on, failures are answered with an NOCResponse status instead of an interaction
    // model status.
    if (!fabrics.HasPendingTrustedRoot()) {
        return SendNOCResponse(handler, path, NodeOperationalCertStatus::kInvalidNOC, 0);
    }
    if (!fabrics.HasPendingOperationalKey()) {
        return SendNOCResponse(handler, path, NodeOperationalCertStatus::kMissingCsr, 0);
    }
    if (!IsValidCaseAdminSubject(adminSubject)) {
        return SendNOCResponse(handler, path, NodeOperationalCertStatus::kInvalidAdminSubject, 0);
    }
    // Checked before staging, so a full table is reported as kTableFull.
    if (fabrics.FabricCount() >= kMaxValidFabrics) {
        return SendNOCResponse(handler, path, NodeOperationalCertStatus::kTableFull, 0);
    }
    FabricIndex index = kUndefinedFabricIndex;
    const CHIP_ERROR add =
        fabrics.AddNewPendingFabricWithOperationalKeystore(noc, icac, adminVendorId, ipk, &index);
    if (add != CHIP_NO_ERROR) {
        return SendNOCResponse(handler, path, StatusForNocError(add), 0);
    }

    // The commissioner administers the new fabric.
    Access::AccessControl::Entry entry;
    // The entry gives the admin subject Administer privilege over CASE on the new fabric.
    entry.fabricIndex = index;
    entry.privilege = Access::Privilege::kAdminister;
    entry.authMode = Access::AuthMode::kCase;
    entry.subjects[0] = adminSubject;
    entry.subjectCount = 1;
    if (mContext.accessControl->AppendEntry(index, entry) != CHIP_NO_ERROR) {
        // If the ACL entry cannot be stored, the staged fabric is dropped as well so the two do
        // not diverge.
        fabrics.RevertPendingFabricData();
        handler.AddStatus(path, Status::Failure);
        return;
    }
    // Records the new index so later commands in this fail-safe see that AddNOC has run.
    failSafe.SetAddNocCommandInvoked(index);
    // The PASE session now acts for the new fabric.
    if (Messaging::ExchangeContext* exchange = handler.GetExchangeContext()) {
        if (exchange->GetSession() != nullptr && exchange->GetSession()->IsSecure()) {
            // Later commands on this PASE session then see the new fabric as the accessing fabric.
            static_cast<Transport::SecureSession*>(exchange->GetSession())->SetFabricIndex(index);
        }
    }
    SendNOCResponse(handler, path, NodeOperationalCertStatus::kOk, index);
    // The attributes are reported after the response is queued; the staged fabric stays pending
    // until the fail-safe is disarmed.
    ReportFabricAttributes();
    if (mContext.operationalIdentityChanged != nullptr) {
        mContext.operationalIdentityChanged();
    }
}

void Server::HandleUpdateNOC(CommandHandler& handler, const ConcreteCommandPath& path,
                             TLV::TLVReader& fields) {
    ByteSpan noc;
    ByteSpan icac;
    const CHIP_ERROR err = ForEachField(fields, [&](uint32_t tag) -> CHIP_ERROR {
        if (tag == 0) {
            return fields.Get(noc);
        }
        return tag == 1 ? fields.Get(icac) : CHIP_NO_ERROR;
    });
    if (err != CHIP_NO_ERROR || noc.empty()) {
        handler.AddStatus(path, Status::InvalidCommand);
        return;
    }
    FailSafeContext& failSafe = *mContext.failSafe;
    const FabricIndex accessing = handler.GetAccessingFabricIndex();
    if (!failSafe.IsFailSafeArmed(accessing)) {
        handler.AddStatus(path, Status::FailsafeRequired);
        return;
    }
    // UpdateNOC needs a CSR requested for an update and no new root in this fail-safe, and it runs
    // at most once.
    if (failSafe.AddNocCommandHasBeenInvoked() || failSafe.UpdateNocCommandHasBeenInvoked() ||
        failSafe.AddTrustedRootCertHasBeenInvoked() || !failSafe.IsCsrRequestForUpdateNoc()) {
        handler.AddStatus(path, Status::ConstraintError);
        return;
    }
    const CHIP_ERROR update =
        mContext.fabrics->UpdatePendingFabricWithOperationalKeystore(accessing, noc, icac);
    if (update != CHIP_NO_ERROR) {
        return SendNOCResponse(handler, path, StatusForNocError(update), 0);
    }
    failSafe.SetUpdateNocCommandInvoked();
    SendNOCResponse(handler, path, NodeOperationalCertStatus::kOk, accessing);
    if (mContext.operationalIdentityChanged != nullptr) {
        mContext.operationalIdentityChanged();
    }
}

void Server::HandleUpdateFabricLabel(CommandHandler& handler, const ConcreteCommandPath& path,
                                     TLV::TLVReader& fields) {
    CharSpan label;
    bool hasLabel = false;
    const CHIP_ERROR err = ForEachField(fields, [&](uint32_t tag) -> CHIP_ERROR {
        if (tag != 0) {
            return CHIP_NO_ERROR;
        }
        hasLabel = true;
        return fields.Get(label);
    });
    if (err != CHIP_NO_ERROR || !hasLabel) {
        handler.AddStatus(path, Status::InvalidCommand);
        return;
    }
    // A label that is too long is a ConstraintError; a missing one was an InvalidCommand above.
    if (label.size() > kFabricLabelMaxLengthInBytes) {
        handler.AddStatus(path, Status::ConstraintError);
        return;
    }
    const FabricIndex accessing = handler.GetAccessingFabricIndex();
    for (const FabricInfo& fabric : *mContext.fabrics) {
        // An empty label never conflicts, and the accessing fabric's own label is skipped, so
        // setting the same label again succeeds.
        if (fabric.GetFabricIndex() != accessing && !label.empty() &&
            std::ranges::equal(fabric.GetFabricLabel(), label)) {
            return SendNOCResponse(handler, path, NodeOperationalCertStatus::kLabelConflict, 0);
        }
    }
    // A failure to set the label, such as no accessing fabric, is answered as kInvalidFabricIndex.
    if (mContext.fabrics->SetFabricLabel(accessing, label) != CHIP_NO_ERROR) {
        return SendNOCResponse(handler, path, NodeOperationalCertStatus::kInvalidFabricIndex, 0);
    }
    SendNOCResponse(handler, path, NodeOperationalCertStatus::kOk, accessing);
}

void Server::HandleRemoveFabric(CommandHandler& handler, const ConcreteCommandPath& path,
                                TLV::TLVReader& fields) {
    FabricIndex index = kUndefinedFabricIndex;
    bool hasIndex = false;
    const CHIP_ERROR err = ForEachField(fields, [&](uint32_t tag) -> CHIP_ERROR {
        if (tag != 0) {
            return CHIP_NO_ERROR;
        }
        hasIndex = true;
        return fields.Get(index);
    });
    if (err != CHIP_NO_ERROR || !hasIndex) {
        handler.AddStatus(path, Status::InvalidCommand);
        return;
    }
    // Out-of-range indices fail with ConstraintError before any lookup.
    if (index < kMinValidFabricIndex || index > kMaxValidFabricIndex) {
        handler.AddStatus(path, Status::ConstraintError);
        return;
    }
    // The lookup can also return a pending fabric; walking the table confirms that the fabric is
    // among the iterated ones. A null lookup leaves `committed` false.
    const FabricInfo* fabric = mContext.fabrics->FindFabricWithIndex(index);
    bool committed = false;
    for (const FabricInfo& f : *mContext.fabrics) {
        committed = committed || (&f == fabric);
    }
    if (!committed) {
        return SendNOCResponse(handler, path, NodeOperationalCertStatus::kInvalidFabricIndex, 0);
    }
    // Answer first: removing the fabric may end the session the answer goes out on.
    SendNOCResponse(handler, path, NodeOperationalCertStatus::kOk, index);
    (void)mContext.fabrics->Delete(index);
}

void Server::SendNOCResponse(CommandHandler& handler, const ConcreteCommandPath& path,
                             NodeOperationalCertStatus status, FabricIndex index) {
    handler.AddResponse(
        path, MakeResponse<Commands::kNOCResponse>([&](TLV::TLVWriter& writer) -> CHIP_ERROR {
            ReturnErrorOnFailure(writer.Put(ContextTag(0), static_cast<uint8_t>(status)));
            // The FabricIndex field appears only when `index` differs from kUndefinedFabricIndex.
            if (index != kUndefinedFabricIndex) {
                ReturnErrorOnFailure(writer.Put(ContextTag(1), index));
            }
            return CHIP_NO_ERROR;
        }));
}

CHIP_ERROR Server::Read(const ConcreteReadAttributePath& path, AttributeValueEncoder& encoder) {
    FabricTable& fabrics = *mContext.fabrics;
    const FabricIndex accessing = encoder.AccessingFabricIndex();
    // The accessing fabric is listed while it is still pending (between AddNOC and commit).
    const FabricInfo* pending = nullptr;
    // The pending fabric is used only when it is new and belongs to the accessing fabric; in every
    // other case `pending` ends up null.
    if (fabrics.HasPendingFabricUpdate()) {
        pending = fabrics.FindFabricWithIndex(fabrics.GetPendingNewFabricIndex());
        for (const FabricInfo& fabric : fabrics) {
            if (&fabric == pending) {
                pending = nullptr;  // an update of a committed fabric: already listed
            }
        }
        if (pending != nullptr && pending->GetFabricIndex() != accessing) {
            pending = nullptr;
        }
    }
    // Visits every fabric in the table, then the pending one if it is kept, and stops at the first
    // error.
    const auto forEachFabric = [&](auto&& visit) -> CHIP_ERROR {
        for (const FabricInfo& fabric : fabrics) {
            ReturnErrorOnFailure(visit(fabric));
        }
        return pending != nullptr ? visit(*pending) : CHIP_NO_ERROR;
    };

    switch (path.mAttributeId) {
        case Attributes::kSupportedFabrics:
            return encoder.Encode(static_cast<uint8_t>(kMaxValidFabrics));
        case Attributes::kCommissionedFabrics:
            return encoder.Encode(fabrics.FabricCount());
        case Attributes::kCurrentFabricIndex:
            return encoder.Encode(accessing);
        case Attributes::kFabrics:
            return encoder.EncodeList([&](const auto& list) {
                return forEachFabric([&](const FabricInfo& fabric) -> CHIP_ERROR {
                    // Fabric-filtered reads list only the accessing fabric; unfiltered reads list
                    // all of them.
                    if (list.IsFabricFiltered() && fabric.GetFabricIndex() != accessing) {
                        return CHIP_NO_ERROR;
                    }
                    return list.Encode(FabricDescriptorStruct{&fabric});
                });
            });
        case Attributes::kNOCs:
            return encoder.EncodeList([&](const auto& list) {
                return forEachFabric([&](const FabricInfo& fabric) -> CHIP_ERROR {
                    const bool own = fabric.GetFabricIndex() == accessing;
                    if (list.IsFabricFiltered() && !own) {
                        return CHIP_NO_ERROR;
                    }
                    uint8_t noc[Credentials::kMaxCHIPCertLength];
                    uint8_t icac[Credentials::kMaxCHIPCertLength];
                    MutableByteSpan nocSpan(noc);
                    MutableByteSpan icacSpan(icac);
                    // Certificates are fetched only for the reader's own fabric; other entries are
                    // written with empty spans and only their index.
                    if (own) {
                        ReturnErrorOnFailure(
                            fabrics.FetchNOCCert(fabric.GetFabricIndex(), nocSpan));
                        ReturnErrorOnFailure(
                            fabrics.FetchICACert(fabric.GetFabricIndex(), icacSpan));
                    }
                    return list.Encode(NOCStruct{nocSpan, icacSpan, fabric.GetFabricIndex(), own});
                });
            });
        case Attributes::kTrustedRootCertificates:
            return encoder.EncodeList([&](const auto& list) -> CHIP_ERROR {
                // Roots are listed for every fabric, with no fabric filter.
                ReturnErrorOnFailure(forEachFabric([&](const FabricInfo& fabric) -> CHIP_ERROR {
                    uint8_t root[Credentials::kMaxCHIPCertLength];
                    MutableByteSpan rootSpan(root);
                    ReturnErrorOnFailure(fabrics.FetchRootCert(fabric.GetFabricIndex(), rootSpan));
                    return list.Encode(ByteSpan(rootSpan));
                }));
                // A root added under the fail-safe before AddNOC is listed too.
                if (fabrics.HasPendingTrustedRoot() && !fabrics.HasPendingFabricUpdate()) {
                    return list.Encode(fabrics.GetPendingRootCert());
                }
                return CHIP_NO_ERROR;
            });
        default:
            return CHIP_NO_ERROR;  // FeatureMap, ClusterRevision: from the attribute storage
    }
}

void Server::OnFailSafeTimerExpired(FabricIndex, bool, bool) {
    // The staged root, key and fabric are thrown away, and the lists are reported as changed.
    mContext.fabrics->RevertPendingFabricData();
    ReportFabricAttributes();
}

void Server::OnFailSafeDisarmed(FabricIndex) {
    (void)mContext.fabrics->CommitPendingFabricData();
}

void Server::OnFabricRemoved(const FabricTable&, FabricIndex) {
    ReportFabricAttributes();
}

void Server::OnFabricCommitted(const FabricTable&, FabricIndex) {
    ReportFabricAttributes();
}

void Server::OnFabricUpdated(const FabricTable&, FabricIndex) {
    ReportFabricAttributes();
}

void Server::ReportFabricAttributes() {
    // Marks the four attributes that follow the fabric table as changed.
    for (AttributeId id :
         {Attributes::kNOCs, Attributes::kFabrics, Attributes::kCommissionedFabrics,
          Attributes::kTrustedRootCertificates}) {
        MatterReportingAttributeChangeCallback(0, 0x003E, id);
    }
}

void DispatchServerCommand(CommandHandler* handler, const ConcreteCommandPath& path,
                           TLV::TLVReader& fields) {
    // `handler` is dereferenced without a check, so it must not be null.
    Server::Instance().HandleCommand(*handler, path, fields);
}

}  // namespace chip::app::Clusters::OperationalCredentials
