// The host's reading of channel-8 reports from the device: any bytes, and what it prints of them
// holds no control characters.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "k40host/matter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto report = k40host::matter::decode(std::span<const uint8_t>(data, size));
    if (!report)
        return 0;
    for (char c : k40host::matter::describe(*report)) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            std::abort();
    }
    return 0;
}
