/*
 * Wraps an IPv6 datagram socket as a UDP endpoint driven by HostSystemLayer. Bind creates and
 * configures a non-blocking socket, and Listen registers it with the layer. Each readiness
 * callback then reads one datagram through ReceiveOne and passes it, with its addressing details,
 * to the stored callback. Listen, the multicast calls and SendTo each return INCORRECT_STATE
 * unless Bind has succeeded first. HostEndPointManager owns endpoints in fixed slots and lists the
 * IPv6 addresses of host interfaces.
 */
#include "chip/host/host_udp_endpoint.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace chip::Host {
namespace {

sockaddr_in6 ToSockaddr(const Inet::IPAddress& address, uint16_t port,
                        Inet::InterfaceId interface) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    std::memcpy(sa.sin6_addr.s6_addr, address.Bytes().data(), Inet::IPAddress::kSize);
    // The scope id carries the interface index, which link-local destinations need.
    sa.sin6_scope_id = interface.GetPlatformInterface();
    return sa;
}

Inet::IPAddress FromIn6(const in6_addr& in) {
    Inet::IPAddress address;
    std::memcpy(address.Bytes().data(), in.s6_addr, Inet::IPAddress::kSize);
    return address;
}

CHIP_ERROR LastError() {
    return CHIP_ERROR_POSIX(static_cast<uint32_t>(errno));
}

}  // namespace

CHIP_ERROR HostUDPEndPoint::Bind(uint16_t port, Inet::InterfaceId interface) {
    VerifyOrReturnError(fd_ < 0, CHIP_ERROR_INCORRECT_STATE);
    const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    VerifyOrReturnError(fd >= 0, LastError());
    const int one = 1;
    const int hops = 255;
    // The chain stops at the first failing option. V6ONLY restricts the socket to IPv6, and the
    // two reuse options let several sockets share a port. RECVPKTINFO makes recvmsg report the
    // destination address and the arrival interface. The last option sets the multicast hop limit.
    bool ok = setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one)) == 0 &&
              setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) == 0 &&
              setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one)) == 0 &&
              setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &one, sizeof(one)) == 0 &&
              setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof(hops)) == 0;
    // SO_BINDTODEVICE takes an interface name, so the index is first mapped to a name.
    if (ok && interface.IsPresent()) {
        char name[IF_NAMESIZE] = {};
        ok = if_indextoname(interface.GetPlatformInterface(), name) != nullptr &&
             setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name,
                        static_cast<socklen_t>(std::strlen(name))) == 0;
    }
    // Binds to the unspecified address. getsockname then reads back the port actually assigned,
    // which matters when port 0 asks the kernel to choose.
    sockaddr_in6 sa = ToSockaddr(Inet::IPAddress::Any(), port, Inet::InterfaceId::Null());
    ok = ok && bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
    socklen_t length = sizeof(sa);
    ok = ok && getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) == 0;
    if (!ok) {
        // errno is captured before close, which could overwrite it.
        const CHIP_ERROR err = LastError();
        close(fd);
        return err;
    }
    fd_ = fd;
    bound_port_ = ntohs(sa.sin6_port);
    return CHIP_NO_ERROR;
}

