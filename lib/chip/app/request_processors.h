// Write and invoke requests from message to response, independent of the exchange they came on
// (the engine, tests and fuzzing call these directly).
#pragma once

#include <array>
#include <cstddef>

#include "chip/app/access/access_control.h"
#include "chip/app/concrete_paths.h"
#include "chip/app/status_code.h"
#include "chip/core/types.h"

namespace chip::Messaging {
class ExchangeContext;
}

namespace chip::app {

constexpr size_t kMaxResponseSize = 1100;

// Outcome of a request: either a response message (written to the caller's buffer) or, when the
// request as a whole is refused, the status of a StatusResponse.
struct RequestOutcome {
    Protocols::InteractionModel::Status status = Protocols::InteractionModel::Status::Success;
    size_t responseLength = 0;
    bool moreChunks = false;        // a write: more WriteRequests follow on the exchange
    bool suppressResponse = false;  // an invoke asked for no response
};

// Lists written in pieces (ReplaceAll then AppendItem, maybe over several messages): the
// attribute code is told when such a write begins and ends.
class ListWriteTracker {
public:
    static constexpr size_t kMaxLists = 4;
    bool Begin(const ConcreteAttributePath& path);
    void NoteResult(const ConcreteAttributePath& path, bool success);
    // Tells every open list's code that its write ended.
    void EndAll();

private:
    struct Entry {
        ConcreteAttributePath path;
        bool ok = true;
    };
    std::array<Entry, kMaxLists> lists_{};
    size_t count_ = 0;
};

// Applies a WriteRequestMessage. `timed`: a TimedRequest preceded it on the exchange.
RequestOutcome ProcessWriteRequest(const Access::SubjectDescriptor& subject, bool timed,
                                   ByteSpan request, MutableByteSpan response,
                                   ListWriteTracker& lists);

// Runs an InvokeRequestMessage's command.
RequestOutcome ProcessInvokeRequest(const Access::SubjectDescriptor& subject, bool timed,
                                    Messaging::ExchangeContext* exchange, ByteSpan request,
                                    MutableByteSpan response);

// What a command needs: the privilege and whether it must be timed.
Access::Privilege RequiredInvokePrivilege(const ConcreteCommandPath& path);
bool CommandNeedsTimedInvoke(const ConcreteCommandPath& path);

// Reads a TimedRequestMessage's timeout (milliseconds).
CHIP_ERROR ParseTimedRequest(ByteSpan request, uint16_t& timeoutMs);
// A StatusResponseMessage (what a reader/subscriber answers to report chunks).
CHIP_ERROR ParseStatusResponse(ByteSpan message, Protocols::InteractionModel::Status& status);
CHIP_ERROR EncodeStatusResponse(Protocols::InteractionModel::Status status, MutableByteSpan buffer,
                                size_t& length);

}  // namespace chip::app
