// Channel-2 payloads from the host, any length (the link hands over at most 1019 bytes; longer
// inputs are still passed to show that nothing depends on it): each goes to the radio unchanged.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "network/wifi_backend_net.h"
#include "platform/sl_si91x_host.h"

void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t*, uint16_t, uint16_t*) {
    return nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Wifi& wifi = fuzz_support::data_path();
    // A copy of exactly `size` bytes, so a read past the payload is caught.
    std::vector<uint8_t> payload(data, data + size);
    wifi_net_intercom_rx_callback(payload.data(), payload.size(), &wifi);
    return 0;
}
