#pragma once
// k40-sim in real time as a person keeps a device between sessions: a folder of the test's own
// (removed afterwards) holding the wire's socket, the device log and the --state folder, with a
// P-256 device key (key.pem) and its self-signed certificate (cert.pem) made by openssl; k40-host
// on the wire. A restart (stop, start) keeps the state folder.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace k40test {

// Runs `command` under the shell with its standard error joined to its output; `status` gets its
// exit status (-1 when it did not exit by itself).
std::string run_command(const std::string& command, int* status);

class StatefulSimTest : public ::testing::Test {
protected:
    StatefulSimTest(std::string sim_path, std::string host_path);

    void SetUp() override;
    void TearDown() override;

    // Starts k40-sim on the folder and waits until it listens on the wire.
    void start();
    void stop();
    // `k40-host --link ... COMMAND`: its output; `status` gets its exit status.
    std::string host(const std::string& command, int* status);
    // The shell session fed with `script` (printf escapes); expects the tool to end well.
    std::string shell(const std::string& script);
    // The provisioning script at `script_path` through k40-host with the folder's key and
    // certificate as record id 0x42, wrapped: its output; `status` gets its exit status.
    std::string provision_device_key(const std::string& script_path, int* status);
    // "--link unix:<socket>", for tools that take the link themselves.
    std::string link_option() const;

    std::filesystem::path dir_;

private:
    std::string sim_path_;
    std::string host_path_;
    std::filesystem::path socket_;
    pid_t sim_pid_ = 0;
};

}  // namespace k40test
