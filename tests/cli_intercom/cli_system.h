#pragma once
// System tests of the command line over the link: the firmware booted as the device boots it
// (every service and start-up hook of the tables), on the simulated chip in virtual time, with
// the host peer in-process on the virtual wire playing a terminal on channel 4.
//
// A test writes a script of host steps; the script starts once the link is in sync and the device
// has run its start-up hooks, and runs step by step as the firmware answers. Steps may also run an
// action inside the firmware, on a thread "TestAgent" (to read or change firmware state the way a
// service would).
//
//   CliSystem system;
//   system.spawn();
//   system.expect_output("917>: ");
//   system.send("uptime\r");
//   system.expect_output("917>: ");
//   ASSERT_TRUE(system.run());
//   EXPECT_NE(system.output().find("Uptime: "), std::string::npos);
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device_run.h"
#include "k40host/cli_client.h"
#include "k40host/sim_peer.h"

namespace cli_system {

// A channel-4 frame the host received.
struct HostMessage {
    uint64_t at_ns;
    std::vector<uint8_t> bytes;  // status byte and payload
};

class CliSystem {
public:
    CliSystem();
    CliSystem(const CliSystem&) = delete;
    CliSystem& operator=(const CliSystem&) = delete;

    // --- Script steps, run in order -------------------------------------------------------
    void spawn();
    void disconnect();
    // Typed keys, as Data messages of at most 63 bytes.
    void send(const std::string& keys);
    // Any channel-4 frame, well-formed or not.
    void send_frame(const std::vector<uint8_t>& bytes);
    // Waits until the shell's output after the previous match contains `text`.
    void expect_output(const std::string& text);
    // Waits until the device has sent Disconnect (one more than seen so far).
    void expect_disconnect();
    void wait_ms(uint64_t ms);
    // Runs `action` on the firmware's "TestAgent" thread and waits for it to return.
    void in_firmware(void (*action)());
    // Runs `action` on the host side (the link's thread of control: other channels, holds,
    // resyncs, fault injection).
    void on_host(std::function<void(k40host::Link& link)> action);
    // Waits until `condition`, checked on the host side every simulated millisecond, holds.
    void wait_until(std::function<bool()> condition);

    // Runs the firmware until the script has ended (true) or `limit_ms` of simulated time have
    // passed or the firmware crashed (false). End scripts with the shell idle at its prompt: the
    // leak checker cannot see into the stacks of firmware threads stopped halfway.
    bool run(uint64_t limit_ms = 20000);

    // --- What happened -----------------------------------------------------------------------
    k40host::Link& link() { return device_.host(); }
    const std::vector<HostMessage>& messages() const { return messages_; }
    // Every Data payload from the device, in order.
    const std::string& output() const { return output_; }
    size_t disconnects() const { return disconnects_; }
    // How the last run ended, for failure messages: the run's result, the script's progress,
    // the output and the firmware's log.
    std::string report() const;
    // Everything the firmware logged.
    static std::string log();

private:
    using Step = std::function<bool()>;  // true once done; may act on its first call

    k40test::Device device_;
    k40host::CliClient client_;
    std::vector<Step> steps_;
    size_t step_ = 0;
    bool started_ = false;
    std::vector<HostMessage> messages_;
    std::string output_;
    size_t output_mark_ = 0;
    size_t disconnects_ = 0;
    std::string run_result_;

    void advance();
    void poll_in(uint64_t ms);
};

// For firmware actions: advances the kernel's tick count at once, as if the device had been
// idle for `ticks` milliseconds (stepping the simulated clock through days would take minutes).
void advance_ticks(uint32_t ticks);

}  // namespace cli_system
