#pragma once
// lwIP configuration of this firmware: an IPv6-only stack behind the Wi-Fi station, serving the
// Matter device's UDP endpoints. IPv4 and ARP belong to the host, which gets every non-IPv6 frame.

// --- Operating system: threads, core locking --------------------------------------------------
#define NO_SYS 0
#define SYS_LIGHTWEIGHT_PROT 1
#define LWIP_TCPIP_CORE_LOCKING 1
#define LWIP_TCPIP_CORE_LOCKING_INPUT 0
#define TCPIP_THREAD_NAME "LwipWorker"
#define TCPIP_THREAD_STACKSIZE 2048
#define TCPIP_THREAD_PRIO 2  // ignored by the system layer: the thread runs at default priority
#define TCPIP_MBOX_SIZE 6
#define DEFAULT_THREAD_STACKSIZE 2048
#define LWIP_COMPAT_MUTEX 0

// --- Memory: lwIP's heap on the firmware heap, pools static -----------------------------------
#define MEM_LIBC_MALLOC 1
#define MEMP_MEM_MALLOC 0
#define MEM_ALIGNMENT 8
// A pool buffer holds a whole Ethernet frame, so a received frame is one buffer.
#define PBUF_POOL_SIZE 8
#define PBUF_POOL_BUFSIZE 1536
#define MEMP_NUM_PBUF 8
#define MEMP_NUM_UDP_PCB 8
#define MEMP_NUM_TCPIP_MSG_API 8
#define MEMP_NUM_TCPIP_MSG_INPKT 8
#define MEMP_NUM_SYS_TIMEOUT 12
#define MEMP_NUM_NETBUF 0
#define MEMP_NUM_NETCONN 0

// --- Protocols: IPv6 only ---------------------------------------------------------------------
#define LWIP_IPV4 0
#define LWIP_ARP 0
#define LWIP_DHCP 0
#define LWIP_AUTOIP 0
#define LWIP_IGMP 0
#define LWIP_IPV6 1
#define LWIP_IPV6_AUTOCONFIG 1
#define LWIP_IPV6_MLD 1
#define LWIP_IPV6_DHCP6 0
#define LWIP_IPV6_NUM_ADDRESSES 3
#define LWIP_IPV6_FRAG 1
#define LWIP_IPV6_REASS 1
// Pointers are 8 bytes on the simulated chip, too big to sit inside a fragment header.
#define IPV6_FRAG_COPYHEADER 1
#define LWIP_ICMP6 1
#define LWIP_ND6_ALLOW_RA_UPDATES 1
#define MEMP_NUM_MLD6_GROUP 6
#define LWIP_UDP 1
#define LWIP_TCP 0
#define LWIP_RAW 0
#define LWIP_DNS 0
#define LWIP_ETHERNET 1

// --- Interfaces -------------------------------------------------------------------------------
#define LWIP_NETIF_STATUS_CALLBACK 1
#define LWIP_NETIF_LINK_CALLBACK 0
#define LWIP_NETIF_LOOPBACK 0
#define LWIP_HAVE_LOOPIF 0
#define LWIP_SINGLE_NETIF 0

// --- APIs: raw API under the core lock; no sockets, no netconn ---------------------------------
#define LWIP_NETCONN 0
#define LWIP_SOCKET 0
#define LWIP_NETIF_API 0

// --- Diagnostics ------------------------------------------------------------------------------
#define LWIP_STATS 0
#define LWIP_PROVIDE_ERRNO 1
#define LWIP_RAND() lwip_glue_rand()

#ifdef __cplusplus
extern "C" {
#endif
unsigned int lwip_glue_rand(void);
#ifdef __cplusplus
}
#endif
