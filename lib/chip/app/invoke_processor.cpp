/*
 * Serves one InvokeRequest. ProcessInvokeRequest parses the message strictly and accepts exactly
 * one CommandDataIB. It checks endpoint, cluster, accepted command, invoke privilege and timed
 * state, then runs the command through a registered CommandHandlerInterface or the cluster
 * dispatcher and writes an InvokeResponse into the caller's buffer. CommandHandlerImpl is the
 * CommandHandler handed to that code: it writes straight into the response writer, allows a single
 * answer and rolls back a half-written one. Small parsers and encoders for TimedRequest and
 * StatusResponse messages, and the invoke privilege and timed rules, sit alongside.
 */
#include "chip/app/clusters/ids.h"
#include "chip/app/command_handler.h"
#include "chip/app/interaction_model_engine.h"
#include "chip/app/report_builder.h"
#include "chip/app/request_processors.h"
#include "chip/app/util/attribute_storage.h"

namespace chip::app {
namespace {

using Status = Protocols::InteractionModel::Status;

// Loops over TLV containers end with CHIP_ERROR_END_OF_TLV; this turns that normal end into
// success and passes every other error through.
CHIP_ERROR ExpectEnd(CHIP_ERROR err) {
    return err == CHIP_ERROR_END_OF_TLV ? CHIP_NO_ERROR : err;
}

// Writes a CommandPathIB as a list with endpoint at tag 0, cluster at tag 1 and command at tag 2,
// the same tags ParseCommandPath reads.
CHIP_ERROR EncodeCommandPath(TLV::TLVWriter& writer, TLV::Tag tag,
                             const ConcreteCommandPath& path) {
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_List, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), path.mEndpointId));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), path.mClusterId));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(2), path.mCommandId));
    return writer.EndContainer(outer);
}

// Collects the one answer to the command into an InvokeResponses array.
class CommandHandlerImpl : public CommandHandler {
public:
    // Holds references to the subject and the writer, so both must outlive the handler; ref, when
    // present, is echoed into the answer so the peer can match it to its CommandDataIB.
    CommandHandlerImpl(const Access::SubjectDescriptor& subject, bool timed,
                       Messaging::ExchangeContext* exchange, TLV::TLVWriter& writer,
                       std::optional<uint16_t> ref)
        : subject_(subject), timed_(timed), exchange_(exchange), writer_(writer), ref_(ref) {}

    using CommandHandler::AddStatus;

    // Only the first answer counts: later statuses are dropped without error. The writer is copied
    // before encoding and restored on failure, so a status that does not fit leaves no partial
    // InvokeResponseIB and responded_ stays false, which ProcessInvokeRequest then reports as
    // ResourceExhausted.
    void AddStatus(const ConcreteCommandPath& path, const ClusterStatusCode& status) override {
        if (responded_) {
            return;
        }
        const TLV::TLVWriter backup = writer_;
        if (EncodeStatus(path, status).IsSuccess()) {
            responded_ = true;
        } else {
            writer_ = backup;
        }
    }

    // Unlike AddStatus, a second answer is refused with CHIP_ERROR_INCORRECT_STATE so the caller
    // sees it. A failing encoder or a full buffer rolls the writer back and returns the error,
    // leaving the handler free to answer with a status instead.
    CHIP_ERROR AddResponseData(const ConcreteCommandPath& requestPath, CommandId responseCommand,
                               const ResponseEncoder& encoder) override {
        VerifyOrReturnError(!responded_, CHIP_ERROR_INCORRECT_STATE);
        const TLV::TLVWriter backup = writer_;
        const CHIP_ERROR err = EncodeResponse(requestPath, responseCommand, encoder);
        if (!err.IsSuccess()) {
            writer_ = backup;
            return err;
        }
        responded_ = true;
        return CHIP_NO_ERROR;
    }

