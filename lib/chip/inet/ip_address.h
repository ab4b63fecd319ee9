// IPv6 addresses and interface identifiers. The stack is IPv6-only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace chip::Inet {

// An operating-system or lwIP network interface index; 0 means "any / unspecified".
class InterfaceId {
public:
    constexpr InterfaceId() = default;
    constexpr explicit InterfaceId(uint32_t index) : index_(index) {}
    static constexpr InterfaceId Null() { return InterfaceId(); }
    constexpr bool IsPresent() const { return index_ != 0; }
    constexpr uint32_t GetPlatformInterface() const { return index_; }
    constexpr bool operator==(const InterfaceId&) const = default;

private:
    uint32_t index_ = 0;
};

class IPAddress {
public:
    static constexpr size_t kSize = 16;
    // "ffff:...:ffff%4294967295" plus terminator fits.
    static constexpr size_t kMaxStringLength = 48;

    constexpr IPAddress() = default;
    constexpr explicit IPAddress(const std::array<uint8_t, kSize>& bytes) : bytes_(bytes) {}

    static constexpr IPAddress Any() { return IPAddress(); }

    // Parses RFC 4291 text ("fe80::1", "ff02::fb", "::ffff:1.2.3.4" is not accepted). No zone.
    static bool FromString(const char* text, IPAddress& out);
    // Writes the RFC 5952 form (longest zero run compressed, lower case); returns `buffer`.
    const char* ToString(char* buffer, size_t size) const;

    const std::array<uint8_t, kSize>& Bytes() const { return bytes_; }
    std::array<uint8_t, kSize>& Bytes() { return bytes_; }

    bool IsAny() const;
    bool IsMulticast() const { return bytes_[0] == 0xff; }
    bool IsLinkLocal() const { return bytes_[0] == 0xfe && (bytes_[1] & 0xc0) == 0x80; }

    constexpr bool operator==(const IPAddress&) const = default;

private:
    std::array<uint8_t, kSize> bytes_{};
};

// The mDNS group ff02::fb.
IPAddress MdnsIPv6Group();

}  // namespace chip::Inet
