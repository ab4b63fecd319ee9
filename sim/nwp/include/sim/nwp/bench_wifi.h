#pragma once
// The bench's Wi-Fi world requests (docs/bench_control.md, docs/nwp_model.md): wifi_ap_add,
// wifi_ap_remove, wifi_beacons, wifi_ap_passphrase, wifi_ap_rssi, wifi_world, wifi_station.
#include <string>

#include "sim/connections/bench_requests.h"

namespace simnwp {

bool bench_wifi_request(const std::string& command, const simdev::JsonObject& request,
                        simdev::BenchReply* reply);

}  // namespace simnwp
