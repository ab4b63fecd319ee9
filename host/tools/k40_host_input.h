#pragma once
// k40-host input watch: prints the device's input events as they arrive, one line each
// ("button ok press", "switch apps", "encoder -3"), until SIGINT or SIGTERM. After every sync the
// device re-sends the buttons held down and the switch position.
#include "k40host/socket_peer.h"

// Returns the exit status: 0 stopped by a signal, 1 no sync within `sync_timeout_ms` (0: no
// limit) or the connection was lost.
int k40_host_input_watch(k40host::SocketPeer& peer, long sync_timeout_ms);
