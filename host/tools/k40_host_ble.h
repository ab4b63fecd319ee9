#pragma once
// k40-host ble: the device's Bluetooth LE peripheral from the host's side.
//
//   k40-host --link ... ble init|enable|disable|status|forget
//   k40-host --link ... ble name NEW
//   k40-host --link ... ble service init INDEX FILE|HEX     (starting values as service data)
//   k40-host --link ... ble service update INDEX CHAR HEX   (a new value of one characteristic)
//   k40-host --link ... ble watch   (connection notices and the central's writes, acknowledged,
//                                    until interrupted)
#include <string>
#include <vector>

#include "k40host/socket_peer.h"

// `args` follow the word "ble". False for bad usage (message on standard error).
bool k40_host_ble_parse(const std::vector<std::string>& args);
// Runs the command; 0 when the device answered with result true, 1 when it answered false, no
// sync came within `sync_timeout_ms` (0: no limit) or the connection was lost.
int k40_host_ble(k40host::SocketPeer& peer, const std::vector<std::string>& args,
                 long sync_timeout_ms);
