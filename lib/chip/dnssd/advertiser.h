#pragma once

// The mDNS responder (DNS-SD advertiser) of a Matter device.
//
// It listens on UDP port 5353 of one interface, in the group ff02::fb, and answers for the
// services it advertises: queries for the service type, its subtypes, the instance (SRV, TXT),
// the host's AAAA records and the DNS-SD service enumeration. Replies go by multicast, or unicast
// to the asker when every question has the QU bit, or as a legacy unicast reply (id and questions
// echoed, TTL at most 10 s) to askers that do not use port 5353 (e.g. `dig -p 5353`) and ask at
// most kMaxLegacyQuestions questions. A PTR record the asker lists as a known answer with at least
// half its TTL left is not repeated. Advertise() announces the records three times, one second
// apart; RemoveServices() and Shutdown() send them with TTL 0 (goodbye). Probing for name conflicts
// is not done: the instance name is 64 random bits and the host name is the hardware address.
//
// Everything runs on the thread that drives the system layer, like the rest of the stack.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "chip/core/chip_error.h"
#include "chip/core/types.h"
#include "chip/dnssd/advertised_service.h"
#include "chip/dnssd/advertising_parameters.h"
#include "chip/dnssd/dns_name.h"
#include "chip/dnssd/dns_parser.h"
#include "chip/dnssd/operational_advertising.h"
#include "chip/inet/ip_address.h"
#include "chip/inet/udp_endpoint.h"
#include "chip/system/system_layer.h"

namespace chip::Dnssd {

class Advertiser {
public:
    static constexpr size_t kMaxOperationalServices = 5;
    static constexpr size_t kMaxAddresses = 8;
    // Fits a 1280-byte IPv6 minimum MTU with the IPv6 and UDP headers.
    static constexpr size_t kMaxPacketSize = 1232;
    static constexpr unsigned kAnnouncementCount = 3;
    static constexpr System::Clock::Timeout kAnnouncementInterval{1000};
    // TTLs of shared records (PTR) and of TXT, and of records tied to the host (SRV, AAAA, NSEC).
    static constexpr uint32_t kServiceTtlSeconds = 4500;
    static constexpr uint32_t kHostTtlSeconds = 120;
    static constexpr uint32_t kLegacyUnicastMaxTtlSeconds = 10;
    // Legacy resolvers ask one question at a time; every reply repeats the questions, so queries
    // with more are not answered.
    static constexpr uint16_t kMaxLegacyQuestions = 8;

    // Fills `out` with random bytes, e.g. chip::Crypto::DRBG_get_bytes.
    using RandomBytesFunction = CHIP_ERROR (*)(std::span<uint8_t> out);

    struct InitParams {
        System::Layer* systemLayer = nullptr;
        Inet::EndPointManager* endPointManager = nullptr;
        // The one interface to serve; Null: the platform's default (a device with one network
        // interface).
        Inet::InterfaceId interface;
        RandomBytesFunction randomBytes = nullptr;
    };

    Advertiser() = default;
    Advertiser(const Advertiser&) = delete;
    Advertiser& operator=(const Advertiser&) = delete;
    ~Advertiser() { Shutdown(); }

    // Opens port 5353 on the interface and joins ff02::fb. CHIP_ERROR_INCORRECT_STATE if already
    // initialised, CHIP_ERROR_INVALID_ARGUMENT for missing parameters, CHIP_ERROR_NO_MEMORY when
    // no endpoint is left, or the endpoint's own error.
    CHIP_ERROR Init(const InitParams& params);
    // Says goodbye for everything advertised and releases the endpoint.
    void Shutdown();
    bool IsInitialized() const { return mEndPoint != nullptr; }

    // The addresses of the AAAA records (at most kMaxAddresses; more are ignored). Announced
    // again if services are advertised.
    CHIP_ERROR SetInterfaceAddresses(std::span<const Inet::IPAddress> addresses);

    // Starts (or updates) the commissionable node service and announces it. The instance name is
    // drawn once per Init and kept across updates. Errors: CHIP_ERROR_INCORRECT_STATE before
    // Init, CHIP_ERROR_INVALID_ARGUMENT for bad parameters (see BuildCommissionableService; a MAC
    // of 6 or 8 bytes is required).
    CHIP_ERROR Advertise(const CommissionAdvertisingParameters& params);
    // Starts (or re-announces) the operational service of one fabric, in its own slot (at most
    // kMaxOperationalServices). CHIP_ERROR_NO_MEMORY when every slot is taken.
    CHIP_ERROR Advertise(const OperationalAdvertisingParameters& params);
    // Withdraws every service with a goodbye and stops announcing.
    CHIP_ERROR RemoveServices();

    bool IsAdvertising() const;
    // The 16 upper-case hex digits of the commissionable instance ("" before Init).
    const char* GetCommissionableInstanceName() const { return mInstanceLabel.data(); }
    const DnsName& GetHostName() const { return mHostName; }

    // Handles one datagram received on port 5353; called by the endpoint, public so that a
    // transport sharing the port (or a fuzzer) can feed it.
    void HandleMessage(const Inet::IPPacketInfo& info, ByteSpan message);

private:
    // Slots of advertised services: the commissionable one, then one operational service per
    // fabric; query answering, announcements and goodbyes work on every active slot.
    struct ServiceSlot {
        bool active = false;
        AdvertisedService service;
    };
    static constexpr size_t kCommissionableSlot = 0;
    static constexpr size_t kServiceSlotCount = 1 + kMaxOperationalServices;

    enum class Ttl : uint8_t { kNormal, kGoodbye, kLegacyUnicast };

    class Responder;
    struct Selection;

    static void OnMessage(Inet::UDPEndPoint* endpoint, const Inet::IPPacketInfo& info,
                          ByteSpan message, void* context);
    static void OnAnnouncementTimer(System::Layer* layer, void* context);

    void StartAnnouncements();
    void SendAll(Ttl ttl);
    void Answer(const Inet::IPPacketInfo& info, ByteSpan query);
    void SelectForQuestion(const Question& question, Selection& answers) const;
    void SuppressKnownAnswers(MessageParser& parser, Selection& answers) const;

    System::Layer* mSystemLayer = nullptr;
    Inet::EndPointManager* mEndPointManager = nullptr;
    Inet::UDPEndPoint* mEndPoint = nullptr;
    Inet::InterfaceId mInterface;

    DnsName mHostName;
    std::array<Inet::IPAddress, kMaxAddresses> mAddresses{};
    size_t mAddressCount = 0;
    std::array<char, 17> mInstanceLabel{};
    std::array<ServiceSlot, kServiceSlotCount> mServices{};
    unsigned mAnnouncementsLeft = 0;
    std::array<uint8_t, kMaxPacketSize> mPacket{};
};

}  // namespace chip::Dnssd
