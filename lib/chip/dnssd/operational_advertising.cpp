/*
 * Builds the operational service description for one fabric and node. The instance label joins
 * both ids as fixed-width hex, the subtype carries the fabric id, and the TXT holds the MRP keys
 * plus the TCP modes when they are set.
 */
#include "chip/dnssd/operational_advertising.h"

#include <array>

namespace chip::Dnssd {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Writes exactly 16 upper-case hex digits, most significant first, with no terminator; for
// example, 0x2A gives 000000000000002A.
void ToHex(uint64_t value, char* out) {
    for (size_t i = 0; i < 16; ++i) {
        out[i] = kHexDigits[(value >> (60 - 4 * i)) & 0xF];
    }
}

}  // namespace

const DnsName& OperationalServiceType() {
    // Built once on first use; the result of FromLabels is ignored.
    static const DnsName kName = [] {
        DnsName name;
        (void)DnsName::FromLabels({"_matter", "_tcp", "local"}, name);
        return name;
    }();
    return kName;
}

CHIP_ERROR BuildOperationalService(const OperationalAdvertisingParameters& params,
                                   AdvertisedService& service) {
    // Checked before service is cleared, so invalid ids leave it unchanged.
    VerifyOrReturnError(
        params.GetCompressedFabricId() != 0 && params.GetNodeId() != kUndefinedNodeId,
        CHIP_ERROR_INVALID_ARGUMENT);
    service = AdvertisedService();
    service.type = OperationalServiceType();

    // Holds 16 digits, '-', and 16 more digits, 33 characters in all; they are passed with an
    // explicit length because nothing terminates them.
    std::array<char, 33> instance{};
    ToHex(params.GetCompressedFabricId(), instance.data());
    instance[16] = '-';
    ToHex(params.GetNodeId(), instance.data() + 17);
    ReturnErrorOnFailure(service.instance.AppendLabel({instance.data(), 33}));
    ReturnErrorOnFailure(service.instance.Append(service.type));
    service.port = params.GetPort();

    std::array<char, 18> subtype{'_', 'I'};
    ToHex(params.GetCompressedFabricId(), subtype.data() + 2);
    ReturnErrorOnFailure(service.AddSubtype({subtype.data(), subtype.size()}));

    ReturnErrorOnFailure(AddMrpKeys(params.GetLocalMRPConfig(), service.txt));
    if (params.GetTcpSupportModes()) {
        ReturnErrorOnFailure(service.txt.AddNumber("T", *params.GetTcpSupportModes()));
    }
    return CHIP_NO_ERROR;
}

}  // namespace chip::Dnssd
