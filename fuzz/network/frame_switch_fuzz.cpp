// The frame switch on any packet the NWP could hand over: byte 0 picks the interface address
// state (tentative or preferred, for the loop-back filter) and whether the IP thread's mailbox is
// full; bytes 1-2 are the descriptor's length field; the rest is the frame, 0 to 2000 bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "lwip/ip6_addr.h"
#include "platform/sl_si91x_host.h"

struct sl_wifi_buffer {
    std::vector<uint8_t> bytes;
};

void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset,
                                    uint16_t* data_length) {
    if (data_length != nullptr)
        *data_length = static_cast<uint16_t>(buffer->bytes.size() - offset);
    return buffer->bytes.data() + offset;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    Wifi& wifi = fuzz_support::data_path();
    const uint8_t control = data[0];
    wifi.netif.ip6_addr_state[0] = (control & 1) ? IP6_ADDR_PREFERRED : IP6_ADDR_TENTATIVE;
    if (control & 2)
        std::memcpy(wifi.netif.hwaddr, data + 3, size >= 9 ? 6 : 0);
    fuzz_support::set_mailbox_full(control & 4);

    const size_t frame_size = std::min<size_t>(size - 3, 2000);
    // The SDK's packet: the descriptor, the frame, zeros up to the 60-byte minimum (exactly the
    // bytes the NWP provides; nothing after them).
    sl_wifi_buffer packet;
    packet.bytes.assign(sizeof(sl_wifi_system_packet_t) + std::max<size_t>(frame_size, 60), 0);
    std::memcpy(packet.bytes.data(), data + 1, 2);
    std::memcpy(packet.bytes.data() + sizeof(sl_wifi_system_packet_t), data + 3, frame_size);
    sl_si91x_host_process_data_frame(SL_WIFI_CLIENT_INTERFACE, &packet);
    return 0;
}