CHIP_ERROR HostUDPEndPoint::Listen(Inet::OnUDPMessageReceived callback, void* context) {
    VerifyOrReturnError(fd_ >= 0, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(callback != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    callback_ = callback;
    context_ = context;
    // The endpoint itself is the watch context, so OnReadable can get it back. Calling Listen
    // again replaces the callback, because WatchSocket first drops the old watch.
    return layer_.WatchSocket(fd_, OnReadable, this);
}

CHIP_ERROR HostUDPEndPoint::ChangeMembership(int option, Inet::InterfaceId interface,
                                             const Inet::IPAddress& group) {
    VerifyOrReturnError(fd_ >= 0, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(group.IsMulticast(), CHIP_ERROR_INVALID_ADDRESS);
    ipv6_mreq request{};
    std::memcpy(request.ipv6mr_multiaddr.s6_addr, group.Bytes().data(), Inet::IPAddress::kSize);
    request.ipv6mr_interface = interface.GetPlatformInterface();
    VerifyOrReturnError(setsockopt(fd_, IPPROTO_IPV6, option, &request, sizeof(request)) == 0,
                        LastError());
    return CHIP_NO_ERROR;
}

CHIP_ERROR HostUDPEndPoint::JoinMulticastGroup(Inet::InterfaceId interface,
                                               const Inet::IPAddress& group) {
    return ChangeMembership(IPV6_JOIN_GROUP, interface, group);
}

CHIP_ERROR HostUDPEndPoint::LeaveMulticastGroup(Inet::InterfaceId interface,
                                                const Inet::IPAddress& group) {
    return ChangeMembership(IPV6_LEAVE_GROUP, interface, group);
}

CHIP_ERROR HostUDPEndPoint::SendTo(const Inet::IPAddress& address, uint16_t port,
                                   Inet::InterfaceId interface, ByteSpan payload) {
    VerifyOrReturnError(fd_ >= 0, CHIP_ERROR_INCORRECT_STATE);
    // Outgoing multicast uses the interface set on the socket, and this option stays in effect for
    // later sends.
    if (address.IsMulticast() && interface.IsPresent()) {
        const unsigned index = interface.GetPlatformInterface();
        VerifyOrReturnError(
            setsockopt(fd_, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof(index)) == 0,
            LastError());
    }
    sockaddr_in6 sa = ToSockaddr(address, port, interface);
    const ssize_t sent = sendto(fd_, payload.data(), payload.size(), 0,
                                reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    VerifyOrReturnError(sent >= 0, LastError());
    // A datagram is sent whole or not at all, so a partial count is reported as too long instead
    // of being retried.
    VerifyOrReturnError(static_cast<size_t>(sent) == payload.size(), CHIP_ERROR_MESSAGE_TOO_LONG);
    return CHIP_NO_ERROR;
}

void HostUDPEndPoint::Close() {
    if (fd_ >= 0) {
        // Unwatched before close, so the loop never polls a closed descriptor or one whose number
        // has been reused.
        layer_.UnwatchSocket(fd_);
        close(fd_);
    }
    fd_ = -1;
    bound_port_ = 0;
    callback_ = nullptr;
    context_ = nullptr;
}

void HostUDPEndPoint::OnReadable(int, void* context) {
    static_cast<HostUDPEndPoint*>(context)->ReceiveOne();
}

void HostUDPEndPoint::ReceiveOne() {
    sockaddr_in6 source{};
    // Control buffer sized and aligned for one in6_pktinfo message, which is the only ancillary
    // data requested in Bind.
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
    iovec vector{receive_buffer_.data(), receive_buffer_.size()};
    msghdr message{};
    message.msg_name = &source;
    message.msg_namelen = sizeof(source);
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    // Reads one datagram per readiness callback. Further queued datagrams keep the fd readable and
    // are taken on later loop passes.
    const ssize_t received = recvmsg(fd_, &message, 0);
    // Truncated datagrams are dropped rather than parsed short.
    if (received < 0 || (message.msg_flags & MSG_TRUNC) != 0 || source.sin6_family != AF_INET6) {
        return;
    }
    // Values taken from the sender's address are defaults. The packet-info message, when present,
    // replaces them with the real destination and the arrival interface.
    Inet::IPPacketInfo info;
    info.SrcAddress = FromIn6(source.sin6_addr);
    info.SrcPort = ntohs(source.sin6_port);
    info.DestPort = bound_port_;
    info.Interface = Inet::InterfaceId(source.sin6_scope_id);
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
            in6_pktinfo packet_info{};
            std::memcpy(&packet_info, CMSG_DATA(c), sizeof(packet_info));
            info.DestAddress = FromIn6(packet_info.ipi6_addr);
            info.Interface = Inet::InterfaceId(packet_info.ipi6_ifindex);
        }
    }
    if (callback_ != nullptr) {
        // The payload span points into receive_buffer_, so it is valid only during the callback.
        callback_(this, info, ByteSpan(receive_buffer_.data(), static_cast<size_t>(received)),
                  context_);
    }
}

// Returns null when every slot is taken. The endpoint stays owned by its slot until
// ReleaseUDPEndPoint.
Inet::UDPEndPoint* HostEndPointManager::NewUDPEndPoint() {
    for (auto& slot : endpoints_) {
        if (!slot) {
            slot = std::make_unique<HostUDPEndPoint>(layer_);
            return slot.get();
        }
    }
    return nullptr;
}

void HostEndPointManager::ReleaseUDPEndPoint(Inet::UDPEndPoint* endpoint) {
    for (auto& slot : endpoints_) {
        if (slot.get() == endpoint) {
            slot.reset();
        }
    }
}

size_t HostEndPointManager::GetInterfaceAddresses(Inet::InterfaceId interface,
                                                  std::span<Inet::IPAddress> out) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return 0;
    }
    size_t count = 0;
    // Stops once out is full, so the count never exceeds out.size(). Entries with no address or a
    // non-IPv6 address are skipped, and so are entries on other interfaces when one is given.
    for (ifaddrs* entry = list; entry != nullptr && count < out.size(); entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET6) {
            continue;
        }
        if (interface.IsPresent() &&
            if_nametoindex(entry->ifa_name) != interface.GetPlatformInterface()) {
            continue;
        }
        const auto* sa = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
        out[count++] = FromIn6(sa->sin6_addr);
    }
    freeifaddrs(list);
    return count;
}

}  // namespace chip::Host
