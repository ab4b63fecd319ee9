// Secure channel protocol (protocol id 0x0000): message types and status codes.
#pragma once

#include <cstdint>

namespace chip::SecureChannel {

constexpr uint16_t kProtocolId = 0x0000;
constexpr uint16_t kStandardVendorId = 0x0000;

enum class MsgType : uint8_t {
    MsgCounterSyncReq = 0x00,
    MsgCounterSyncRsp = 0x01,
    StandaloneAck = 0x10,
    PBKDFParamRequest = 0x20,
    PBKDFParamResponse = 0x21,
    PASE_Pake1 = 0x22,
    PASE_Pake2 = 0x23,
    PASE_Pake3 = 0x24,
    CASE_Sigma1 = 0x30,
    CASE_Sigma2 = 0x31,
    CASE_Sigma3 = 0x32,
    CASE_Sigma2Resume = 0x33,
    StatusReport = 0x40,
    ICD_CheckIn = 0x50,
};

// Status codes shared by every protocol's status reports.
enum class GeneralStatusCode : uint16_t {
    kSuccess = 0,
    kFailure = 1,
    kBadPrecondition = 2,
    kOutOfRange = 3,
    kBadRequest = 4,
    kUnsupported = 5,
    kUnexpected = 6,
    kResourceExhausted = 7,
    kBusy = 8,
    kTimeout = 9,
    kContinue = 10,
    kAborted = 11,
    kInvalidArgument = 12,
    kNotFound = 13,
    kAlreadyExists = 14,
    kPermissionDenied = 15,
    kDataLoss = 16,
};

// The secure channel protocol's own codes.
enum class ProtocolStatusCode : uint16_t {
    kSessionEstablishmentSuccess = 0x0000,
    kNoSharedTrustRoots = 0x0001,
    kInvalidParameter = 0x0002,
    kCloseSession = 0x0003,
    kBusy = 0x0004,
};

}  // namespace chip::SecureChannel
