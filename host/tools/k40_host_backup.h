#pragma once
// k40-host backup: the device's raw key area (20480 bytes) to and from a file.
//
//   k40-host --link ... backup save FILE
//   k40-host --link ... backup restore FILE   (erase, write back, read again and compare)
//   k40-host --link ... backup wipe
#include <string>
#include <vector>

#include "k40host/socket_peer.h"

// `args` follow the word "backup". False for bad usage (message on standard error).
bool k40_host_backup_parse(const std::vector<std::string>& args);
// Runs the command; returns the exit status: 0 done, 1 the file could not be read or written,
// the device refused or did not answer, the restored area differs from the file, no sync within
// `sync_timeout_ms` (0: no limit) or the connection was lost.
int k40_host_backup(k40host::SocketPeer& peer, const std::vector<std::string>& args,
                    long sync_timeout_ms);
