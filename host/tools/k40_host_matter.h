#pragma once
// k40-host matter: the device's Matter plug from the host.
//
//   k40-host --link ... matter state        waits for the device's next On/Off report (it reports
//                                           at start-up and on every change) and prints it
//   k40-host --link ... matter on|off       switches the plug; prints the reports that follow
//   k40-host --link ... matter startup off|on|toggle|none
//                                           what the plug does at power-up (none: keep nothing)
//   k40-host --link ... matter commission   opens commissioning (900 s) and prints the QR payload,
//                                           the manual pairing code and the QR code itself
//   k40-host --link ... matter reset        removes every fabric and the stored Matter state;
//                                           prints the fabric counts that follow
//   k40-host --link ... matter watch        prints state, commissioning status and fabric count
//                                           as they arrive, until interrupted
#include <string>
#include <vector>

#include "k40host/matter.h"
#include "k40host/socket_peer.h"

enum class MatterAction { State, On, Off, Startup, Commission, Reset, Watch };

struct MatterCommand {
    MatterAction action = MatterAction::State;
    k40host::matter::StartupMode startup_mode = k40host::matter::StartupMode::None;
};

// `args` follow the word "matter". False for bad usage (message on standard error).
bool k40_host_matter_parse(const std::vector<std::string>& args, MatterCommand* command);
// Runs the command once the link is in sync (at most `timeout_ms`, 0: no limit); `state` and
// `commission` wait as long again for their answer. Returns the exit status: 0 done, 1 no sync,
// no answer, or the connection was lost.
int k40_host_matter(k40host::SocketPeer& peer, const MatterCommand& command, long timeout_ms);
