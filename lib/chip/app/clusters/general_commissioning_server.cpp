/*
 * Serves the General Commissioning cluster. Attribute reads are answered from the fixed fail-safe
 * limits, from the regulatory values held by configuration_, or with a constant. InvokeCommand
 * routes the three commands to ArmFailSafe, SetRegulatoryConfig and CommissioningComplete.
 * fail_safe_ is the state they share: ArmFailSafe arms, extends or expires it for one fabric, and
 * CommissioningComplete succeeds only while it is armed for the CASE fabric that asks, after which
 * it commits pending fabric data from fabrics_ and disarms it. Refusals under a command's own
 * rules come back as a typed response with an error code and debug text, while storage or arming
 * failures come back as a bare status.
 */
#include "chip/app/clusters/root_clusters.h"
#include "chip/credentials/fabric_table.h"

namespace chip::app {
namespace {

namespace GC = Clusters::GeneralCommissioning;
namespace Attr = GC::Attributes;
using Status = Protocols::InteractionModel::Status;
using ErrorEnum = GC::CommissioningErrorEnum;
using RegulatoryLocation = GC::RegulatoryLocationTypeEnum;

// Wire shape of the BasicCommissioningInfo attribute: the two limits go out as context tags 0 and
// 1 of one TLV structure, in that order.
struct BasicCommissioningInfoStruct {
    uint16_t failSafeExpiryLengthSeconds;
    uint16_t maxCumulativeFailsafeSeconds;
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        return Clusters::detail::EncodeStruct(writer, tag, [this](TLV::TLVWriter& w) {
            // Each Put is checked, so the first member that fails to encode ends the lambda with
            // its error.
            ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), failSafeExpiryLengthSeconds));
            return w.Put(TLV::ContextTag(1), maxCumulativeFailsafeSeconds);
        });
    }
};

// Sends the typed response for any of the three commands. The text is measured with char_traits
// length, so it must be NUL-terminated, and "" gives an empty debugText.
template <class Response>
void Respond(CommandHandlerInterface::HandlerContext& ctx, ErrorEnum error, const char* text) {
    Response response;
    response.errorCode = error;
    response.debugText = CharSpan(text, std::char_traits<char>::length(text));
    ctx.mCommandHandler.AddResponse(ctx.mRequestPath, response);
}

}  // namespace

// Values come from three places: the FailSafeContext constants, configuration_, and a fixed true.
CHIP_ERROR GeneralCommissioningServer::Read(const ConcreteReadAttributePath& path,
                                            AttributeValueEncoder& encoder) {
    switch (path.mAttributeId) {
        case Attr::BasicCommissioningInfo::Id:
            // The struct is built fresh on each read, and .count() turns the two durations into
            // the second counts its uint16_t fields hold.
            return encoder.Encode(
                BasicCommissioningInfoStruct{FailSafeContext::kDefaultFailSafeExpiry.count(),
                                             FailSafeContext::kMaxCumulativeFailSafe.count()});
        case Attr::RegulatoryConfig::Id: {
            uint8_t location = 0;
            // If configuration_ cannot supply the value, its error is returned and nothing is
            // encoded.
            ReturnErrorOnFailure(configuration_.GetRegulatoryLocation(location));
            return encoder.Encode(location);
        }
        case Attr::LocationCapability::Id: {
            uint8_t capability = 0;
            ReturnErrorOnFailure(configuration_.GetLocationCapability(capability));
            return encoder.Encode(capability);
        }
        case Attr::SupportsConcurrentConnection::Id:
            return encoder.Encode(true);  // on-network commissioning keeps the operational network
        default:
            return CHIP_NO_ERROR;  // Breadcrumb, FeatureMap, ClusterRevision: attribute storage
    }
}

// Each known command id hands HandleCommand its decodable type and a lambda that forwards the
// decoded request to the member handler. Unknown ids add no response here.
void GeneralCommissioningServer::InvokeCommand(HandlerContext& ctx) {
    switch (ctx.mRequestPath.mCommandId) {
        case GC::Commands::ArmFailSafe::Id:
            HandleCommand<GC::Commands::ArmFailSafe::DecodableType>(
                ctx, [this](HandlerContext& c, const auto& req) { ArmFailSafe(c, req); });
            break;
        case GC::Commands::SetRegulatoryConfig::Id:
            HandleCommand<GC::Commands::SetRegulatoryConfig::DecodableType>(
                ctx, [this](HandlerContext& c, const auto& req) { SetRegulatoryConfig(c, req); });
            break;
        case GC::Commands::CommissioningComplete::Id:
            HandleCommand<GC::Commands::CommissioningComplete::DecodableType>(
                ctx, [this](HandlerContext& c, const auto&) { CommissioningComplete(c); });
            break;
        default:
            break;
    }
}

