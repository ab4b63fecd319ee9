// Matter protocol identifiers: a vendor id and a protocol number.
#pragma once

#include <cstdint>

#include "chip/core/types.h"

namespace chip::Protocols {

struct Id {
    VendorId vendorId = 0;
    uint16_t protocolId = 0;
    constexpr bool operator==(const Id&) const = default;
};

constexpr VendorId kStandardVendorId = 0x0000;

namespace SecureChannel {
constexpr Id Id{kStandardVendorId, 0x0000};
}
namespace InteractionModel {
constexpr Id Id{kStandardVendorId, 0x0001};
}
namespace BDX {
constexpr Id Id{kStandardVendorId, 0x0002};
}
namespace UserDirectedCommissioning {
constexpr Id Id{kStandardVendorId, 0x0003};
}

}  // namespace chip::Protocols
