/*
 * Checks IPv6 text handling: each valid input is parsed, printed in canonical form and parsed
 * again to an equal address. Malformed text is rejected, and the link-local, multicast and
 * unspecified predicates are checked.
 */
#include "chip/inet/ip_address.h"

#include <gtest/gtest.h>

namespace {

using chip::Inet::IPAddress;

// The canonical form is lowercase and compresses the first of equally long runs of zero groups, as
// the "2001:db8" case shows. A single zero group is never compressed.
TEST(IPAddress, TextRoundTripsInCanonicalForm) {
    struct Case {
        const char* in;
        const char* canonical;
    };
    const Case cases[] = {
        {"::", "::"},
        {"::1", "::1"},
        {"ff02::fb", "ff02::fb"},
        {"FE80:0:0:0:1:2:3:4", "fe80::1:2:3:4"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"1:0:3:4:5:6:7:8", "1:0:3:4:5:6:7:8"},
        {"fd00::", "fd00::"},
    };
    for (const Case& c : cases) {
        IPAddress address;
        ASSERT_TRUE(IPAddress::FromString(c.in, address)) << c.in;
        // The return value of ToString is compared as a C string, and the same buffer is then
        // parsed again.
        char text[IPAddress::kMaxStringLength];
        EXPECT_STREQ(address.ToString(text, sizeof(text)), c.canonical);
        IPAddress again;
        ASSERT_TRUE(IPAddress::FromString(text, again));
        EXPECT_EQ(again, address);
    }
}

TEST(IPAddress, RejectsMalformedText) {
    // The rejected forms are: empty or lone colons, two "::", a group of five hex digits, seven or
    // nine groups without "::", a non-hex digit, dotted IPv4, a trailing colon, and "::" used
    // alongside eight groups.
    for (const char* bad : {"", ":", ":::", "1::2::3", "12345::", "1:2:3:4:5:6:7",
                            "1:2:3:4:5:6:7:8:9", "g::1", "1.2.3.4", "::1:", "1:2:3:4:5:6:7::8"}) {
        IPAddress address;
        EXPECT_FALSE(IPAddress::FromString(bad, address)) << bad;
    }
}

TEST(IPAddress, Classification) {
    IPAddress address;
    ASSERT_TRUE(IPAddress::FromString("fe80::1", address));
    EXPECT_TRUE(address.IsLinkLocal());
    EXPECT_FALSE(address.IsMulticast());
    EXPECT_TRUE(chip::Inet::MdnsIPv6Group().IsMulticast());
    EXPECT_TRUE(IPAddress::Any().IsAny());
}

}  // namespace
