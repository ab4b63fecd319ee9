#pragma once

// A domain name held uncompressed in wire form (length-prefixed labels ending with the empty root
// label), at most 255 bytes as DNS allows. Names compare without regard to ASCII case.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "chip/core/chip_error.h"

namespace chip::Dnssd {

class DnsName {
public:
    static constexpr size_t kMaxWireLength = 255;
    static constexpr size_t kMaxLabelLength = 63;
    // Dotted text of the longest name, with its terminator.
    static constexpr size_t kMaxTextLength = kMaxWireLength;

    // The root name (no labels).
    DnsName() = default;

    // Builds a name from its labels, e.g. {"_matterc", "_udp", "local"}.
    // CHIP_ERROR_INVALID_ARGUMENT for an empty or over-long label or a name beyond 255 bytes.
    static CHIP_ERROR FromLabels(std::initializer_list<std::string_view> labels, DnsName& out);

    CHIP_ERROR AppendLabel(std::string_view label);
    CHIP_ERROR Append(const DnsName& suffix);

    // Whole wire form, including the terminating zero.
    std::span<const uint8_t> Wire() const { return {mBytes.data(), mLength}; }
    size_t WireLength() const { return mLength; }
    size_t LabelCount() const;
    std::string_view Label(size_t index) const;
    // The name without its first `count` labels (the root if count >= LabelCount()).
    DnsName Suffix(size_t count) const;
    bool EndsWith(const DnsName& suffix) const;

    // Dotted text ("a.b.local"), truncated to fit `out`; labels are not escaped. Returns `out`.
    const char* ToString(std::span<char> out) const;

    bool operator==(const DnsName& other) const;

private:
    std::array<uint8_t, kMaxWireLength> mBytes{0};
    size_t mLength = 1;
};

// Case-insensitive comparison of two wire-form names.
bool WireNamesEqual(std::span<const uint8_t> a, std::span<const uint8_t> b);

// ASCII lower case, the only folding DNS names get.
inline uint8_t FoldDnsCase(uint8_t c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c - 'A' + 'a') : c;
}

}  // namespace chip::Dnssd
