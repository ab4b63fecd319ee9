// Device-side cost of the interaction model: a read of every Basic Information attribute
// (request parsed, values from the providers, report encoded), a wildcard read of the whole
// device, and an invoke of On/Off Toggle. `allocs` counts heap allocations per operation.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "chip/app/access/access_control.h"
#include "chip/app/clusters/root_clusters.h"
#include "chip/app/report_builder.h"
#include "chip/app/request_processors.h"
#include "chip/app/zap/plug_unit_endpoints.h"
#include "chip/core/tlv_writer.h"
#include "chip/device_layer/platform_manager.h"
#include "chip/host/host_platform_manager.h"
#include "chip/host/host_providers.h"

// Counts heap allocations of the whole process (glibc's allocator does the work).
namespace {
// Allocation count, read before and after each benchmark loop.
std::atomic<size_t> gAllocations{0};
}  // namespace

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* malloc(size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* pointer, size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}

namespace {

using namespace chip;
using namespace chip::app;

struct Device {
    DeviceLayer::HostDeviceInstanceInfoProvider info;
    // Held in an optional so it can be built after info.Init, since its constructor takes info and
    // the configuration manager.
    std::optional<BasicInformationAttrAccess> basicInformation;
    DescriptorAttrAccess descriptor;

    Device() {
        // Platform storage goes in a fixed directory under the system temp path, created if
        // missing, so successive runs use the same one.
        const auto directory = std::filesystem::temp_directory_path() / "k40_chip_im_bench";
        std::filesystem::create_directories(directory);
        DeviceLayer::HostPlatform::SetStorageDirectory(directory.c_str());
        const CHIP_ERROR err = DeviceLayer::PlatformMgr().InitChipStack();
        // The benchmarks cannot run without the stack, so a failure prints the formatted error and
        // aborts.
        if (err != CHIP_NO_ERROR) {
            std::fprintf(stderr, "platform: %s\n", err.Format());
            std::abort();
        }
        info.Init({});
        basicInformation.emplace(info, DeviceLayer::ConfigurationMgr());
        (void)Access::GetAccessControl().Init(nullptr, nullptr);
        if (emberAfEndpointConfigure(PlugUnitEndpoints(), nullptr, nullptr) != CHIP_NO_ERROR) {
            std::abort();
        }
        // The registered overrides point into this object, which lives for the whole process as
        // TheDevice's static.
        registerAttributeAccessOverride(&*basicInformation);
        registerAttributeAccessOverride(&descriptor);
    }
};

// Built on first use by any benchmark and shared by all later ones.
Device& TheDevice() {
    static Device device;
    return device;
}

// The subject used by every request: PASE-authenticated and marked as commissioning.
Access::SubjectDescriptor Commissioner() {
    Access::SubjectDescriptor subject;
    subject.authMode = Access::AuthMode::kPase;
    subject.isCommissioning = true;
    return subject;
}

// ReadRequest for one path (absent parts are wildcards).
std::vector<uint8_t> ReadRequestFor(std::optional<EndpointId> endpoint,
                                    std::optional<ClusterId> cluster) {
    // The request must fit in 128 bytes. Write errors are ignored, and the buffer is trimmed to
    // the bytes written.
    std::vector<uint8_t> buffer(128);
    TLV::TLVWriter w;
    w.Init(buffer.data(), buffer.size());
    TLV::TLVType outer, list, path;
    (void)w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer);
    (void)w.StartContainer(TLV::ContextTag(0), TLV::kTLVType_Array, list);
    (void)w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_List, path);
    // Leaving out tag 2 or tag 3 makes that part of the path a wildcard; with neither present, the
    // path matches everything.
    if (endpoint) {
        (void)w.Put(TLV::ContextTag(2), *endpoint);
    }
    if (cluster) {
        (void)w.Put(TLV::ContextTag(3), *cluster);
    }
    (void)w.EndContainer(path);
    (void)w.EndContainer(list);
    (void)w.PutBoolean(TLV::ContextTag(3), true);
    (void)w.EndContainer(outer);
    buffer.resize(w.GetLengthWritten());
    return buffer;
}

// Each iteration parses the request, then builds reports chunk by chunk until BuildReportChunk
// clears more. The cursor carries the position from one chunk to the next.
void RunRead(benchmark::State& state, const std::vector<uint8_t>& request) {
    TheDevice();
    const Access::SubjectDescriptor subject = Commissioner();
    uint8_t buffer[kMaxResponseSize];
    size_t bytes = 0, reports = 0, chunks = 0;
    const size_t allocationsBefore = gAllocations;
    for (auto _ : state) {
        ReadParams read;
        if (ParseReadRequest(request, read) != CHIP_NO_ERROR) {
            state.SkipWithError("bad request");
            break;
        }
        ReportChunkParams params;
        params.subject = &subject;
        params.read = &read;
        ReportCursor cursor;
        bool more = true;
        while (more) {
            size_t length = 0, count = 0;
            if (BuildReportChunk(params, cursor, buffer, length, more, count) != CHIP_NO_ERROR) {
                state.SkipWithError("report failed");
                return;
            }
            bytes += length;
            reports += count;
            chunks++;
            benchmark::DoNotOptimize(buffer);
        }
    }
    // Every counter is a total divided by iterations, giving reports, chunks and bytes per read.
    const double n = static_cast<double>(state.iterations());
    state.counters["reports"] = reports / n;
    state.counters["chunks"] = chunks / n;
    state.counters["bytes"] = bytes / n;
    state.counters["allocs"] = (gAllocations - allocationsBefore) / n;
}

void BM_ReadAllBasicInformation(benchmark::State& state) {
    // Endpoint 0 and cluster 0x0028 with no attribute, which selects every attribute of that
    // cluster.
    RunRead(state, ReadRequestFor(0, 0x0028));
}
BENCHMARK(BM_ReadAllBasicInformation);

void BM_WildcardReadWholeDevice(benchmark::State& state) {
    // No endpoint or cluster given, which selects every attribute of every endpoint.
    RunRead(state, ReadRequestFor(std::nullopt, std::nullopt));
}
BENCHMARK(BM_WildcardReadWholeDevice);

void BM_InvokeToggle(benchmark::State& state) {
    TheDevice();
    const Access::SubjectDescriptor subject = Commissioner();
    // The same encoded request is processed every iteration, and each must return Success.
    const uint8_t request[] = {0x15, 0x28, 0x00, 0x28, 0x01, 0x36, 0x02, 0x15, 0x37,
                               0x00, 0x24, 0x00, 0x01, 0x24, 0x01, 0x06, 0x24, 0x02,
                               0x02, 0x18, 0x35, 0x01, 0x18, 0x18, 0x18, 0x18};
    uint8_t response[kMaxResponseSize];
    const size_t allocationsBefore = gAllocations;
    for (auto _ : state) {
        const RequestOutcome outcome =
            ProcessInvokeRequest(subject, false, nullptr, request, response);
        if (outcome.status != Protocols::InteractionModel::Status::Success) {
            state.SkipWithError("invoke refused");
            break;
        }
        benchmark::DoNotOptimize(response);
    }
    state.counters["allocs"] =
        (gAllocations - allocationsBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_InvokeToggle);

}  // namespace
BENCHMARK_MAIN();
