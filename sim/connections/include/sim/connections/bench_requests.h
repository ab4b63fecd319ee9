#pragma once
// Bench requests served by models outside this library (the NWP's Wi-Fi world, for one). The
// bench tries them after its own requests.
#include <string>

#include "sim/connections/json_line.h"

namespace simdev {

struct BenchReply {
    bool ok = true;
    std::string fields;  // ",\"key\":value..." for a success
    std::string error;   // the reason for a failure
};

// Returns false when `command` is not one of the handler's.
using BenchRequestHandler = bool (*)(const std::string& command, const JsonObject& request,
                                     BenchReply* reply);

void bench_socket_add_requests(BenchRequestHandler handler);  // adding one twice keeps one
bool bench_socket_dispatch_added(const std::string& command, const JsonObject& request,
                                 BenchReply* reply);

}  // namespace simdev
