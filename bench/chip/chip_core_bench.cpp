// Message-layer and TLV throughput, and heap use of a typical exchange.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "chip/core/tlv_reader.h"
#include "chip/core/tlv_writer.h"
#include "chip/messaging/exchange_manager.h"
#include "chip/system/manual_system_layer.h"
#include "chip/transport/session_manager.h"

// Counts heap allocations of the whole process (glibc's allocator does the work).
namespace {
// Count of every malloc, calloc and realloc call since the process started. Frees are not counted,
// so the value only grows, and benchmarks read it before and after a loop to take a difference.
std::atomic<uint64_t> g_allocations{0};
}
// These are glibc's own allocator entry points. The replacements below forward to them, because
// calling malloc from inside malloc would recurse back into the counter.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
// Defining malloc in the program replaces the process-wide symbol, so allocations from the stack
// under test and from the benchmark library are counted alike. Relaxed ordering is enough because
// only the total is read.
extern "C" void* malloc(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* pointer, size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}

namespace {

using namespace chip;
using namespace chip::Transport;
using namespace chip::Messaging;
using namespace chip::TLV;

// Builds matching parameters for the two ends of one session. The initiator has local id 1 and
// peer id 2 and the responder the reverse, so each side's peer id names the other's local session.
// Both roles get the same key bytes, i2r[i] = i and r2i[i] = i * 7 (i = 15 gives 105, so nothing
// wraps), which lets one side decrypt what the other encrypts.
SecureSessionParams SessionParams(SecureSessionParams::Role role) {
    SecureSessionParams params;
    params.role = role;
    const bool initiator = role == SecureSessionParams::Role::kInitiator;
    params.localSessionId = initiator ? 1 : 2;
    params.peerSessionId = initiator ? 2 : 1;
    for (uint8_t i = 0; i < kAes128KeyLength; ++i) {
        params.i2rKey[i] = i;
        params.r2iKey[i] = static_cast<uint8_t>(i * 7);
    }
    return params;
}

// Delegate for the receiver that only totals payload lengths, so delivery adds nothing beyond the
// stack's own receive path.
struct NullDelegate : SessionMessageDelegate {
    size_t bytes = 0;
    void OnMessageReceived(const PacketHeader&, const PayloadHeader&, Session&, DuplicateMessage,
                           ByteSpan payload) override {
        bytes += payload.size();
    }
};

// Send hook that drops the datagram; the benchmark feeds PrepareMessage's output straight to the
// receiver instead.
CHIP_ERROR Discard(void*, const PeerAddress&, ByteSpan) {
    return CHIP_NO_ERROR;
}

// One 1 KiB application payload: encrypt on the sender (PrepareMessage), then the receiver's
// whole path (header, lookup, decrypt, duplicate check, protocol header).
void BM_SecureMessage1KiB(benchmark::State& state) {
    System::ManualSystemLayer layer;
    SeededRandomSource random(1);
    SessionManager sender, receiver;
    NullDelegate delegate;
    sender.Init(layer, nullptr, random);
    receiver.Init(layer, nullptr, random);
    sender.SetSendHook(Discard, nullptr);
    receiver.SetMessageDelegate(&delegate);
    SecureSession *out_session = nullptr, *in_session = nullptr;
    // Both sessions are installed before the loop, so the timed path covers only encryption and
    // reception, never session setup.
    sender.InstallSecureSession(SessionParams(SecureSessionParams::Role::kInitiator), out_session);
    receiver.InstallSecureSession(SessionParams(SecureSessionParams::Role::kResponder), in_session);
    // The same 1024 bytes of 0xA5 are sent each iteration, and each PrepareMessage overwrites the
    // one reused message buffer.
    std::vector<uint8_t> payload(1024, 0xA5);
    EncodedMessage message;
    PayloadHeader header;
    header.protocolId = Protocols::InteractionModel::Id;
    // The baseline is taken after setup, so allocs_per_msg covers only the loop, where each
    // iteration is one send plus one receive.
    const uint64_t allocations_before = g_allocations.load();
    for (auto _ : state) {
        if (sender.PrepareMessage(*out_session, header, ByteSpan(payload.data(), payload.size()),
                                  message) != CHIP_NO_ERROR ||
            receiver.HandleDatagram(PeerAddress(), message.Span()) != CHIP_NO_ERROR) {
            // The loop stops at the first failing send or receive rather than going on to time
            // error paths.
            state.SkipWithError("message failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
    // Dividing by at least 1 keeps the counter finite when the loop stops before completing any
    // iteration.
    state.counters["allocs_per_msg"] = benchmark::Counter(
        static_cast<double>(g_allocations.load() - allocations_before) /
        static_cast<double>(std::max<int64_t>(1, static_cast<int64_t>(state.iterations()))));
}
BENCHMARK(BM_SecureMessage1KiB);

// A ReportData with four AttributeReportIBs (on/off, level, a label, a small list), each
// {1: AttributeDataIB {0: data version, 1: path [2: endpoint, 3: cluster, 4: attribute], 2: data}}.
CHIP_ERROR EncodeReport(TLVWriter& writer) {
    // Each TLVType holds the outer container type that its EndContainer restores, so containers
    // must be closed in the reverse order of opening.
    TLVType message, reports, report, data, path, list;
    ReturnErrorOnFailure(writer.StartContainer(AnonymousTag(), kTLVType_Structure, message));
    ReturnErrorOnFailure(writer.StartContainer(ContextTag(1), kTLVType_Array, reports));
    for (uint32_t i = 0; i < 4; ++i) {
        ReturnErrorOnFailure(writer.StartContainer(AnonymousTag(), kTLVType_Structure, report));
        ReturnErrorOnFailure(writer.StartContainer(ContextTag(1), kTLVType_Structure, data));
        // The data version differs per report as 0x12345678 + i, so the fourth report carries
        // 0x1234567B.
        ReturnErrorOnFailure(writer.Put(ContextTag(0), uint32_t{0x12345678 + i}));
        // The path is a List holding tags 2, 3 and 4: endpoint 1, cluster 0x0006 for the first
        // report and 0x0008 for the rest, and attribute id i.
        ReturnErrorOnFailure(writer.StartContainer(ContextTag(1), kTLVType_List, path));
        ReturnErrorOnFailure(writer.Put(ContextTag(2), uint16_t{1}));
        ReturnErrorOnFailure(writer.Put(ContextTag(3), uint32_t{i == 0 ? 0x0006u : 0x0008u}));
        ReturnErrorOnFailure(writer.Put(ContextTag(4), i));
        ReturnErrorOnFailure(writer.EndContainer(path));
        // The index picks the type of the data under tag 2: a boolean for 0, uint8 254 for 1, a
        // 17-character string for 2, and for 3 an array of six uint16 values 0 through 5.
        switch (i) {
            case 0:
                ReturnErrorOnFailure(writer.PutBoolean(ContextTag(2), true));
                break;
            case 1:
                ReturnErrorOnFailure(writer.Put(ContextTag(2), uint8_t{254}));
                break;
            case 2:
                ReturnErrorOnFailure(writer.PutString(ContextTag(2), "Desk status light"));
                break;
            default:
                ReturnErrorOnFailure(writer.StartContainer(ContextTag(2), kTLVType_Array, list));
                for (uint16_t v = 0; v < 6; ++v) {
                    ReturnErrorOnFailure(writer.Put(AnonymousTag(), v));
                }
                ReturnErrorOnFailure(writer.EndContainer(list));
                break;
        }
        ReturnErrorOnFailure(writer.EndContainer(data));
        ReturnErrorOnFailure(writer.EndContainer(report));
    }
    ReturnErrorOnFailure(writer.EndContainer(reports));
    ReturnErrorOnFailure(writer.PutBoolean(ContextTag(4), true));     // suppress response
    ReturnErrorOnFailure(writer.Put(ContextTag(0xFF), uint8_t{11}));  // IM revision
    ReturnErrorOnFailure(writer.EndContainer(message));
    // Finalize must come after the last EndContainer. Its error becomes the function's result, and
    // GetLengthWritten is read only afterwards.
    return writer.Finalize();
}

// Decodes like an interaction-model client: every value read with its getter.
CHIP_ERROR DecodeReport(TLVReader& reader, uint64_t& sum) {
    // Each call walks one container level, reading elements until the reader reports END_OF_TLV,
    // which marks the end of a container or of the buffer.
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        switch (reader.GetType()) {
            case kTLVType_Structure:
            case kTLVType_Array:
            case kTLVType_List: {
                TLVType outer;
                // The recursive call stops at the end of the inner container. ExitContainer then
                // moves the reader to the element after that container at this level.
                ReturnErrorOnFailure(reader.EnterContainer(outer));
                ReturnErrorOnFailure(DecodeReport(reader, sum));
                ReturnErrorOnFailure(reader.ExitContainer(outer));
                break;
            }
            case kTLVType_UnsignedInteger: {
                uint64_t value = 0;
                ReturnErrorOnFailure(reader.Get(value));
                // Unsigned integers are widened to 64 bits and summed. Booleans add 0 or 1 and
                // strings add their length, so "Desk status light" adds 17.
                sum += value;
                break;
            }
            case kTLVType_Boolean: {
                bool value = false;
                ReturnErrorOnFailure(reader.Get(value));
                sum += value;
                break;
            }
            case kTLVType_UTF8String: {
                CharSpan text;
                ReturnErrorOnFailure(reader.Get(text));
                sum += text.size();
                break;
            }
            default:
                // Any other element type, such as a signed integer or a byte string, stops
                // decoding with this error. EncodeReport writes none of these.
                return CHIP_ERROR_UNEXPECTED_TLV_ELEMENT;
        }
    }
    // END_OF_TLV is the normal way out of the loop and becomes success; any other error from Next
    // is passed up.
    return err == CHIP_ERROR_END_OF_TLV ? CHIP_NO_ERROR : err;
}

void BM_TlvReportDataEncodeDecode(benchmark::State& state) {
    uint8_t buffer[512];
    uint64_t sum = 0;
    size_t length = 0;
    for (auto _ : state) {
        TLVWriter writer;
        // The writer is re-initialized each iteration, so encoding starts again at offset 0 of the
        // same 512-byte buffer.
        writer.Init(buffer, sizeof(buffer));
        TLVReader reader;
        if (EncodeReport(writer) != CHIP_NO_ERROR) {
            state.SkipWithError("encode failed");
            break;
        }
        length = writer.GetLengthWritten();
        // The reader is limited to the bytes actually written, not the whole buffer.
        reader.Init(buffer, length);
        if (DecodeReport(reader, sum) != CHIP_NO_ERROR) {
            state.SkipWithError("decode failed");
            break;
        }
    }
    // sum accumulates across all iterations and is kept alive, so the decode cannot be dropped as
    // dead code.
    benchmark::DoNotOptimize(sum);
    // This is the last iteration's encoded size; every iteration writes the same bytes.
    state.counters["report_bytes"] = static_cast<double>(length);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TlvReportDataEncodeDecode);

// A whole reliable request/response exchange between two nodes over a secure session on an
// in-memory link: request, response with piggy-backed ack, standalone ack.
struct Node {
    SeededRandomSource random{3};
    SessionManager sessions;
    ExchangeManager exchanges;
    SecureSession* session = nullptr;
};

// Holds both nodes and the link between them, and serves as node 1's unsolicited handler and as
// the exchange delegate on both nodes.
struct Pair : UnsolicitedMessageHandler, ExchangeDelegate {
    System::ManualSystemLayer layer;
    Node nodes[2];
    // A fixed ring of datagrams, so that the link itself allocates nothing.
    struct Datagram {
        int to = 0;
        size_t length = 0;
        uint8_t bytes[kMaxMessageSize];
    };
    // The eight slots are indexed by head and tail counters that only grow and are taken modulo 8;
    // tail - head is the number of datagrams queued.
    Datagram ring[8];
    size_t head = 0, tail = 0;
    size_t responses = 0;

    CHIP_ERROR Enqueue(int to, ByteSpan d) {
        // A ninth undelivered datagram is refused with NO_MEMORY instead of overwriting an unread
        // slot.
        VerifyOrReturnError(tail - head < std::size(ring), CHIP_ERROR_NO_MEMORY);
        Datagram& slot = ring[tail++ % std::size(ring)];
        slot.to = to;
        slot.length = d.size();
        // Copying into the slot lets delivery happen later, in Pump, apart from the sender's
        // buffer.
        std::memcpy(slot.bytes, d.data(), d.size());
        return CHIP_NO_ERROR;
    }
    // Everything node 0 sends is queued for node 1; Send1 does the reverse.
    static CHIP_ERROR Send0(void* c, const PeerAddress&, ByteSpan d) {
        return static_cast<Pair*>(c)->Enqueue(1, d);
    }
    static CHIP_ERROR Send1(void* c, const PeerAddress&, ByteSpan d) {
        return static_cast<Pair*>(c)->Enqueue(0, d);
    }
    // Each node's session manager is initialized before the exchange manager built over it. The
    // handler is registered only on node 1, so only node 1 accepts new interaction-model
    // exchanges.
    void Setup() {
        for (Node& n : nodes) {
            n.sessions.Init(layer, nullptr, n.random);
            n.exchanges.Init(n.sessions);
        }
        nodes[0].sessions.SetSendHook(Send0, this);
        nodes[1].sessions.SetSendHook(Send1, this);
        nodes[0].sessions.InstallSecureSession(SessionParams(SecureSessionParams::Role::kInitiator),
                                               nodes[0].session);
        nodes[1].sessions.InstallSecureSession(SessionParams(SecureSessionParams::Role::kResponder),
                                               nodes[1].session);
        nodes[1].exchanges.RegisterUnsolicitedMessageHandlerForProtocol(
            Protocols::InteractionModel::Id, this);
    }
    // Delivers until the ring is empty. Datagrams queued while handling one, the response and then
    // the standalone ack, are picked up by the same loop, so one call carries an exchange to the
    // end. Receive errors are ignored.
    void Pump() {
        while (head != tail) {
            Datagram& d = ring[head++ % std::size(ring)];
            (void)nodes[d.to].sessions.HandleDatagram(PeerAddress(), ByteSpan(d.bytes, d.length));
        }
    }
    // Every unsolicited message on node 1 is handed to this object as the delegate of the new
    // exchange.
    CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader&, ExchangeDelegate*& out) override {
        out = this;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR OnMessageReceived(ExchangeContext* exchange, const PayloadHeader& header,
                                 ByteSpan payload) override {
        // On node 1, the responder, the request payload is echoed back as message type 2 on the
        // same exchange; on node 0 the reply is only counted.
        if (!exchange->IsInitiator()) {
            return exchange->SendMessage(header.protocolId, 2, payload);
        }
        ++responses;
        return CHIP_NO_ERROR;
    }
    void OnResponseTimeout(ExchangeContext*) override {}
};

void BM_ReliableExchange(benchmark::State& state) {
    // Google Benchmark may call this function more than once. The static pair and the ready flag
    // make Setup run only on the first call, and the pair's state carries over between calls.
    static Pair pair;  // large fixed tables: keep them off the stack
    static bool ready = false;
    if (!ready) {
        pair.Setup();
        ready = true;
    }
    const uint8_t request[64] = {};
    const uint64_t allocations_before = g_allocations.load();
    // responses persists across calls, so completion is counted from this call's starting value.
    const size_t responses_before = pair.responses;
    for (auto _ : state) {
        // Each iteration opens a fresh exchange from node 0 over its installed session, with the
        // pair as delegate. kExpectResponse makes the request wait for node 1's reply.
        ExchangeContext* exchange =
            pair.nodes[0].exchanges.NewContext(*pair.nodes[0].session, &pair);
        if (exchange == nullptr ||
            exchange->SendMessage(Protocols::InteractionModel::Id, 1, ByteSpan(request),
                                  SendFlags::kExpectResponse) != CHIP_NO_ERROR) {
            state.SkipWithError("send failed");
            break;
        }
        pair.Pump();
    }
    const auto iterations = static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.counters["allocs_per_exchange"] =
        static_cast<double>(g_allocations.load() - allocations_before) / iterations;
    // Responses per iteration; 1.0 means every exchange got its reply.
    state.counters["completed"] =
        static_cast<double>(pair.responses - responses_before) / iterations;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReliableExchange);

}  // namespace
BENCHMARK_MAIN();
