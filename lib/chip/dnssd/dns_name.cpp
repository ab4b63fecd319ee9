/*
 * Builds and inspects DnsName values, which keep labels as length-prefixed bytes followed by one
 * zero root byte, so mLength is never below 1. Appending writes over that root byte and puts a new
 * one after the added bytes. LabelCount, Label, Suffix and ToString all walk the length bytes from
 * offset 0 until they reach the zero. Equality and EndsWith fold ASCII case through
 * WireNamesEqual.
 */
#include "chip/dnssd/dns_name.h"

#include <algorithm>

namespace chip::Dnssd {

bool WireNamesEqual(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    // Length bytes are below 64 and therefore unchanged by folding, so a byte-wise fold compares
    // both the structure and the labels.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](uint8_t x, uint8_t y) { return FoldDnsCase(x) == FoldDnsCase(y); });
}

CHIP_ERROR DnsName::FromLabels(std::initializer_list<std::string_view> labels, DnsName& out) {
    // Built in a local so that `out` keeps its old value when any label is rejected.
    DnsName name;
    for (std::string_view label : labels) {
        ReturnErrorOnFailure(name.AppendLabel(label));
    }
    out = name;
    return CHIP_NO_ERROR;
}

CHIP_ERROR DnsName::AppendLabel(std::string_view label) {
    VerifyOrReturnError(!label.empty() && label.size() <= kMaxLabelLength,
                        CHIP_ERROR_INVALID_ARGUMENT);
    // The new length is mLength + 1 + size, because the old root byte becomes the length byte and
    // a new root follows the label; e.g. the root (1 byte) plus "local" gives 7 bytes.
    VerifyOrReturnError(mLength + 1 + label.size() <= kMaxWireLength, CHIP_ERROR_INVALID_ARGUMENT);
    // Overwrite the root label, then put it back at the end.
    size_t pos = mLength - 1;
    mBytes[pos++] = static_cast<uint8_t>(label.size());
    std::copy(label.begin(), label.end(), mBytes.begin() + static_cast<ptrdiff_t>(pos));
    pos += label.size();
    mBytes[pos++] = 0;
    mLength = pos;
    return CHIP_NO_ERROR;
}

CHIP_ERROR DnsName::Append(const DnsName& suffix) {
    // Only the suffix's root byte is kept; this name's own root byte at mLength - 1 is overwritten
    // by the suffix's first byte.
    VerifyOrReturnError(mLength - 1 + suffix.mLength <= kMaxWireLength,
                        CHIP_ERROR_INVALID_ARGUMENT);
    std::copy(suffix.mBytes.begin(), suffix.mBytes.begin() + static_cast<ptrdiff_t>(suffix.mLength),
              mBytes.begin() + static_cast<ptrdiff_t>(mLength - 1));
    mLength = mLength - 1 + suffix.mLength;
    return CHIP_NO_ERROR;
}

size_t DnsName::LabelCount() const {
    size_t count = 0;
    for (size_t pos = 0; mBytes[pos] != 0; pos += 1 + mBytes[pos]) {
        ++count;
    }
    return count;
}

std::string_view DnsName::Label(size_t index) const {
    size_t pos = 0;
    for (; mBytes[pos] != 0 && index > 0; --index) {
        pos += 1 + mBytes[pos];
    }
    // An index past the last label stops at the root byte and so yields an empty view.
    return {reinterpret_cast<const char*>(&mBytes[pos + 1]), mBytes[pos]};
}

DnsName DnsName::Suffix(size_t count) const {
    size_t pos = 0;
    for (; mBytes[pos] != 0 && count > 0; --count) {
        pos += 1 + mBytes[pos];
    }
    DnsName suffix;
    std::copy(mBytes.begin() + static_cast<ptrdiff_t>(pos),
              mBytes.begin() + static_cast<ptrdiff_t>(mLength), suffix.mBytes.begin());
    suffix.mLength = mLength - pos;
    return suffix;
}

bool DnsName::EndsWith(const DnsName& suffix) const {
    size_t labels = LabelCount();
    size_t suffixLabels = suffix.LabelCount();
    // Compares the last suffixLabels labels through Suffix and operator==, so "a.b.local" ends
    // with "B.local" and with the root name, case ignored.
    return labels >= suffixLabels && Suffix(labels - suffixLabels) == suffix;
}

const char* DnsName::ToString(std::span<char> out) const {
    if (out.empty()) {
        return out.data();
    }
    size_t o = 0;
    auto put = [&](char c) {
        // One byte is always held back for the terminator; with a 4-byte `out`, "ab.cd" becomes
        // "ab.".
        if (o + 1 < out.size()) {
            out[o++] = c;
        }
    };
    for (size_t pos = 0; mBytes[pos] != 0; pos += 1 + mBytes[pos]) {
        if (pos != 0) {
            put('.');
        }
        for (size_t i = 0; i < mBytes[pos]; ++i) {
            put(static_cast<char>(mBytes[pos + 1 + i]));
        }
    }
    out[o] = '\0';
    return out.data();
}

bool DnsName::operator==(const DnsName& other) const {
    return WireNamesEqual(Wire(), other.Wire());
}

}  // namespace chip::Dnssd
