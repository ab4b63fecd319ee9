/*
 * Implements the Administrator Commissioning cluster. Attribute reads come from the window object
 * held by the access class. The two commands instead use file-scope pointers set by
 * SetAdministratorCommissioningContext, and until that call they fail with a plain Failure.
 * Opening a window validates the timeout, discriminator and PAKE parameters before asking the
 * window to open and recording the opener's fabric and vendor id. Revoking expires any armed
 * fail-safe and closes the window. Each command callback adds a single status, with an optional
 * cluster-specific code.
 */
#include "chip/app/clusters/callbacks.h"
#include "chip/app/clusters/root_clusters.h"
#include "chip/credentials/fabric_table.h"

namespace chip::app {
namespace {

namespace AC = Clusters::AdministratorCommissioning;
using Status = Protocols::InteractionModel::Status;

// Cluster-specific status codes of the commands.
constexpr uint8_t kBusy = 2;
constexpr uint8_t kPAKEParameterError = 3;
constexpr uint8_t kWindowNotOpen = 4;

// Timeout bounds are inclusive, so both 180 and 900 seconds are accepted.
constexpr uint16_t kMinTimeoutSeconds = 180;
constexpr uint16_t kMaxTimeoutSeconds = 900;
constexpr size_t kVerifierLength = 97;  // w0 (32) ‖ L (65)
// Iteration and salt bounds are inclusive, as checked below.
constexpr uint32_t kMinIterations = 1000;
constexpr uint32_t kMaxIterations = 100000;
constexpr size_t kMinSaltLength = 16;
constexpr size_t kMaxSaltLength = 32;
// Largest value a 12-bit discriminator can hold.
constexpr uint16_t kMaxDiscriminator = 0xFFF;

// These stay null until SetAdministratorCommissioningContext runs.
AdministratorCommissioningWindow* gWindow = nullptr;
FailSafeContext* gFailSafe = nullptr;
const FabricTable* gFabrics = nullptr;

// Yields vendor 0 when there is no fabric table or the fabric is not in it.
VendorId VendorOf(FabricIndex fabric) {
    const FabricInfo* info = gFabrics != nullptr ? gFabrics->FindFabricWithIndex(fabric) : nullptr;
    return info != nullptr ? info->GetVendorId() : VendorId{0};
}

}  // namespace

void SetAdministratorCommissioningContext(AdministratorCommissioningWindow* window,
                                          FailSafeContext* failSafe, const FabricTable* fabrics) {
    gWindow = window;
    gFailSafe = failSafe;
    gFabrics = fabrics;
}

CHIP_ERROR AdministratorCommissioningAttrAccess::Read(const ConcreteReadAttributePath& path,
                                                      AttributeValueEncoder& encoder) {
    switch (path.mAttributeId) {
        case AC::Attributes::WindowStatus::Id:
            return encoder.Encode(window_.WindowStatus());
        case AC::Attributes::AdminFabricIndex::Id:
            return encoder.Encode(window_.OpenerFabricIndex());
        case AC::Attributes::AdminVendorId::Id:
            return encoder.Encode(window_.OpenerVendorId());
        default:
            return CHIP_NO_ERROR;
    }
}

// The window records the opener: its fabric and that fabric's vendor id.
Status OpenEnhancedWindow(CommandHandler* commandObj,
                          const AC::Commands::OpenCommissioningWindow::DecodableType& data,
                          std::optional<uint8_t>& clusterStatus) {
    // Missing context gives Failure with no cluster status.
    if (gWindow == nullptr || gFailSafe == nullptr) {
        return Status::Failure;
    }
    // A timeout of 179 or 901, or a discriminator of 0x1000, is a malformed command rather than a
    // cluster error.
    if (data.commissioningTimeout < kMinTimeoutSeconds ||
        data.commissioningTimeout > kMaxTimeoutSeconds || data.discriminator > kMaxDiscriminator) {
        return Status::InvalidCommand;
    }
    // The busy check comes before the PAKE checks, so an open window or an armed fail-safe is
    // reported as Busy even when the parameters are also bad.
    if (gWindow->WindowStatus() != 0 || gFailSafe->IsFailSafeArmed()) {
        clusterStatus = kBusy;
        return Status::Failure;
    }
    // The verifier must be exactly kVerifierLength bytes, the iterations must lie within
    // 1000..100000, and the salt within 16..32 bytes.
    if (data.PAKEPasscodeVerifier.size() != kVerifierLength || data.iterations < kMinIterations ||
        data.iterations > kMaxIterations || data.salt.size() < kMinSaltLength ||
        data.salt.size() > kMaxSaltLength) {
        clusterStatus = kPAKEParameterError;
        return Status::Failure;
    }
    const CHIP_ERROR err = gWindow->OpenEnhancedCommissioningWindow(
        System::Clock::Seconds32(data.commissioningTimeout), data.discriminator,
        data.PAKEPasscodeVerifier, data.iterations, data.salt,
        commandObj->GetAccessingFabricIndex(), VendorOf(commandObj->GetAccessingFabricIndex()));
    // An argument the window itself rejects is also reported as a PAKE parameter error; any other
    // failure is a plain Failure.
    if (err == CHIP_ERROR_INVALID_ARGUMENT) {
        clusterStatus = kPAKEParameterError;
        return Status::Failure;
    }
    return err.IsSuccess() ? Status::Success : Status::Failure;
}

// The Interaction Model status is returned through the reference, and the cluster-specific code is
// the return value.
std::optional<uint8_t> RevokeCommissioning(Status& status) {
    if (gWindow == nullptr || gFailSafe == nullptr) {
        status = Status::Failure;
        return std::nullopt;
    }
    // Revoking a closed window fails with WindowNotOpen.
    if (gWindow->WindowStatus() == 0) {
        status = Status::Failure;
        return kWindowNotOpen;
    }
    // A commissioning in progress under an armed fail-safe is cut short by expiring the timer.
    if (gFailSafe->IsFailSafeArmed()) {
        gFailSafe->ForceFailSafeTimerExpiry();
    }
    gWindow->CloseCommissioningWindow();
    status = Status::Success;
    return std::nullopt;
}

}  // namespace chip::app

// Reports its outcome itself through AddStatus and returns true on every path.
K40_COMMAND_CALLBACK(AdministratorCommissioning, OpenCommissioningWindow) {
    std::optional<uint8_t> clusterStatus;
    const auto status = chip::app::OpenEnhancedWindow(commandObj, commandData, clusterStatus);
    commandObj->AddStatus(path, {status, clusterStatus});
    return true;
}

// The command carries no fields, so commandData is not used.
K40_COMMAND_CALLBACK(AdministratorCommissioning, RevokeCommissioning) {
    (void)commandData;
    chip::Protocols::InteractionModel::Status status;
    const std::optional<uint8_t> clusterStatus = chip::app::RevokeCommissioning(status);
    commandObj->AddStatus(path, {status, clusterStatus});
    return true;
}
