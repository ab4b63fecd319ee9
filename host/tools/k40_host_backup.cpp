/*
 * Runs one key-area command (save, restore or wipe) against the device and turns its outcome into
 * an exit status. For restore the file is read and size-checked before any link activity. The
 * first in-sync notice starts the matching client operation exactly once. The completion callback
 * stops the peer, writes the area for save and prints a summary. A timer stops the peer if no sync
 * arrives in time. The handlers capture this function's locals by reference and are driven from
 * inside peer.run().
 */
#include "k40_host_backup.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#include "k40host/backup.h"

namespace backup = k40host::backup;

namespace {

constexpr int kExitFailure = 1;

std::optional<std::vector<uint8_t>> read_image(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "k40-host: cannot read %s\n", path.c_str());
        return std::nullopt;
    }
    // Reads the whole stream; the braced `{}` is the end-of-stream iterator.
    std::vector<uint8_t> image{std::istreambuf_iterator<char>(file), {}};
    // The size must match exactly, so empty, short and oversized files are all rejected.
    if (image.size() != backup::kAreaSize) {
        std::fprintf(stderr, "k40-host: %s has %zu bytes, a key-area image has %zu\n", path.c_str(),
                     image.size(), backup::kAreaSize);
        return std::nullopt;
    }
    return image;
}

bool write_image(const std::string& path, const std::vector<uint8_t>& image) {
    // If the open fails, the write is a no-op and the stream stays failed, so the check below
    // catches it as well.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    // Closing before the check makes a failed final flush count as a write error.
    file.close();
    if (!file) {
        std::fprintf(stderr, "k40-host: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool k40_host_backup_parse(const std::vector<std::string>& args) {
    // save and restore need exactly one file argument; wipe takes none, so "wipe x" is rejected.
    const bool valid = (args.size() == 2 && (args[0] == "save" || args[0] == "restore")) ||
                       args == std::vector<std::string>{"wipe"};
    if (!valid)
        std::fprintf(stderr, "k40-host: backup takes save FILE, restore FILE or wipe\n");
    return valid;
}

int k40_host_backup(k40host::SocketPeer& peer, const std::vector<std::string>& args,
                    long sync_timeout_ms) {
    // Precondition: `args` has already passed k40_host_backup_parse, so args[0] is a known verb
    // and save/restore have args[1].
    const std::string& verb = args[0];
    std::vector<uint8_t> image;
    if (verb == "restore") {
        auto read = read_image(args[1]);
        if (!read)
            return kExitFailure;
        image = std::move(*read);
    }
    k40host::Link& link = peer.link();
    backup::Client client(link, peer);
    // Starts as failure, so every path except the success branch of `done` (timeout, refusal,
    // failed write) returns 1.
    int status = kExitFailure;
    bool synced = false;
    const auto done = [&](const backup::Result& result) {
        // Stopping first makes peer.run() return after this callback whatever the outcome.
        peer.stop();
        if (!result.ok) {
            std::fprintf(stderr, "k40-host: backup %s: %s\n", verb.c_str(), result.error.c_str());
            return;
        }
        if (verb == "save" && !write_image(args[1], result.area))
            return;
        if (verb == "save")
            std::printf("saved %zu bytes to %s\n", result.area.size(), args[1].c_str());
        else if (verb == "restore")
            std::printf("restored %zu bytes from %s, read back the same\n", image.size(),
                        args[1].c_str());
        else
            std::printf("wiped the key area\n");
        status = 0;
    };
    link.set_sync_handler([&](bool in_sync) {
        // `synced` sends the command only on the first sync; later resyncs and out-of-sync notices
        // do nothing.
        if (!in_sync || synced)
            return;
        synced = true;
        if (verb == "save")
            client.save(done);
        else if (verb == "restore")
            client.restore(image, done);
        else
            client.wipe(done);
    });
    if (sync_timeout_ms > 0) {
        peer.schedule_in(static_cast<uint64_t>(sync_timeout_ms) * 1'000'000ULL, [&] {
            if (!synced) {
                std::fprintf(stderr, "k40-host: no sync with the chip\n");
                peer.stop();
            }
        });
    }
    // Asks the link to sync; the sync handler above then starts the command.
    link.request_resync();
    if (!peer.run()) {
        std::fprintf(stderr, "k40-host: the connection was lost\n");
        return kExitFailure;
    }
    return status;
}
