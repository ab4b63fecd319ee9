/*
 * Builds the data a DNS-SD service instance is advertised with: TXT entries in length-prefixed
 * wire form, subtype labels such as `_L3840`, and an upper-case hex host label from a hardware
 * address. BuildCommissionableService is the entry point for the commissionable service. It resets
 * the service, sets type, instance and port, and adds the subtypes in the order L, S, V, T, CM. It
 * then fills the TXT record through BuildCommissionableTxt, which calls AddMrpKeys for the
 * retransmission keys. Each step returns the first error it meets, which can leave the service
 * partly filled.
 */
#include "chip/dnssd/advertised_service.h"

#include <algorithm>
#include <charconv>

namespace chip::Dnssd {

namespace {

// Long discriminators are 12 bits, so 0xFFF (4095) is the largest accepted.
constexpr uint16_t kMaxLongDiscriminator = 0xFFF;
constexpr uint32_t kMaxRetransTimeoutMs = 3600000;
constexpr uint32_t kMaxActiveThresholdMs = 0xFFFF;
// One length byte prefixes each TXT entry, so "key=value" can be at most 255 bytes.
constexpr size_t kMaxTxtEntryLength = 255;
constexpr char kHexDigits[] = "0123456789ABCDEF";

DnsName MakeName(std::initializer_list<std::string_view> labels) {
    DnsName name;
    // Constant names built from short literal labels: cannot fail.
    (void)DnsName::FromLabels(labels, name);
    return name;
}

// Decimal text of `value` in `buffer`.
std::string_view ToDecimal(uint32_t value, std::array<char, 11>& buffer) {
    // The largest uint32_t, 4294967295, has 10 digits, so the 11-char buffer always holds the
    // result. No terminator is written, and the view stays valid only while `buffer` lives.
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return {buffer.data(), static_cast<size_t>(result.ptr - buffer.data())};
}

CHIP_ERROR AddNumberedSubtype(AdvertisedService& service, char prefix, uint32_t value) {
    std::array<char, 11> digits;
    // The first two chars are '_' and the prefix and the rest are zero; the digits go in from
    // index 2. For example, 'L' and 3840 give "_L3840". The label is at most 12 chars, within
    // kMaxSubtypeLength.
    std::array<char, AdvertisedService::kMaxSubtypeLength + 1> label{'_', prefix};
    std::string_view text = ToDecimal(value, digits);
    std::copy(text.begin(), text.end(), label.begin() + 2);
    return service.AddSubtype({label.data(), 2 + text.size()});
}

CHIP_ERROR BuildCommissionableTxt(const CommissionAdvertisingParameters& params, TxtRecord& txt) {
    // Cleared first, so building again replaces the record rather than appending to it. Keys then
    // go in the order D, VP, CM, DT, DN, SII/SAI/SAT, T, PH, PI.
    txt.Clear();
    ReturnErrorOnFailure(txt.AddNumber("D", params.GetLongDiscriminator()));
    if (params.GetVendorId()) {
        std::array<char, 11> vid;
        std::array<char, 11> pid;
        std::array<char, 24> value;
        // VP is the vendor id, followed by '+' and the product id when one is set, e.g.
        // "65521+32768". At most 21 chars fit in `value`. A product id without a vendor id is not
        // written.
        std::string_view vidText = ToDecimal(*params.GetVendorId(), vid);
        char* end = std::copy(vidText.begin(), vidText.end(), value.begin());
        if (params.GetProductId()) {
            *end++ = '+';
            std::string_view pidText = ToDecimal(*params.GetProductId(), pid);
            end = std::copy(pidText.begin(), pidText.end(), end);
        }
        ReturnErrorOnFailure(
            txt.Add("VP", {value.data(), static_cast<size_t>(end - value.data())}));
    }
    ReturnErrorOnFailure(txt.AddNumber("CM", static_cast<uint32_t>(params.GetCommissioningMode())));
    if (params.GetDeviceType()) {
        ReturnErrorOnFailure(txt.AddNumber("DT", *params.GetDeviceType()));
    }
    if (params.GetDeviceName()) {
        VerifyOrReturnError(
            params.GetDeviceName()->size() <= CommissionAdvertisingParameters::kMaxDeviceNameLength,
            CHIP_ERROR_INVALID_ARGUMENT);
        ReturnErrorOnFailure(txt.Add("DN", *params.GetDeviceName()));
    }
    ReturnErrorOnFailure(AddMrpKeys(params.GetLocalMRPConfig(), txt));
    if (params.GetTcpSupportModes()) {
        ReturnErrorOnFailure(txt.AddNumber("T", *params.GetTcpSupportModes()));
    }
    if (params.GetPairingHint()) {
        ReturnErrorOnFailure(txt.AddNumber("PH", *params.GetPairingHint()));
    }
    if (params.GetPairingInstruction()) {
        VerifyOrReturnError(params.GetPairingInstruction()->size() <=
                                CommissionAdvertisingParameters::kMaxPairingInstructionLength,
                            CHIP_ERROR_INVALID_ARGUMENT);
        ReturnErrorOnFailure(txt.Add("PI", *params.GetPairingInstruction()));
    }
    return CHIP_NO_ERROR;
}

}  // namespace

CHIP_ERROR AddMrpKeys(const MrpIntervals& mrp, TxtRecord& txt) {
    // Each interval is optional and written as decimal milliseconds; an idle timeout of 5000 ms
    // becomes "SII=5000". A value over its limit ends the call, but keys added before it stay in
    // `txt`.
    if (mrp.idleRetransTimeout) {
        VerifyOrReturnError(mrp.idleRetransTimeout->count() <= kMaxRetransTimeoutMs,
                            CHIP_ERROR_INVALID_ARGUMENT);
        ReturnErrorOnFailure(txt.AddNumber("SII", mrp.idleRetransTimeout->count()));
    }
    if (mrp.activeRetransTimeout) {
        VerifyOrReturnError(mrp.activeRetransTimeout->count() <= kMaxRetransTimeoutMs,
                            CHIP_ERROR_INVALID_ARGUMENT);
        ReturnErrorOnFailure(txt.AddNumber("SAI", mrp.activeRetransTimeout->count()));
    }
    if (mrp.activeThresholdTime) {
        VerifyOrReturnError(mrp.activeThresholdTime->count() <= kMaxActiveThresholdMs,
                            CHIP_ERROR_INVALID_ARGUMENT);
        ReturnErrorOnFailure(txt.AddNumber("SAT", mrp.activeThresholdTime->count()));
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR TxtRecord::Add(std::string_view key, std::string_view value) {
    // The entry size counts key, '=' and value: "D" and "3840" give 6, stored as the byte 6
    // followed by "D=3840", 7 bytes in all. Both checks come before any write, so a rejected entry
    // leaves the record unchanged. An empty value is allowed; an empty key is not.
    size_t entryLength = key.size() + 1 + value.size();
    VerifyOrReturnError(!key.empty() && entryLength <= kMaxTxtEntryLength,
                        CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(mLength + 1 + entryLength <= mData.size(), CHIP_ERROR_BUFFER_TOO_SMALL);
    mData[mLength++] = static_cast<uint8_t>(entryLength);
    auto out = mData.begin() + static_cast<ptrdiff_t>(mLength);
    out = std::copy(key.begin(), key.end(), out);
    *out++ = '=';
    std::copy(value.begin(), value.end(), out);
    mLength += entryLength;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TxtRecord::AddNumber(std::string_view key, uint32_t value) {
    std::array<char, 11> digits;
    return Add(key, ToDecimal(value, digits));
}

CHIP_ERROR AdvertisedService::AddSubtype(std::string_view label) {
    // Slots fill in order and are never removed. Each label is nul-terminated so that Subtype can
    // build its view from the array's data alone.
    VerifyOrReturnError(subtypeCount < kMaxSubtypes, CHIP_ERROR_NO_MEMORY);
    VerifyOrReturnError(!label.empty() && label.size() <= kMaxSubtypeLength,
                        CHIP_ERROR_INVALID_ARGUMENT);
    auto& slot = subtypes[subtypeCount++];
    *std::copy(label.begin(), label.end(), slot.begin()) = '\0';
    return CHIP_NO_ERROR;
}

CHIP_ERROR AdvertisedService::SubtypeName(size_t index, DnsName& out) const {
    // Built in a local and copied out only on success, so `out` keeps its old value on failure.
    // Subtype "_L3840" gives "_L3840._sub._matterc._udp.local". Callers keep `index` below
    // subtypeCount.
    DnsName name;
    ReturnErrorOnFailure(name.AppendLabel(Subtype(index)));
    ReturnErrorOnFailure(name.AppendLabel("_sub"));
    ReturnErrorOnFailure(name.Append(type));
    out = name;
    return CHIP_NO_ERROR;
}

const DnsName& CommissionableServiceType() {
    static const DnsName kName = MakeName({"_matterc", "_udp", "local"});
    return kName;
}

const DnsName& ServiceEnumerationName() {
    static const DnsName kName = MakeName({"_services", "_dns-sd", "_udp", "local"});
    return kName;
}

CHIP_ERROR BuildCommissionableService(const CommissionAdvertisingParameters& params,
                                      std::string_view instanceLabel, AdvertisedService& service) {
    // Checked before `service` is reset, so this error leaves the service untouched. The short
    // discriminator is not range-checked here.
    VerifyOrReturnError(params.GetLongDiscriminator() <= kMaxLongDiscriminator,
                        CHIP_ERROR_INVALID_ARGUMENT);
    service = AdvertisedService();
    service.type = CommissionableServiceType();
    ReturnErrorOnFailure(service.instance.AppendLabel(instanceLabel));
    ReturnErrorOnFailure(service.instance.Append(service.type));
    service.port = params.GetPort();

    ReturnErrorOnFailure(AddNumberedSubtype(service, 'L', params.GetLongDiscriminator()));
    ReturnErrorOnFailure(AddNumberedSubtype(service, 'S', params.GetShortDiscriminator()));
    if (params.GetVendorId()) {
        ReturnErrorOnFailure(AddNumberedSubtype(service, 'V', *params.GetVendorId()));
    }
    if (params.GetDeviceType()) {
        ReturnErrorOnFailure(AddNumberedSubtype(service, 'T', *params.GetDeviceType()));
    }
    if (params.GetCommissioningMode() != CommissioningMode::kDisabled) {
        ReturnErrorOnFailure(service.AddSubtype("_CM"));
    }
    return BuildCommissionableTxt(params, service.txt);
}

CHIP_ERROR MakeHostName(ByteSpan mac, DnsName& hostName) {
    // Each byte becomes two hex digits, high nibble first: 0x3A gives "3A". Six bytes give a
    // 12-char label and eight give 16; any other size is refused. The name is copied out only on
    // success.
    VerifyOrReturnError(mac.size() == 6 || mac.size() == 8, CHIP_ERROR_INVALID_ARGUMENT);
    std::array<char, 16> label;
    for (size_t i = 0; i < mac.size(); ++i) {
        label[2 * i] = kHexDigits[mac[i] >> 4];
        label[2 * i + 1] = kHexDigits[mac[i] & 0xF];
    }
    DnsName name;
    ReturnErrorOnFailure(name.AppendLabel({label.data(), 2 * mac.size()}));
    ReturnErrorOnFailure(name.AppendLabel("local"));
    hostName = name;
    return CHIP_NO_ERROR;
}

}  // namespace chip::Dnssd
