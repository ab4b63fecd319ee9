#pragma once

// One DNS-SD service instance the responder answers for: its type, instance name, subtypes, port
// and TXT data. The commissionable node service is built from CommissionAdvertisingParameters;
// operational (`_matter._tcp`) instances will be built the same way from their own parameters.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "chip/core/chip_error.h"
#include "chip/core/types.h"
#include "chip/dnssd/advertising_parameters.h"
#include "chip/dnssd/dns_name.h"

namespace chip::Dnssd {

// TXT record data in wire form: one length-prefixed "key=value" string per entry.
class TxtRecord {
public:
    static constexpr size_t kMaxSize = 400;

    CHIP_ERROR Add(std::string_view key, std::string_view value);
    CHIP_ERROR AddNumber(std::string_view key, uint32_t value);
    ByteSpan Data() const { return {mData.data(), mLength}; }
    void Clear() { mLength = 0; }

private:
    std::array<uint8_t, kMaxSize> mData{};
    size_t mLength = 0;
};

struct AdvertisedService {
    static constexpr size_t kMaxSubtypes = 6;
    // "_I" and a 16-digit compressed fabric id (the longest; "_T4294967295" is 12).
    static constexpr size_t kMaxSubtypeLength = 18;

    DnsName type;      // e.g. _matterc._udp.local
    DnsName instance;  // <instance label>.<type>
    std::array<std::array<char, kMaxSubtypeLength + 1>, kMaxSubtypes> subtypes{};
    size_t subtypeCount = 0;
    uint16_t port = 0;
    TxtRecord txt;

    CHIP_ERROR AddSubtype(std::string_view label);
    std::string_view Subtype(size_t index) const { return subtypes[index].data(); }
    // <subtype>._sub.<type>
    CHIP_ERROR SubtypeName(size_t index, DnsName& out) const;
};

// "_matterc._udp.local"
const DnsName& CommissionableServiceType();
// "_services._dns-sd._udp.local", the DNS-SD service type enumeration.
const DnsName& ServiceEnumerationName();

// Fills `service` for the commissionable node service with the given 16-hex-digit instance
// label. CHIP_ERROR_INVALID_ARGUMENT for values out of range (discriminator above 4095, device
// name over 32 or pairing instruction over 128 bytes, MRP intervals over an hour or an active
// threshold over 65535 ms).
CHIP_ERROR BuildCommissionableService(const CommissionAdvertisingParameters& params,
                                      std::string_view instanceLabel, AdvertisedService& service);

// Adds SII, SAI and SAT for the intervals that are set; CHIP_ERROR_INVALID_ARGUMENT when one is
// out of range.
CHIP_ERROR AddMrpKeys(const MrpIntervals& mrp, TxtRecord& txt);

// The host label from a 6- or 8-byte hardware address, in upper-case hex.
CHIP_ERROR MakeHostName(ByteSpan mac, DnsName& hostName);

}  // namespace chip::Dnssd
