/*
 * Holds the 24-bit serial that both station addresses are built from. identity_load resets it to
 * kFixedSerial and, given a state directory, reads it from the identity file there or draws a
 * random one and saves it. The address functions read the shared value, so they reflect the last
 * load.
 */
#include "sim/nwp/identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/nwp/nwp.h"

namespace simnwp {
namespace {

constexpr const char* kFileName = "/nwp_identity";
constexpr const char* kFormat = "k40-nwp-identity 1\nserial %06x\n";
uint32_t serial = kFixedSerial;

// Writes through a temporary file, so a crash leaves the old file or the new one.
bool write_atomically(const std::string& path, const std::string& text, std::string* error) {
    const std::string temporary = path + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = "cannot write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    // A short write counts as failure, and fsync runs only after a full write, so the rename
    // publishes only data already on disk.
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool synced = written && fsync(fd) == 0;
    close(fd);
    if (!synced || rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool read_serial(const std::string& path, uint32_t* out, std::string* error) {
    FILE* file = std::fopen(path.c_str(), "re");
    // No file returns false with `error` left empty, which identity_load treats as a cue to create
    // one.
    if (file == nullptr)
        return false;
    unsigned value = 0;
    const int matched = std::fscanf(file, "k40-nwp-identity 1 serial %6x", &value);
    std::fclose(file);
    if (matched != 1) {
        *error = path + " is not an identity file (delete it for a new identity)";
        return false;
    }
    *out = value;
    return true;
}

}  // namespace

bool identity_load(const std::string& state_dir, std::string* error) {
    serial = kFixedSerial;
    if (state_dir.empty())
        return true;
    if (mkdir(state_dir.c_str(), 0755) != 0 && errno != EEXIST) {
        *error = "cannot create state directory " + state_dir + ": " + std::strerror(errno);
        return false;
    }
    const std::string path = state_dir + kFileName;
    // After a failed read, an empty error means no file and a set one means a malformed file,
    // which stops loading with kFixedSerial kept.
    error->clear();
    if (read_serial(path, &serial, error))
        return true;
    if (!error->empty())
        return false;
    uint8_t random[3];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        *error = "no random bytes for a new identity";
        return false;
    }
    // If the write below fails, this random serial stays in use for the run.
    serial = (uint32_t{random[0]} << 16) | (uint32_t{random[1]} << 8) | random[2];
    char text[64];
    std::snprintf(text, sizeof text, kFormat, serial);
    return write_atomically(path, text, error);
}

bool identity_write_file(const std::string& path, const std::string& text, std::string* error) {
    return write_atomically(path, text, error);
}

uint32_t identity_serial() {
    return serial;
}

sl_mac_address_t nwp_wifi_mac() {
    // Locally administered, unicast.
    return {{0x02, 0x4b, 0x34, static_cast<uint8_t>(serial >> 16),
             static_cast<uint8_t>(serial >> 8), static_cast<uint8_t>(serial)}};
}

sl_mac_address_t nwp_ble_address() {
    sl_mac_address_t address = nwp_wifi_mac();
    // Adds one with carry: a serial ending 0x0000ff gives Wi-Fi octets ending 00:00:ff and BLE
    // octets ending 00:01:00.
    for (int i = 5; i >= 0 && ++address.octet[i] == 0; --i) {
    }
    return address;
}

}  // namespace simnwp
