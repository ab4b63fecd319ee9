// Interaction model status codes (what a StatusIB carries).
#pragma once

#include <cstdint>
#include <optional>

namespace chip::Protocols::InteractionModel {

enum class Status : uint8_t {
    Success = 0x00,
    Failure = 0x01,
    InvalidSubscription = 0x7D,
    UnsupportedAccess = 0x7E,
    UnsupportedEndpoint = 0x7F,
    InvalidAction = 0x80,
    UnsupportedCommand = 0x81,
    InvalidCommand = 0x85,
    UnsupportedAttribute = 0x86,
    ConstraintError = 0x87,
    UnsupportedWrite = 0x88,
    ResourceExhausted = 0x89,
    NotFound = 0x8B,
    UnreportableAttribute = 0x8C,
    InvalidDataType = 0x8D,
    UnsupportedRead = 0x8F,
    DataVersionMismatch = 0x92,
    Timeout = 0x94,
    Busy = 0x9C,
    AccessRestricted = 0x9D,
    UnsupportedCluster = 0xC3,
    NoUpstreamSubscription = 0xC5,
    NeedsTimedInteraction = 0xC6,
    UnsupportedEvent = 0xC7,
    PathsExhausted = 0xC8,
    TimedRequestMismatch = 0xC9,
    FailsafeRequired = 0xCA,
    InvalidInState = 0xCB,
    NoCommandResponse = 0xCC,
};

// A status with an optional cluster-specific code (StatusIB).
struct ClusterStatusCode {
    Status status = Status::Success;
    std::optional<uint8_t> clusterStatus;

    static ClusterStatusCode ClusterSpecificSuccess(uint8_t code) {
        return {Status::Success, code};
    }
    static ClusterStatusCode ClusterSpecificFailure(uint8_t code) {
        return {Status::Failure, code};
    }
    bool IsSuccess() const { return status == Status::Success; }
    bool operator==(const ClusterStatusCode&) const = default;
};

}  // namespace chip::Protocols::InteractionModel

#include "chip/core/chip_error.h"

namespace chip::app {

// Interaction model statuses carried as CHIP_ERROR (what attribute access and command code
// return to make the engine answer with a given status).
constexpr CHIP_ERROR StatusToError(Protocols::InteractionModel::Status status) {
    return status == Protocols::InteractionModel::Status::Success
               ? CHIP_NO_ERROR
               : CHIP_IM_GLOBAL_STATUS(static_cast<uint8_t>(status));
}

// The status an error stands for: its own for CHIP_IM_GLOBAL_STATUS errors, Failure for any
// other error.
Protocols::InteractionModel::Status ErrorToStatus(CHIP_ERROR error);

}  // namespace chip::app
