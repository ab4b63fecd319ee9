#pragma once
// The bench's central (docs/ble_model.md): ble_scan, ble_connect, ble_disconnect, ble_mtu,
// ble_discover, ble_read, ble_write, ble_subscribe, ble_values, ble_write_results, ble_pair,
// ble_forget, ble_central, ble_keys, ble_set_keys, ble_options.
#include <string>

#include "sim/connections/bench_requests.h"

namespace simnwp {

bool bench_ble_request(const std::string& command, const simdev::JsonObject& request,
                       simdev::BenchReply* reply);

}  // namespace simnwp
