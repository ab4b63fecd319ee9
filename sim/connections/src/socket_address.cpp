#include "sim/connections/socket_address.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace simdev {
namespace {

constexpr int kBacklog = 4;

// Closes fd when one is given, so an error path can return fail(...) directly without leaking the
// socket.
int fail(std::string* error, const std::string& message, int fd = -1) {
    if (fd >= 0) {
        close(fd);
    }
    *error = message;
    return -1;
}

int listen_unix(const std::string& path, std::string* error) {
    sockaddr_un address{};
    // sun_path must also hold the terminating NUL, so the path has to be strictly shorter than the
    // field.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return fail(error, "socket path is empty or too long: " + path);
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    struct stat info {};
    // A socket file left at the path would make bind fail. Only sockets are unlinked, so a regular
    // file there stays and bind then fails.
    if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
        unlink(path.c_str());
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return fail(error, std::string("socket: ") + std::strerror(errno));
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, kBacklog) != 0) {
        return fail(error, "cannot listen on " + path + ": " + std::strerror(errno), fd);
    }
    return fd;
}

int listen_tcp(const std::string& host_port, std::string* error) {
    const std::string host = "127.0.0.1:";
    if (host_port.rfind(host, 0) != 0) {
        return fail(error, "tcp links listen on 127.0.0.1 only: " + host_port);
    }
    const std::string port_text = host_port.substr(host.size());
    char* end = nullptr;
    const long port = std::strtol(port_text.c_str(), &end, 10);
    // Requiring *end to be the NUL rejects trailing text, as in "80x". The range check rejects 0
    // and anything above 65535.
    if (port_text.empty() || *end != '\0' || port < 1 || port > 65535) {
        return fail(error, "bad tcp port: " + port_text);
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return fail(error, std::string("socket: ") + std::strerror(errno));
    }
    const int one = 1;
    // Lets a restarted simulator bind the port again while old connections are still closing; the
    // result is not checked.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, kBacklog) != 0) {
        return fail(error, "cannot listen on " + host_port + ": " + std::strerror(errno), fd);
    }
    return fd;
}

}  // namespace

int listen_on(const std::string& address, bool allow_tcp, std::string* error) {
    if (address.rfind("unix:", 0) == 0) {
        return listen_unix(address.substr(5), error);
    }
    if (allow_tcp && address.rfind("tcp:", 0) == 0) {
        return listen_tcp(address.substr(4), error);
    }
    return fail(error, allow_tcp ? "expected unix:PATH or tcp:127.0.0.1:PORT, got " + address
                                 : "expected unix:PATH, got " + address);
}

int accept_connection(int listen_fd) {
    // With a non-blocking listener this returns -1 (EAGAIN) when nobody is waiting, and callers
    // treat any negative result as nothing accepted.
    return accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

}  // namespace simdev
