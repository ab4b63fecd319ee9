#pragma once
// Bench requests served by models outside this library (the NWP's Wi-Fi world, for one). The
// bench tries them after its own requests.
#include <string>

#include "sim/devices/json_line.h"

namespace simdev {

struct ControlReply {
    bool ok = true;
    std::string fields;  // ",\"key\":value..." for a success
    std::string error;   // the reason for a failure
};

// Returns false when `command` is not one of the handler's.
using ControlRequestHandler = bool (*)(const std::string& command, const JsonObject& request,
                                       ControlReply* reply);

void control_add_requests(ControlRequestHandler handler);  // adding one twice keeps one
bool control_dispatch_added(const std::string& command, const JsonObject& request,
                            ControlReply* reply);

}  // namespace simdev
