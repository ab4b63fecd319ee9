/*
 * Implements the stack's UDP endpoints on lwIP's raw UDP API, with endpoints held in a fixed array
 * owned by a singleton manager. Bind creates an IPv6 control block and registers OnReceive. Each
 * received datagram is flattened, tagged with the endpoint's generation and queued to the Matter
 * thread. There, Deliver calls the listener only if the endpoint was not closed in the meantime.
 * Releasing an endpoint closes it, which bumps the generation, before its slot can be handed out
 * again.
 */
#include "udp_endpoint_impl_lwip.h"

#include <cstring>

#include "chip/support/no_destructor.h"
#include "chip/device_layer/device_layer.h"
#include "chip/device_layer/platform_manager.h"
#include "chip/platform/memory.h"
#include "lwip/ip6_addr.h"
#include "lwip/mld6.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"

namespace chip::Inet {

namespace {

// Holds lwIP's core lock for one scope (calls from the Matter thread).
class CoreLock {
public:
    CoreLock() { LOCK_TCPIP_CORE(); }
    ~CoreLock() { UNLOCK_TCPIP_CORE(); }
    CoreLock(const CoreLock&) = delete;
    CoreLock& operator=(const CoreLock&) = delete;
};

// lwIP errors are negative, so -err gives the code within the lwIP range; for example, -4 becomes
// 4. ERR_MEM and ERR_BUF map to CHIP_ERROR_NO_MEMORY instead.
CHIP_ERROR FromLwIP(err_t err) {
    if (err == ERR_OK) {
        return CHIP_NO_ERROR;
    }
    if (err == ERR_MEM || err == ERR_BUF) {
        return CHIP_ERROR_NO_MEMORY;
    }
    return ChipError(ChipError::Range::kLwIP, static_cast<uint8_t>(-err));
}

ip6_addr_t ToLwIP(const IPAddress& address) {
    ip6_addr_t out;
    std::memcpy(out.addr, address.Bytes().data(), IPAddress::kSize);
    // The zone is cleared so no stale zone reaches lwIP. SendTo assigns a zone itself when it
    // picks an interface.
    ip6_addr_clear_zone(&out);
    return out;
}

IPAddress FromLwIP(const ip6_addr_t& address) {
    IPAddress out;
    std::memcpy(out.Bytes().data(), address.addr, IPAddress::kSize);
    return out;
}

// The interface of `id`, or for a scoped destination without one, the default interface.
netif* InterfaceFor(InterfaceId id) {
    if (id.IsPresent()) {
        // The platform interface id is used as an lwIP netif index. An unknown index gives null,
        // which every caller reports as an error.
        return netif_get_by_index(static_cast<u8_t>(id.GetPlatformInterface()));
    }
    return netif_default;
}

}  // namespace

// Friend of the endpoint, so lwIP's callback and the Matter-thread delivery can read its
// generation, port and listener.
struct LwIPReceivePath {
    // A queued datagram: the owned pbuf, the packet info captured on lwIP's thread, and the
    // generation that decides whether it is still wanted.
    struct Datagram {
        UDPEndPointImplLwIP* endpoint;
        uint32_t generation;
        pbuf* packet;
        IPPacketInfo info;
    };

    // On lwIP's thread, with the core locked.
    static void OnReceive(void* arg, udp_pcb*, pbuf* p, const ip_addr_t* addr, u16_t port) {
        auto* endpoint = static_cast<UDPEndPointImplLwIP*>(arg);
        // A reassembled datagram may span several buffers; the stack wants one span.
        if (p->next != nullptr) {
            // pbuf_clone copies the chain into one RAM pbuf. The original is freed either way, so
            // a failed copy drops the datagram.
            pbuf* flat = pbuf_clone(PBUF_RAW, PBUF_RAM, p);
            pbuf_free(p);
            if (flat == nullptr) {
                return;
            }
            p = flat;
        }
        auto* datagram = Platform::New<Datagram>();
        if (datagram == nullptr) {
            pbuf_free(p);
            return;
        }
        datagram->endpoint = endpoint;
        // Read under the core lock, which Close also holds when it bumps the generation.
        datagram->generation = endpoint->mGeneration;
        datagram->packet = p;
        datagram->info.SrcAddress = FromLwIP(*ip_2_ip6(addr));
        // The destination and input interface come from lwIP's per-packet state, which is valid
        // only during this callback, so they are captured now.
        datagram->info.DestAddress = FromLwIP(*ip6_current_dest_addr());
        datagram->info.Interface = InterfaceId(netif_get_index(ip_current_input_netif()));
        datagram->info.SrcPort = port;
        datagram->info.DestPort = endpoint->mBoundPort;
        // If the queue refuses the work, both the packet and the record are freed here, because
        // Deliver will never run.
        if (DeviceLayer::PlatformMgr().ScheduleWork(
                Deliver, reinterpret_cast<intptr_t>(datagram)) != CHIP_NO_ERROR) {
            pbuf_free(p);
            Platform::Delete(datagram);
        }
    }

