// The TAP backend: the access point's LAN is a Linux interface the test creates and removes.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "nwp_fixture.h"
#include "sim/nwp/air.h"

using namespace nwptest;

namespace {

constexpr const char* kInterface = "k40nwptest0";
constexpr uint16_t kTestEtherType = 0x88b5;  // local experimental: Linux's own traffic differs
// These are globals because run takes a plain function pointer and its lambda cannot capture. The
// body fills them during the run, and the test reads them afterwards.
int packet_fd = -1;
sl_status_t statuses[2];
int linux_received;

// Builds a 64-byte frame filled with 0x33, with the destination, the source and the test EtherType
// written big-endian into bytes 12 and 13.
std::vector<uint8_t> test_frame(const uint8_t (&destination)[6], const uint8_t (&source)[6]) {
    std::vector<uint8_t> frame(64, 0x33);
    std::memcpy(frame.data(), destination, 6);
    std::memcpy(frame.data() + 6, source, 6);
    frame[12] = kTestEtherType >> 8;
    frame[13] = kTestEtherType & 0xff;
    return frame;
}

const uint8_t kStation[6] = {0x02, 0x4b, 0x34, 0x00, 0x00, 0x01};
const uint8_t kLinux[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x42};

}  // namespace

TEST(NwpAirTap, FramesCrossBetweenTheStationAndALinuxInterface) {
    // The TAP backend needs the tun device, so without it the test is skipped rather than failed.
    if (access("/dev/net/tun", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "/dev/net/tun is missing or not accessible: no TAP interfaces here";
    }
    std::string error;
    ASSERT_TRUE(simnwp::air_open(std::string("tap:") + kInterface, &error)) << error;
    // A nonzero index proves that the backend created the interface.
    const unsigned index = if_nametoindex(kInterface);
    ASSERT_NE(index, 0u);
    // The socket sees only frames of the test EtherType on that interface. Because it is
    // nonblocking, the drain loop below ends once nothing is queued.
    packet_fd = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(kTestEtherType));
    ASSERT_GE(packet_fd, 0) << std::strerror(errno);
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(kTestEtherType);
    address.sll_ifindex = static_cast<int>(index);
    ASSERT_EQ(bind(packet_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    run({[] {
            simnwp::AccessPoint open;
            open.ssid = "Open";
            return open;
        }()},
        [] {
            statuses[0] = join("Open", SL_WIFI_OPEN, "");
            const std::vector<uint8_t> to_linux = test_frame(kLinux, kStation);
            statuses[1] = sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, to_linux.data(),
                                                      static_cast<uint16_t>(to_linux.size()));
            // 5 ms of virtual time lets the frame reach the interface before the socket is
            // drained.
            wait_ms(5);
            uint8_t buffer[2048];
            while (recv(packet_fd, buffer, sizeof buffer, 0) > 0)
                ++linux_received;
            const std::vector<uint8_t> to_station = test_frame(kStation, kLinux);
            send(packet_fd, to_station.data(), to_station.size(), 0);
            wait_ms(5);
        });
    close(packet_fd);
    simnwp::air_close();

    EXPECT_EQ(statuses[0], SL_STATUS_OK);
    EXPECT_EQ(statuses[1], SL_STATUS_OK);
    EXPECT_EQ(linux_received, 1);
    size_t from_linux = 0;
    // Only frames carrying the test EtherType are counted, so any other traffic the station
    // receives is ignored.
    for (size_t i = 0; i < record.frame_count; ++i) {
        const Frame& frame = record.frames[i];
        if (frame.bytes[12] == (kTestEtherType >> 8) &&
            frame.bytes[13] == (kTestEtherType & 0xff)) {
            ++from_linux;
            EXPECT_EQ(0, std::memcmp(frame.bytes, test_frame(kStation, kLinux).data(), 64));
        }
    }
    EXPECT_EQ(from_linux, 1u);
    EXPECT_EQ(if_nametoindex(kInterface), 0u);  // the interface went with the backend
}
