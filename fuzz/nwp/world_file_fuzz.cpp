// The Wi-Fi world file parser: any text is accepted or refused with a reason, never crashes, and
// what it accepts is a valid world.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/nwp/wifi_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<simnwp::AccessPoint> world;
    std::string error;
    if (simnwp::parse_world(text, &world, &error)) {
        if (world.size() > simnwp::kWorldMax)
            std::abort();
        for (const simnwp::AccessPoint& ap : world) {
            if (!simnwp::access_point_problem(ap).empty())
                std::abort();
        }
    } else if (error.rfind("line ", 0) != 0) {
        std::abort();
    }
    return 0;
}
