// The Wi-Fi world's text format.
#include <gtest/gtest.h>

#include "sim/nwp/wifi_world.h"

using namespace simnwp;

TEST(WifiWorldFile, ParsesAccessPointsWithDefaultsCommentsAndQuotedStrings) {
    // The text mixes a CRLF comment line, a blank line, an upper-case BSSID, an escaped quote and
    // backslash inside a quoted value, leading spaces and a tab as a field separator, so one parse
    // covers all of them.
    const std::string text =
        "# a comment\r\n"
        "\n"
        "ap ssid=\"Caf\\\"e \\\\ Net\" bssid=0A:0b:0c:0d:0e:0f channel=11 rssi=-70 "
        "security=wpa2 passphrase=\"with spaces\"\n"
        "  ap ssid=Plain\tbeacons=off\n";
    std::vector<AccessPoint> world;
    std::string error;
    ASSERT_TRUE(parse_world(text, &world, &error)) << error;
    ASSERT_EQ(world.size(), 2u);
    EXPECT_EQ(world[0].ssid, "Caf\"e \\ Net");
    // format_bssid prints lower-case hex whatever case the file used.
    EXPECT_EQ(format_bssid(world[0].bssid), "0a:0b:0c:0d:0e:0f");
    EXPECT_EQ(world[0].channel, 11);
    EXPECT_EQ(world[0].rssi, -70);
    EXPECT_EQ(world[0].security, Security::Wpa2);
    EXPECT_EQ(world[0].passphrase, "with spaces");
    EXPECT_TRUE(world[0].beacons);
    // The second line names only ssid and beacons, so these fields show the defaults: open
    // security, channel 1, rssi -50, and beacons on unless set off.
    EXPECT_EQ(world[1].security, Security::Open);
    EXPECT_EQ(world[1].channel, 1);
    EXPECT_EQ(world[1].rssi, -50);
    EXPECT_FALSE(world[1].beacons);
    // An access point given no bssid in the text still ends up with one; the test pins the value
    // given to the second entry.
    EXPECT_EQ(format_bssid(world[1].bssid), "02:57:4c:00:00:02");
}

TEST(WifiWorldFile, RejectsBadLinesNamingTheLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"ap channel=1\n", "line 1: ssid must be 1 to 32 bytes"},
        {"ap ssid=\"123456789012345678901234567890123\"", "line 1: ssid must be 1 to 32 bytes"},
        {"\nap ssid=a channel=14", "line 2: channel takes 1 to 13"},
        {"ap ssid=a rssi=0", "line 1: rssi takes -100 to -1 (dBm)"},
        {"ap ssid=a rssi=-5x", "line 1: rssi takes -100 to -1 (dBm)"},
        {"ap ssid=a security=wpa4", "line 1: unknown security mode wpa4"},
        {"ap ssid=a security=wpa2 passphrase=short", "line 1: a WPA passphrase is 8 to 63"},
        {"ap ssid=a security=wep passphrase=sixsix", "line 1: a WEP key is 5 or 13"},
        {"ap ssid=a passphrase=something", "line 1: an open network takes no passphrase"},
        {"ap ssid=\"a", "line 1: unterminated string"},
        {"ap ssid=\"a\\n\"", "line 1: bad escape in string"},
        {"ap ssid=\"a\"x", "line 1: expected a space after the value of ssid"},
        {"ap ssid=a colour=red", "line 1: unknown field colour"},
        {"ap ssid=a bssid=00:11:22:33:44", "line 1: bssid takes six hex bytes"},
        {"ap ssid=a bssid=00:11:22:33:44:55\nap ssid=b bssid=00:11:22:33:44:55",
         "line 2: bssid 00:11:22:33:44:55 twice"},
        {"station ssid=a", "line 1: expected \"ap\" and its fields"},
        {"ap ssid", "line 1: expected key=value"},
    };
    // Each expected text is only a prefix: rfind(prefix, 0) returns 0 only when the message starts
    // with it, so messages may carry more detail after it.
    for (const auto& item : cases) {
        SCOPED_TRACE(item.text);
        // Starting from the default world rather than an empty vector lets the size check show
        // that a failed parse leaves the output vector as it was.
        std::vector<AccessPoint> world = default_world();
        std::string error;
        EXPECT_FALSE(parse_world(item.text, &world, &error));
        EXPECT_EQ(error.rfind(item.error, 0), 0u) << error;
        EXPECT_EQ(world.size(), default_world().size());  // unchanged on failure
    }
}

TEST(WifiWorldFile, TheDefaultWorldHasAnOpenAndAWpa2NetworkAndIsValid) {
    const std::vector<AccessPoint> world = default_world();
    // An empty string from access_point_problem counts as no problem found, so each built-in entry
    // passes the same validation.
    for (const AccessPoint& ap : world)
        EXPECT_EQ(access_point_problem(ap), "") << ap.ssid;
    EXPECT_EQ(world[0].security, Security::Open);
    EXPECT_EQ(world[1].security, Security::Wpa2);
    EXPECT_EQ(world[1].passphrase, "k40-home-passphrase");
}