// Arms, re-arms or expires the fail-safe for the accessing fabric. Worked cases: when it is armed
// for fabric 1, a request from fabric 2 gets BusyWithOtherAdmin. When it is armed for fabric 1 and
// fabric 1 sends expiryLengthSeconds 0, the timer is forced to expire and Ok is sent. When it is
// not armed and 0 is sent, nothing is armed, yet the breadcrumb is still written and Ok is sent.
void GeneralCommissioningServer::ArmFailSafe(HandlerContext& ctx,
                                             const GC::Commands::ArmFailSafe::DecodableType& req) {
    using Response = GC::Commands::ArmFailSafeResponse::Type;
    const Access::SubjectDescriptor& subject = ctx.mCommandHandler.GetSubjectDescriptor();
    const FabricIndex accessing = subject.fabricIndex;
    // The fabric check comes first, so another fabric can neither extend nor expire a fail-safe it
    // does not hold.
    if (fail_safe_.IsFailSafeArmed() && !fail_safe_.MatchesFabricIndex(accessing)) {
        Respond<Response>(ctx, ErrorEnum::kBusyWithOtherAdmin, "fail-safe held by another fabric");
        return;
    }
    // While a window is open for someone else, only its PASE commissioner may arm.
    if (!fail_safe_.IsFailSafeArmed() && window_ != nullptr && window_->WindowStatus() != 0 &&
        subject.authMode == Access::AuthMode::kCase) {
        Respond<Response>(ctx, ErrorEnum::kBusyWithOtherAdmin, "commissioning window open");
        return;
    }
    if (req.expiryLengthSeconds == 0) {
        if (fail_safe_.IsFailSafeArmed()) {
            fail_safe_.ForceFailSafeTimerExpiry();
        }
    } else if (!fail_safe_.ArmFailSafe(accessing, System::Clock::Seconds16(req.expiryLengthSeconds))
                    .IsSuccess()) {
        // A refusal from FailSafeContext is reported as a bare Failure status rather than a typed
        // response, and the breadcrumb is not written.
        ctx.mCommandHandler.AddStatus(ctx.mRequestPath, Status::Failure);
        return;
    }
    (void)Attr::Breadcrumb::Set(kRootEndpointId, req.breadcrumb);
    // Ok with empty debug text is the answer for both arming and expiring.
    Respond<Response>(ctx, ErrorEnum::kOk, "");
}

// Validates and stores a regulatory location and country code. Worked case: with
// LocationCapability stored as IndoorOutdoor, any location up to IndoorOutdoor is accepted. With
// any other capability, only a request equal to that capability passes, and every other request
// gets ValueOutsideRange.
void GeneralCommissioningServer::SetRegulatoryConfig(
    HandlerContext& ctx, const GC::Commands::SetRegulatoryConfig::DecodableType& req) {
    using Response = GC::Commands::SetRegulatoryConfigResponse::Type;
    // Malformed input gets a bare ConstraintError status. The country code must be exactly two
    // bytes, and the location is compared as a raw uint8_t, so values beyond IndoorOutdoor are
    // caught even if they are not enum members.
    if (req.countryCode.size() != 2 ||
        static_cast<uint8_t>(req.newRegulatoryConfig) >
            static_cast<uint8_t>(RegulatoryLocation::kIndoorOutdoor)) {
        ctx.mCommandHandler.AddStatus(ctx.mRequestPath, Status::ConstraintError);
        return;
    }
    // The capability starts as IndoorOutdoor and the read's result is ignored, so when the
    // capability cannot be read, every valid location is accepted.
    uint8_t capability = static_cast<uint8_t>(RegulatoryLocation::kIndoorOutdoor);
    (void)configuration_.GetLocationCapability(capability);
    const auto requested = static_cast<uint8_t>(req.newRegulatoryConfig);
    if (capability != static_cast<uint8_t>(RegulatoryLocation::kIndoorOutdoor) &&
        requested != capability) {
        Respond<Response>(ctx, ErrorEnum::kValueOutsideRange, "location not supported");
        return;
    }
    // The location is stored first, and the country code only if that succeeded; either failure
    // gives a bare Failure status.
    if (!configuration_.StoreRegulatoryLocation(requested).IsSuccess() ||
        !configuration_.StoreCountryCode(req.countryCode.data(), req.countryCode.size())
             .IsSuccess()) {
        ctx.mCommandHandler.AddStatus(ctx.mRequestPath, Status::Failure);
        return;
    }
    (void)Attr::Breadcrumb::Set(kRootEndpointId, req.breadcrumb);
    // The change is reported only after both stores succeeded, so a failed store never produces a
    // report.
    MatterReportingAttributeChangeCallback(kRootEndpointId, GC::Id, Attr::RegulatoryConfig::Id);
    Respond<Response>(ctx, ErrorEnum::kOk, "");
}

// Ends commissioning for the fabric holding the fail-safe. Checks run in order: the fail-safe is
// armed, the session is CASE on the matching fabric, and any pending fabric update commits. Only
// after all of them pass is the fail-safe disarmed, the breadcrumb reset to 0 and Ok sent.
void GeneralCommissioningServer::CommissioningComplete(HandlerContext& ctx) {
    using Response = GC::Commands::CommissioningCompleteResponse::Type;
    const Access::SubjectDescriptor& subject = ctx.mCommandHandler.GetSubjectDescriptor();
    if (!fail_safe_.IsFailSafeArmed()) {
        Respond<Response>(ctx, ErrorEnum::kNoFailSafe, "fail-safe not armed");
        return;
    }
    // Completion comes over CASE on the fabric the fail-safe was armed for.
    if (subject.authMode != Access::AuthMode::kCase ||
        !fail_safe_.MatchesFabricIndex(subject.fabricIndex)) {
        Respond<Response>(ctx, ErrorEnum::kInvalidAuthentication, "not the commissioning fabric");
        return;
    }
    // Pending fabric data is committed before disarming. If the commit fails, the fail-safe stays
    // armed and the request gets a bare Failure status.
    if (fabrics_.HasPendingFabricUpdate() && !fabrics_.CommitPendingFabricData().IsSuccess()) {
        ctx.mCommandHandler.AddStatus(ctx.mRequestPath, Status::Failure);
        return;
    }
    fail_safe_.DisarmFailSafe();
    (void)Attr::Breadcrumb::Set(kRootEndpointId, 0);
    Respond<Response>(ctx, ErrorEnum::kOk, "");
    // on_complete_ runs after the response has been added and receives the completing session's
    // fabric index; a null callback is skipped.
    if (on_complete_ != nullptr) {
        on_complete_(subject.fabricIndex);
    }
}

}  // namespace chip::app