    const Access::SubjectDescriptor& GetSubjectDescriptor() const override { return subject_; }
    bool IsTimedInvoke() const override { return timed_; }
    Messaging::ExchangeContext* GetExchangeContext() const override { return exchange_; }
    bool Responded() const { return responded_; }

private:
    CHIP_ERROR EncodeStatus(const ConcreteCommandPath& path, const ClusterStatusCode& status) {
        // InvokeResponseIB { Status: CommandStatusIB { Path, StatusIB, Ref } }
        TLV::TLVType response, commandStatus, statusIB;
        ReturnErrorOnFailure(
            writer_.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, response));
        ReturnErrorOnFailure(
            writer_.StartContainer(TLV::ContextTag(1), TLV::kTLVType_Structure, commandStatus));
        ReturnErrorOnFailure(EncodeCommandPath(writer_, TLV::ContextTag(0), path));
        ReturnErrorOnFailure(
            writer_.StartContainer(TLV::ContextTag(1), TLV::kTLVType_Structure, statusIB));
        // The status goes in as its one-byte code at tag 0 of StatusIB; the cluster-specific code
        // is added at tag 1 only when present.
        ReturnErrorOnFailure(writer_.Put(TLV::ContextTag(0), static_cast<uint8_t>(status.status)));
        if (status.clusterStatus) {
            ReturnErrorOnFailure(writer_.Put(TLV::ContextTag(1), *status.clusterStatus));
        }
        ReturnErrorOnFailure(writer_.EndContainer(statusIB));
        if (ref_) {
            ReturnErrorOnFailure(writer_.Put(TLV::ContextTag(2), *ref_));
        }
        ReturnErrorOnFailure(writer_.EndContainer(commandStatus));
        return writer_.EndContainer(response);
    }

    CHIP_ERROR EncodeResponse(const ConcreteCommandPath& requestPath, CommandId responseCommand,
                              const ResponseEncoder& encoder) {
        // InvokeResponseIB { Command: CommandDataIB { Path, Fields, Ref } }
        TLV::TLVType response, commandData;
        ReturnErrorOnFailure(
            writer_.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, response));
        ReturnErrorOnFailure(
            writer_.StartContainer(TLV::ContextTag(0), TLV::kTLVType_Structure, commandData));
        // The response path keeps the request's endpoint and cluster but names the response
        // command, e.g. a request on (1, 40, 0) answered with responseCommand 2 is written as (1,
        // 40, 2).
        const ConcreteCommandPath path(requestPath.mEndpointId, requestPath.mClusterId,
                                       responseCommand);
        ReturnErrorOnFailure(EncodeCommandPath(writer_, TLV::ContextTag(0), path));
        ReturnErrorOnFailure(encoder.Encode(writer_, TLV::ContextTag(1)));
        if (ref_) {
            ReturnErrorOnFailure(writer_.Put(TLV::ContextTag(2), *ref_));
        }
        ReturnErrorOnFailure(writer_.EndContainer(commandData));
        return writer_.EndContainer(response);
    }

    const Access::SubjectDescriptor& subject_;
    bool timed_;
    Messaging::ExchangeContext* exchange_;
    TLV::TLVWriter& writer_;
    std::optional<uint16_t> ref_;
    bool responded_ = false;
};

// One parsed CommandDataIB. fields is a copy of the request reader positioned on the CommandFields
// structure, so it is usable only while the request buffer lives; haveFields tells whether it was
// set.
struct CommandRequest {
    ConcreteCommandPath path;
    TLV::TLVReader fields;
    bool haveFields = false;
    std::optional<uint16_t> ref;
};

// All of endpoint, cluster and command are required; unknown tags inside the list are skipped and
// a repeated tag overwrites the earlier value. A missing element yields
// CHIP_ERROR_INVALID_PATH_LIST, which ProcessInvokeRequest answers with InvalidAction.
CHIP_ERROR ParseCommandPath(TLV::TLVReader& reader, ConcreteCommandPath& path) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_List, CHIP_ERROR_WRONG_TLV_TYPE);
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    bool endpoint = false, cluster = false, command = false;
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        if (reader.GetTag() == TLV::ContextTag(0)) {
            ReturnErrorOnFailure(reader.Get(path.mEndpointId));
            endpoint = true;
        } else if (reader.GetTag() == TLV::ContextTag(1)) {
            ReturnErrorOnFailure(reader.Get(path.mClusterId));
            cluster = true;
        } else if (reader.GetTag() == TLV::ContextTag(2)) {
            ReturnErrorOnFailure(reader.Get(path.mCommandId));
            command = true;
        }
    }
    ReturnErrorOnFailure(ExpectEnd(err));
    ReturnErrorOnFailure(reader.ExitContainer(outer));
    // Wildcard (group) invokes are not served on unicast sessions.
    VerifyOrReturnError(endpoint && cluster && command, CHIP_ERROR_INVALID_PATH_LIST);
    return CHIP_NO_ERROR;
}

