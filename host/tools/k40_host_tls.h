#pragma once
// k40-host tls: signing with the device's TLS key and fetching its certificate.
//
//   k40-host --link ... tls sign SLOT FILE [-o OUT]   (the DER signature of FILE's bytes: hex on
//                                                      standard output, or binary into OUT)
//   k40-host --link ... tls cert SLOT [-o OUT]        (the DER certificate, to OUT or standard
//                                                      output)
#include <cstdint>
#include <string>
#include <vector>

#include "k40host/socket_peer.h"

struct TlsCommand {
    bool sign = false;  // otherwise cert
    uint8_t key_slot = 0;
    std::string input;   // sign: the file to sign
    std::string output;  // empty: standard output
};

// `args` follow the word "tls". False for bad usage (message on standard error).
bool k40_host_tls_parse(const std::vector<std::string>& args, TlsCommand* command);
// Sends the request once the link is in sync and waits for the answer (at most `timeout_ms`
// for the sync and again for the answer; 0: no limit). Returns the exit status: 0 answered,
// 1 error answer, no answer, unreadable or unwritable file, or the connection was lost.
int k40_host_tls(k40host::SocketPeer& peer, const TlsCommand& command, long timeout_ms);
