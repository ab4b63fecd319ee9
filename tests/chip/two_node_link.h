/*
 * Wires two nodes, 0 as controller and 1 as device, to one manual system layer so that
 * secure-channel tests can run both sides in one thread. Start must run before any traffic: it
 * seeds each node's randomness, initialises its session manager and then its exchange manager, and
 * routes every outgoing datagram through Send. Send copies the bytes into the shared queue and
 * schedules Deliver, which later hands each datagram to the other node. Stop shuts each node down
 * in the reverse of the Init order.
 */
#pragma once
// Two nodes (0: controller, 1: device) on a manual clock whose datagrams reach each other through
// the system layer's work queue, so nothing is delivered while a node is still sending. For the
// secure-channel servers' tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "chip/core/random_source.h"
#include "chip/messaging/exchange_manager.h"
#include "chip/system/manual_system_layer.h"

namespace chip::test {

inline Transport::PeerAddress AddressOf(int node) {
    Inet::IPAddress address;
    // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions
    // returning void.
    EXPECT_TRUE(Inet::IPAddress::FromString(node == 0 ? "fe80::c" : "fe80::d", address));
    return Transport::PeerAddress::UDP(address, 5540);
}

class TwoNodeLink {
public:
    struct Node {
        TwoNodeLink* link = nullptr;
        int index = 0;
        // Seed 0 is only a placeholder until Start replaces it.
        SeededRandomSource random{0};
        Transport::SessionManager sessions;
        Messaging::ExchangeManager exchanges;
    };

    System::ManualSystemLayer layer;
    Node nodes[2];

    // Node i draws its randomness from seed `seed_base + i`.
    void Start(uint64_t seed_base) {
        for (int i = 0; i < 2; ++i) {
            nodes[i].link = this;
            nodes[i].index = i;
            nodes[i].random = SeededRandomSource(seed_base + i);
            // A failed ASSERT returns from Start, leaving later nodes uninitialised.
            ASSERT_EQ(nodes[i].sessions.Init(layer, nullptr, nodes[i].random), CHIP_NO_ERROR);
            // The node itself is the hook context, which Send casts back to find its link and
            // index.
            nodes[i].sessions.SetSendHook(Send, &nodes[i]);
            ASSERT_EQ(nodes[i].exchanges.Init(nodes[i].sessions), CHIP_NO_ERROR);
        }
    }
    void Stop() {
        for (Node& node : nodes) {
            node.exchanges.Shutdown();
            node.sessions.Shutdown();
        }
    }

private:
    struct Datagram {
        int from;
        std::vector<uint8_t> bytes;
    };
    // The peer address is ignored: a datagram always goes to the other node. The bytes are copied
    // because the span is only borrowed for this call.
    static CHIP_ERROR Send(void* context, const Transport::PeerAddress&, ByteSpan data) {
        auto* node = static_cast<Node*>(context);
        node->link->queue_.push_back(
            Datagram{node->index, std::vector<uint8_t>(data.begin(), data.end())});
        // Each send schedules its own Deliver, but the first one to run drains the whole queue and
        // the rest find it empty.
        return node->link->layer.ScheduleWork(Deliver, node->link);
    }
    static void Deliver(System::Layer*, void* context) {
        auto* link = static_cast<TwoNodeLink*>(context);
        while (!link->queue_.empty()) {
            // Moved out before pop_front destroys it; replies that HandleDatagram queues meanwhile
            // are delivered by this same loop.
            const Datagram datagram = std::move(link->queue_.front());
            link->queue_.pop_front();
            (void)link->nodes[1 - datagram.from].sessions.HandleDatagram(
                AddressOf(datagram.from), ByteSpan(datagram.bytes.data(), datagram.bytes.size()));
        }
    }
    std::deque<Datagram> queue_;
};

}  // namespace chip::test