CHIP_ERROR ParseCommandData(TLV::TLVReader& reader, CommandRequest& out) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    bool havePath = false;
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        if (reader.GetTag() == TLV::ContextTag(0)) {
            ReturnErrorOnFailure(ParseCommandPath(reader, out.path));
            havePath = true;
        } else if (reader.GetTag() == TLV::ContextTag(1)) {
            VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure,
                                CHIP_ERROR_WRONG_TLV_TYPE);
            // Copying the reader captures its position on the structure; the loop's next Next() on
            // the original reader steps over the whole container, so the fields are read later
            // from the copy.
            out.fields = reader;
            out.haveFields = true;
        } else if (reader.GetTag() == TLV::ContextTag(2)) {
            ReturnErrorOnFailure(reader.Get(out.ref.emplace()));
        }
    }
    ReturnErrorOnFailure(ExpectEnd(err));
    ReturnErrorOnFailure(reader.ExitContainer(outer));
    // CommandFields and Ref are optional; only the path is required.
    VerifyOrReturnError(havePath, CHIP_ERROR_MISSING_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

// Walks the accepted-command list up to the kInvalidCommandId terminator; a null list means the
// cluster accepts no command.
bool IsAcceptedCommand(const EmberAfCluster& cluster, CommandId command) {
    for (const CommandId* id = cluster.acceptedCommandList;
         id != nullptr && *id != kInvalidCommandId; id++) {
        if (*id == command) {
            return true;
        }
    }
    return false;
}

// Checks run in this order and the first failure is returned, so a subject lacking access to a
// command the cluster does not accept still gets UnsupportedCommand, and NeedsTimedInteraction
// goes only to a subject that passed the access check.
Status CheckInvokeAllowed(const Access::SubjectDescriptor& subject, bool timed,
                          const ConcreteCommandPath& path) {
    if (emberAfFindEndpoint(path.mEndpointId) == nullptr) {
        return Status::UnsupportedEndpoint;
    }
    const EmberAfCluster* cluster = emberAfFindServerCluster(path.mEndpointId, path.mClusterId);
    if (cluster == nullptr) {
        return Status::UnsupportedCluster;
    }
    if (!IsAcceptedCommand(*cluster, path.mCommandId)) {
        return Status::UnsupportedCommand;
    }
    const Access::RequestPath requestPath{path.mClusterId, path.mEndpointId,
                                          Access::RequestType::kCommandInvokeRequest};
    if (!Access::GetAccessControl()
             .Check(subject, requestPath, RequiredInvokePrivilege(path))
             .IsSuccess()) {
        return Status::UnsupportedAccess;
    }
    if (CommandNeedsTimedInvoke(path) && !timed) {
        return Status::NeedsTimedInteraction;
    }
    return Status::Success;
}

// Called only after CheckInvokeAllowed returned Success. A handler registered for the endpoint and
// cluster gets the first chance; only if it leaves mCommandHandled false does the command go to
// DispatchSingleClusterCommand.
void RunCommand(CommandHandlerImpl& handler, const CommandRequest& request) {
    // Commands without fields may leave CommandFields out; they read as an empty structure.
    static constexpr uint8_t kEmptyStructure[] = {0x15, 0x18};
    TLV::TLVReader fields = request.fields;
    if (!request.haveFields) {
        // Init alone does not place the reader on an element; the Next() that follows puts it on
        // the structure, as a parsed CommandFields reader would be.
        fields.Init(kEmptyStructure, sizeof(kEmptyStructure));
        (void)fields.Next();
    }
    const ConcreteCommandPath& path = request.path;
    CommandHandlerInterface* custom = InteractionModelEngine::GetInstance()->FindCommandHandler(
        path.mEndpointId, path.mClusterId);
    if (custom != nullptr) {
        // The custom handler reads from its own copy, so fields is still at the start of
        // CommandFields if dispatch has to run after it.
        TLV::TLVReader payload = fields;
        CommandHandlerInterface::HandlerContext ctx(handler, path, payload);
        custom->InvokeCommand(ctx);
        if (ctx.mCommandHandled) {
            return;
        }
    }
    DispatchSingleClusterCommand(path, fields, &handler);
}

// An outcome carrying only a status, used for every failure answered with a StatusResponse instead
// of an InvokeResponse.
RequestOutcome Refuse(Status status) {
    RequestOutcome outcome;
    outcome.status = status;
    return outcome;
}

}  // namespace

