#pragma once
// k40-host lights: one status-lights command to the device.
//
//   k40-host --link ... lights preset blink red
//   k40-host --link ... lights preset static '#ff8000'
//   k40-host --link ... lights brightness 0.25
#include <string>
#include <vector>

#include "k40host/lights.h"
#include "k40host/socket_peer.h"

// `args` follow the word "lights". False for bad usage (message on standard error).
bool k40_host_lights_parse(const std::vector<std::string>& args, k40host::lights::Command* command);
// Sends the command once the link is in sync. Returns the exit status: 0 sent, 1 no sync within
// `sync_timeout_ms` (0: no limit) or the connection was lost.
int k40_host_lights(k40host::SocketPeer& peer, const k40host::lights::Command& command,
                    long sync_timeout_ms);
