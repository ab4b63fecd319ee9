// What a command's code sees while it runs: the request's path and fields, who sent it, and the
// means to answer with a status or a response command.
//
// Cluster code that handles commands itself registers a CommandHandlerInterface:
//
//     class OnOffCommands : public CommandHandlerInterface {
//     public:
//         OnOffCommands() : CommandHandlerInterface(std::nullopt, OnOff::Id) {}
//         void InvokeCommand(HandlerContext& ctx) override {
//             if (ctx.mRequestPath.mCommandId == OnOff::Commands::On::Id) {
//                 HandleCommand<OnOff::Commands::On::DecodableType>(ctx, [](auto& c, auto& req) {
//                     c.mCommandHandler.AddStatus(c.mRequestPath, Status::Success);
//                 });
//             }
//         }
//     };
//     InteractionModelEngine::GetInstance()->RegisterCommandHandler(&handler);
#pragma once

#include <optional>

#include "chip/app/access/access_control.h"
#include "chip/app/concrete_paths.h"
#include "chip/app/data_model/encode_decode.h"
#include "chip/app/status_code.h"
#include "chip/core/tlv_reader.h"
#include "chip/core/tlv_writer.h"

namespace chip::Messaging {
class ExchangeContext;
}

namespace chip::app {

class CommandHandler {
public:
    using Status = Protocols::InteractionModel::Status;
    using ClusterStatusCode = Protocols::InteractionModel::ClusterStatusCode;

    // Writes a response command's fields (a CommandFields structure under the given tag).
    class ResponseEncoder {
    public:
        virtual ~ResponseEncoder() = default;
        virtual CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const = 0;
    };

    virtual ~CommandHandler() = default;

    // Answers the command with a status (at most one answer per command).
    virtual void AddStatus(const ConcreteCommandPath& path, const ClusterStatusCode& status) = 0;
    void AddStatus(const ConcreteCommandPath& path, Status status) {
        AddStatus(path, ClusterStatusCode{status, std::nullopt});
    }
    void AddClusterSpecificSuccess(const ConcreteCommandPath& path, uint8_t code) {
        AddStatus(path, ClusterStatusCode::ClusterSpecificSuccess(code));
    }
    void AddClusterSpecificFailure(const ConcreteCommandPath& path, uint8_t code) {
        AddStatus(path, ClusterStatusCode::ClusterSpecificFailure(code));
    }

    // Answers the command with a response command; if it cannot be encoded the command is
    // answered with the status Failure instead.
    virtual CHIP_ERROR AddResponseData(const ConcreteCommandPath& requestPath,
                                       CommandId responseCommand,
                                       const ResponseEncoder& encoder) = 0;
    // `T` is a generated response type (GetCommandId(), Encode(writer, tag)).
    template <class T>
    void AddResponse(const ConcreteCommandPath& requestPath, const T& response) {
        struct Adapter : ResponseEncoder {
            explicit Adapter(const T& r) : response(r) {}
            CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const override {
                return response.Encode(writer, tag);
            }
            const T& response;
        };
        if (!AddResponseData(requestPath, T::GetCommandId(), Adapter(response)).IsSuccess()) {
            AddStatus(requestPath, Status::Failure);
        }
    }

    virtual const Access::SubjectDescriptor& GetSubjectDescriptor() const = 0;
    FabricIndex GetAccessingFabricIndex() const { return GetSubjectDescriptor().fabricIndex; }
    virtual bool IsTimedInvoke() const = 0;
    // The exchange the request came on (its session holds e.g. the attestation challenge);
    // null when commands are run without one (tests).
    virtual Messaging::ExchangeContext* GetExchangeContext() const = 0;
};

class CommandHandlerInterface {
public:
    struct HandlerContext {
        HandlerContext(CommandHandler& handler, const ConcreteCommandPath& path,
                       TLV::TLVReader& payload)
            : mCommandHandler(handler), mRequestPath(path), mPayload(payload) {}
        void SetCommandHandled() { mCommandHandled = true; }

        CommandHandler& mCommandHandler;
        const ConcreteCommandPath& mRequestPath;
        TLV::TLVReader& mPayload;  // positioned on the CommandFields structure
        bool mCommandHandled = false;
    };

    // `endpoint` absent: the cluster on every endpoint.
    CommandHandlerInterface(std::optional<EndpointId> endpoint, ClusterId cluster)
        : endpoint_(endpoint), cluster_(cluster) {}
    virtual ~CommandHandlerInterface() = default;

    // Handle the command (and call ctx.SetCommandHandled()), or leave it to the next handler
    // (the generated dispatch).
    virtual void InvokeCommand(HandlerContext& ctx) = 0;

    bool Matches(EndpointId endpoint, ClusterId cluster) const {
        return cluster_ == cluster && (!endpoint_ || *endpoint_ == endpoint);
    }
    CommandHandlerInterface* GetNext() const { return next_; }
    void SetNext(CommandHandlerInterface* next) { next_ = next; }

protected:
    // Decodes the fields into a `Request` (a generated DecodableType); on a decode failure
    // answers InvalidCommand. Either way the command counts as handled.
    template <class Request, class F>
    void HandleCommand(HandlerContext& ctx, F&& handle) {
        ctx.SetCommandHandled();
        Request request;
        if (!request.Decode(ctx.mPayload).IsSuccess()) {
            ctx.mCommandHandler.AddStatus(ctx.mRequestPath,
                                          Protocols::InteractionModel::Status::InvalidCommand);
            return;
        }
        handle(ctx, request);
    }

private:
    std::optional<EndpointId> endpoint_;
    ClusterId cluster_;
    CommandHandlerInterface* next_ = nullptr;
};

// The generated dispatch of commands no CommandHandlerInterface took (the device's
// IMClusterCommandHandler): decodes the fields and calls the cluster server.
void DispatchSingleClusterCommand(const ConcreteCommandPath& path, TLV::TLVReader& fields,
                                  CommandHandler* handler);

}  // namespace chip::app
