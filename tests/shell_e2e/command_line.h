#pragma once
// What the real-time shell tests share: command lines run through the shell, and k40-sim started
// in real time on a Unix socket in a scratch folder of its own.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace shell_e2e {

// `text` as one word for sh, whatever it holds.
std::string shell_quote(const std::string& text);

// Runs a command line; returns its standard output and, when `status` is given, its exit status
// (-1 if it did not exit normally).
std::string capture(const std::string& command, int* status = nullptr);

// k40-sim in real time with its wire and log in a scratch folder; stopped and removed on
// destruction.
class RealTimeSim {
public:
    // False (with `error` set) when the folder cannot be made or k40-sim does not listen.
    bool start(const std::string& sim_path, std::string* error);
    ~RealTimeSim();

    const std::filesystem::path& dir() const { return dir_; }
    const std::filesystem::path& socket() const { return socket_; }
    std::filesystem::path log() const { return dir_ / "device.log"; }

private:
    std::filesystem::path dir_;
    std::filesystem::path socket_;
    pid_t pid_ = -1;
};

}  // namespace shell_e2e
