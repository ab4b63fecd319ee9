/*
 * Keeps the added handlers in a list and offers each command to them in the order they were added;
 * the first handler that returns true answers it.
 */
#include "sim/devices/control_requests.h"

#include <algorithm>
#include <vector>

namespace simdev {
namespace {

std::vector<ControlRequestHandler>& handlers() {
    // Built on first use, so handlers can be added from other static initialisers.
    static std::vector<ControlRequestHandler> list;
    return list;
}

}  // namespace

void control_add_requests(ControlRequestHandler handler) {
    auto& list = handlers();
    if (std::find(list.begin(), list.end(), handler) == list.end())
        list.push_back(handler);
}

bool control_dispatch_added(const std::string& command, const JsonObject& request,
                            ControlReply* reply) {
    for (ControlRequestHandler handler : handlers()) {
        if (handler(command, request, reply))
            return true;
    }
    return false;
}

}  // namespace simdev
