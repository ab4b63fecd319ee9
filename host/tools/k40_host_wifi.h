#pragma once
// k40-host wifi: the device's Wi-Fi station from the host's side.
//
//   k40-host --link ... wifi scan
//   k40-host --link ... wifi connect SSID [PASSPHRASE] [--security MODE]
//   k40-host --link ... wifi disconnect
//   k40-host --link ... wifi status        (each link report as it arrives, until interrupted)
//   k40-host --link ... wifi bridge TAP    (channel 2 <-> a Linux TAP interface, until interrupted)
#include <string>
#include <vector>

#include "k40host/socket_peer.h"

// `args` follow the word "wifi". False for bad usage (message on standard error).
bool k40_host_wifi_parse(const std::vector<std::string>& args);
// Runs the command; returns the exit status: 0 done (a request answered with Ok), 1 the device
// answered with another status, no sync within `sync_timeout_ms` (0: no limit) or the
// connection was lost.
int k40_host_wifi(k40host::SocketPeer& peer, const std::vector<std::string>& args,
                  long sync_timeout_ms);