    // On the Matter thread.
    static void Deliver(intptr_t arg) {
        auto* datagram = reinterpret_cast<Datagram*>(arg);
        UDPEndPointImplLwIP* endpoint = datagram->endpoint;
        // The endpoint object stays in the manager's array after release. A generation mismatch
        // means Close ran after receipt, and a null callback means Listen has not been called;
        // either way the datagram is dropped.
        if (endpoint->mGeneration == datagram->generation && endpoint->mCallback != nullptr) {
            endpoint->mCallback(endpoint, datagram->info,
                                ByteSpan(static_cast<const uint8_t*>(datagram->packet->payload),
                                         datagram->packet->len),
                                endpoint->mContext);
        }
        {
            // This runs on the Matter thread, so freeing the pbuf takes the core lock like any
            // other lwIP call from here.
            CoreLock lock;
            pbuf_free(datagram->packet);
        }
        Platform::Delete(datagram);
    }
};

CHIP_ERROR UDPEndPointImplLwIP::Bind(uint16_t port, InterfaceId interface) {
    // An endpoint can bind only once until Close clears mPcb.
    VerifyOrReturnError(mPcb == nullptr, CHIP_ERROR_INCORRECT_STATE);
    CoreLock lock;
    udp_pcb* pcb = udp_new_ip_type(IPADDR_TYPE_V6);
    VerifyOrReturnError(pcb != nullptr, CHIP_ERROR_NO_MEMORY);
    // Binds to any IPv6 address. With port 0 lwIP picks a port, which is why mBoundPort is read
    // back from the pcb.
    err_t err = udp_bind(pcb, IP6_ADDR_ANY, port);
    if (err == ERR_OK && interface.IsPresent()) {
        netif* bound = InterfaceFor(interface);
        if (bound == nullptr) {
            err = ERR_IF;
        } else {
            udp_bind_netif(pcb, bound);
        }
    }
    if (err != ERR_OK) {
        // On failure, including an unknown interface index, the new pcb is removed and mPcb stays
        // null.
        udp_remove(pcb);
        return FromLwIP(err);
    }
    udp_recv(pcb, LwIPReceivePath::OnReceive, this);
    mPcb = pcb;
    mBoundPort = pcb->local_port;
    return CHIP_NO_ERROR;
}

// Only stores the listener. Datagrams delivered before this call are dropped because mCallback is
// still null.
CHIP_ERROR UDPEndPointImplLwIP::Listen(OnUDPMessageReceived callback, void* context) {
    VerifyOrReturnError(mPcb != nullptr, CHIP_ERROR_INCORRECT_STATE);
    mCallback = callback;
    mContext = context;
    return CHIP_NO_ERROR;
}

CHIP_ERROR UDPEndPointImplLwIP::JoinMulticastGroup(InterfaceId interface, const IPAddress& group) {
    VerifyOrReturnError(group.IsMulticast(), CHIP_ERROR_INVALID_ARGUMENT);
    const ip6_addr_t lwipGroup = ToLwIP(group);
    CoreLock lock;
    if (!interface.IsPresent()) {
        // With no interface given, the any address joins the group on every lwIP interface.
        return FromLwIP(mld6_joingroup(IP6_ADDR_ANY6, &lwipGroup));
    }
    netif* target = InterfaceFor(interface);
    VerifyOrReturnError(target != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    return FromLwIP(mld6_joingroup_netif(target, &lwipGroup));
}

CHIP_ERROR UDPEndPointImplLwIP::LeaveMulticastGroup(InterfaceId interface, const IPAddress& group) {
    VerifyOrReturnError(group.IsMulticast(), CHIP_ERROR_INVALID_ARGUMENT);
    const ip6_addr_t lwipGroup = ToLwIP(group);
    CoreLock lock;
    if (!interface.IsPresent()) {
        return FromLwIP(mld6_leavegroup(IP6_ADDR_ANY6, &lwipGroup));
    }
    netif* target = InterfaceFor(interface);
    VerifyOrReturnError(target != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    return FromLwIP(mld6_leavegroup_netif(target, &lwipGroup));
}

CHIP_ERROR UDPEndPointImplLwIP::SendTo(const IPAddress& address, uint16_t port,
                                       InterfaceId interface, ByteSpan payload) {
    VerifyOrReturnError(mPcb != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // pbuf_alloc takes a 16-bit length, so a 70,000-byte payload, for example, is refused here.
    VerifyOrReturnError(payload.size() <= UINT16_MAX, CHIP_ERROR_MESSAGE_TOO_LONG);
    ip_addr_t destination;
    *ip_2_ip6(&destination) = ToLwIP(address);
    IP_SET_TYPE_VAL(destination, IPADDR_TYPE_V6);

    CoreLock lock;
    // PBUF_TRANSPORT reserves room in front of the payload for the headers lwIP adds.
    pbuf* packet = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(payload.size()), PBUF_RAM);
    VerifyOrReturnError(packet != nullptr, CHIP_ERROR_NO_MEMORY);
    std::memcpy(packet->payload, payload.data(), payload.size());
    const bool scoped = address.IsLinkLocal() || address.IsMulticast();
    err_t err = ERR_OK;
    // Link-local and multicast destinations need an outgoing interface: the given one, or else the
    // default. Its zone is set on the address so lwIP keeps the packet on that interface.
    if (interface.IsPresent() || scoped) {
        netif* out = InterfaceFor(interface);
        if (out == nullptr) {
            err = ERR_IF;
        } else {
            ip6_addr_assign_zone(ip_2_ip6(&destination), IP6_UNKNOWN, out);
            err = udp_sendto_if(mPcb, packet, &destination, port, out);
        }
    } else {
        err = udp_sendto(mPcb, packet, &destination, port);
    }
    // lwIP's send functions do not take ownership of the pbuf, so it is freed here on every path.
    pbuf_free(packet);
    return FromLwIP(err);
}

void UDPEndPointImplLwIP::Close() {
    // Under the core lock: lwIP's thread reads the generation when a datagram arrives.
    CoreLock lock;
    // Close on an unbound endpoint still clears its state and bumps the generation.
    if (mPcb != nullptr) {
        udp_remove(mPcb);
    }
    mPcb = nullptr;
    mBoundPort = 0;
    mCallback = nullptr;
    mContext = nullptr;
    ++mGeneration;
}

EndPointManagerImplLwIP& EndPointManagerImplLwIP::Instance() {
    static NoDestructor<EndPointManagerImplLwIP> sInstance;
    return *sInstance;
}

UDPEndPoint* EndPointManagerImplLwIP::NewUDPEndPoint() {
    // Returns the first free slot, or null once all kMaxEndPoints slots are in use.
    for (UDPEndPointImplLwIP& endpoint : mEndPoints) {
        if (!endpoint.InUse()) {
            endpoint.SetInUse(true);
            return &endpoint;
        }
    }
    return nullptr;
}

void EndPointManagerImplLwIP::ReleaseUDPEndPoint(UDPEndPoint* endpoint) {
    if (endpoint == nullptr) {
        return;
    }
    auto* lwipEndpoint = static_cast<UDPEndPointImplLwIP*>(endpoint);
    // Closing before clearing the in-use flag means a reused slot starts unbound. Its new
    // generation also drops datagrams still queued for the previous user.
    lwipEndpoint->Close();
    lwipEndpoint->SetInUse(false);
}

size_t EndPointManagerImplLwIP::GetInterfaceAddresses(InterfaceId interface,
                                                      std::span<IPAddress> out) {
    size_t count = 0;
    CoreLock lock;
    struct netif* candidate = nullptr;
    NETIF_FOREACH(candidate) {
        if (interface.IsPresent() &&
            netif_get_index(candidate) != interface.GetPlatformInterface()) {
            continue;
        }
        // Only addresses in a valid state are copied. Once out is full, the remaining addresses
        // are skipped, and the count returned is the number written.
        for (int slot = 0; slot < LWIP_IPV6_NUM_ADDRESSES && count < out.size(); ++slot) {
            if (ip6_addr_isvalid(netif_ip6_addr_state(candidate, slot))) {
                out[count++] = FromLwIP(*netif_ip6_addr(candidate, slot));
            }
        }
    }
    return count;
}

}  // namespace chip::Inet

namespace chip::DeviceLayer {
// Returns the singleton manager as the device layer's UDP endpoint manager.
Inet::EndPointManager& UDPEndPointManagerImpl() {
    return Inet::EndPointManagerImplLwIP::Instance();
}
}  // namespace chip::DeviceLayer
