#pragma once
// k40-host shell: the device's command line in the local terminal.
#include "k40host/socket_peer.h"

// The key that leaves the shell without the device's consent: Ctrl+] (as in telnet).
inline constexpr unsigned char kShellEscapeKey = 0x1D;

// Puts the terminal in raw mode, starts a fresh shell on the device (Disconnect, then Spawn) and
// relays keystrokes and output until the device ends the shell, the escape key is typed, standard
// input ends, or SIGINT/SIGTERM/SIGHUP arrives; the terminal is restored on every way out.
// `sync_timeout_ms` 0 waits for the link without limit. Returns the process exit status: 0 done,
// 1 no sync in time or the connection was lost.
int k40_host_shell(k40host::SocketPeer& peer, long sync_timeout_ms);