// Commissioning, credential, group key and access control clusters need Administer; Groups,
// Identify and the TestEventTrigger command of General Diagnostics need Manage; every other
// command, including other General Diagnostics commands, needs Operate.
Access::Privilege RequiredInvokePrivilege(const ConcreteCommandPath& path) {
    namespace C = Clusters;
    switch (path.mClusterId) {
        case C::GeneralCommissioning::Id:
        case C::OperationalCredentials::Id:
        case C::AdministratorCommissioning::Id:
        case C::GroupKeyManagement::Id:
        case C::AccessControl::Id:
            return Access::Privilege::kAdminister;
        case C::Groups::Id:
        case C::Identify::Id:
            return Access::Privilege::kManage;
        case C::GeneralDiagnostics::Id:
            return path.mCommandId == C::GeneralDiagnostics::Commands::TestEventTrigger::Id
                       ? Access::Privilege::kManage
                       : Access::Privilege::kOperate;
        default:
            return Access::Privilege::kOperate;
    }
}

// Every command of the Administrator Commissioning cluster must come in a timed interaction; no
// other command needs one.
bool CommandNeedsTimedInvoke(const ConcreteCommandPath& path) {
    return path.mClusterId == Clusters::AdministratorCommissioning::Id;
}

// On success the InvokeResponse fills the first responseLength bytes of response; on refusal only
// the status is set. Structural faults give InvalidAction, a timed flag disagreeing with the
// exchange gives TimedRequestMismatch, a response that cannot be started gives Failure and one
// that cannot be finished gives ResourceExhausted. Command-level failures are not refusals; they
// travel as a CommandStatusIB inside the response.
RequestOutcome ProcessInvokeRequest(const Access::SubjectDescriptor& subject, bool timed,
                                    Messaging::ExchangeContext* exchange, ByteSpan request,
                                    MutableByteSpan response) {
    TLV::TLVReader reader;
    reader.Init(request);
    TLV::TLVType outer;
    if (!reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()).IsSuccess() ||
        !reader.EnterContainer(outer).IsSuccess()) {
        return Refuse(Status::InvalidAction);
    }
    // SuppressResponse (tag 0) and TimedRequest (tag 1) are both required; optional records
    // whether each was seen.
    std::optional<bool> suppress, timedFlag;
    CommandRequest command;
    size_t commandCount = 0;
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        const TLV::Tag tag = reader.GetTag();
        if (tag == TLV::ContextTag(0)) {
            err = reader.Get(suppress.emplace());
        } else if (tag == TLV::ContextTag(1)) {
            err = reader.Get(timedFlag.emplace());
        } else if (tag == TLV::ContextTag(2)) {
            TLV::TLVType list;
            err = reader.GetType() == TLV::kTLVType_Array ? reader.EnterContainer(list)
                                                          : CHIP_ERROR_WRONG_TLV_TYPE;
            // Every CommandDataIB is counted but only the first is parsed; the rest are stepped
            // over by Next(), since any count above one is refused below anyway.
            while (err.IsSuccess() && (err = reader.Next()) == CHIP_NO_ERROR) {
                commandCount++;
                err = commandCount == 1 ? ParseCommandData(reader, command) : CHIP_NO_ERROR;
            }
            // A normal end of the array leaves the reader inside it, so the container is exited
            // here; any other error is kept and refuses the request.
            err = err == CHIP_ERROR_END_OF_TLV ? reader.ExitContainer(list) : err;
        }
        if (!err.IsSuccess()) {
            return Refuse(Status::InvalidAction);
        }
    }
    // Also refused when the InvokeRequests array was missing or empty, since commandCount then
    // stays zero.
    if (err != CHIP_ERROR_END_OF_TLV || !reader.ExitContainer(outer).IsSuccess() || !suppress ||
        !timedFlag || commandCount == 0) {
        return Refuse(Status::InvalidAction);
    }
    // MaxPathsPerInvoke is 1.
    if (commandCount > 1) {
        return Refuse(Status::InvalidAction);
    }
    // The message's flag must agree with whether the exchange followed a TimedRequest: true on an
    // untimed exchange or false on a timed one both give TimedRequestMismatch.
    if (*timedFlag != timed) {
        return Refuse(Status::TimedRequestMismatch);
    }

    TLV::TLVWriter writer;
    writer.Init(response);
    TLV::TLVType message, responses;
    // SuppressResponse in the response is always false; the array at tag 1 stays open for the
    // handler to append its single InvokeResponseIB.
    if (!writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, message).IsSuccess() ||
        !writer.PutBoolean(TLV::ContextTag(0), false).IsSuccess() ||
        !writer.StartContainer(TLV::ContextTag(1), TLV::kTLVType_Array, responses).IsSuccess()) {
        return Refuse(Status::Failure);
    }
    CommandHandlerImpl handler(subject, timed, exchange, writer, command.ref);
    // A failed check still yields an InvokeResponse carrying the status for the command path, not
    // a refusal.
    const Status allowed = CheckInvokeAllowed(subject, timed, command.path);
    if (allowed != Status::Success) {
        handler.AddStatus(command.path, allowed);
    } else {
        RunCommand(handler, command);
        // A handler that returns without answering is answered with Failure, so the response holds
        // one entry whenever encoding fits.
        if (!handler.Responded()) {
            handler.AddStatus(command.path, Status::Failure);
        }
    }
    // Responded() can still be false here only when even the status did not fit in response.
    if (!handler.Responded() || !writer.EndContainer(responses).IsSuccess() ||
        !writer.Put(kInteractionModelRevisionTag, kInteractionModelRevision).IsSuccess() ||
        !writer.EndContainer(message).IsSuccess()) {
        return Refuse(Status::ResourceExhausted);
    }
    RequestOutcome outcome;
    outcome.responseLength = writer.GetLengthWritten();
    // The request's SuppressResponse is passed back so the caller can decide whether to send the
    // response.
    outcome.suppressResponse = *suppress;
    return outcome;
}

