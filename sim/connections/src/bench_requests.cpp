/*
 * Keeps one process-wide list of extra bench request handlers and offers each command to them in
 * the order they were added; the first handler that returns true has filled the reply and ends the
 * search.
 */
#include "sim/connections/bench_requests.h"

#include <algorithm>
#include <vector>

namespace simdev {
namespace {

std::vector<BenchRequestHandler>& handlers() {
    static std::vector<BenchRequestHandler> list;
    return list;
}

}  // namespace

void bench_socket_add_requests(BenchRequestHandler handler) {
    auto& list = handlers();
    // A handler is compared by function pointer, so adding the same one again leaves the list
    // unchanged.
    if (std::find(list.begin(), list.end(), handler) == list.end())
        list.push_back(handler);
}

bool bench_socket_dispatch_added(const std::string& command, const JsonObject& request,
                                 BenchReply* reply) {
    for (BenchRequestHandler handler : handlers()) {
        if (handler(command, request, reply))
            return true;
    }
    return false;
}

}  // namespace simdev