// The timeout in milliseconds sits at tag 0 and is required; other tags are ignored. timeoutMs may
// already be written when a later step returns an error.
CHIP_ERROR ParseTimedRequest(ByteSpan request, uint16_t& timeoutMs) {
    TLV::TLVReader reader;
    reader.Init(request);
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    bool haveTimeout = false;
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        if (reader.GetTag() == TLV::ContextTag(0)) {
            ReturnErrorOnFailure(reader.Get(timeoutMs));
            haveTimeout = true;
        }
    }
    ReturnErrorOnFailure(ExpectEnd(err));
    ReturnErrorOnFailure(reader.ExitContainer(outer));
    VerifyOrReturnError(haveTimeout, CHIP_ERROR_MISSING_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

// The byte at tag 0 is cast to Status as it stands; other tags are ignored, and status is left
// unchanged when tag 0 is absent.
CHIP_ERROR ParseStatusResponse(ByteSpan message, Status& status) {
    TLV::TLVReader reader;
    reader.Init(message);
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    bool haveStatus = false;
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        if (reader.GetTag() == TLV::ContextTag(0)) {
            uint8_t raw;
            ReturnErrorOnFailure(reader.Get(raw));
            status = static_cast<Status>(raw);
            haveStatus = true;
        }
    }
    ReturnErrorOnFailure(ExpectEnd(err));
    ReturnErrorOnFailure(reader.ExitContainer(outer));
    VerifyOrReturnError(haveStatus, CHIP_ERROR_MISSING_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

// Writes the status at tag 0 followed by the interaction model revision. length is set only on
// success; a buffer too small returns the writer's error.
CHIP_ERROR EncodeStatusResponse(Status status, MutableByteSpan buffer, size_t& length) {
    TLV::TLVWriter writer;
    writer.Init(buffer);
    TLV::TLVType outer;
    ReturnErrorOnFailure(
        writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), static_cast<uint8_t>(status)));
    ReturnErrorOnFailure(writer.Put(kInteractionModelRevisionTag, kInteractionModelRevision));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    length = writer.GetLengthWritten();
    return CHIP_NO_ERROR;
}

}  // namespace chip::app
