// Building ReportData messages: path expansion (wildcards), data version filters, access checks
// per concrete path and chunking into messages of a bounded size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "chip/app/access/access_control.h"
#include "chip/app/attribute_access_interface.h"
#include "chip/app/concrete_paths.h"
#include "chip/app/status_code.h"
#include "chip/core/tlv_reader.h"
#include "chip/core/tlv_writer.h"

namespace chip::app {

// The attribute part of a Read or Subscribe request.
struct ReadParams {
    static constexpr size_t kMaxPaths = 16;
    static constexpr size_t kMaxDataVersionFilters = 16;

    std::array<AttributePathParams, kMaxPaths> paths{};
    size_t pathCount = 0;
    std::array<DataVersionFilter, kMaxDataVersionFilters> filters{};
    size_t filterCount = 0;
    bool fabricFiltered = true;
    // Event paths are accepted; this device has no events to report.
    size_t eventPathCount = 0;
};

// Where the next chunk resumes: the request path and the position in its expansion.
struct ReportCursor {
    size_t pathIndex = 0;
    uint16_t endpointIndex = 0;
    uint16_t clusterIndex = 0;
    uint16_t attributeIndex = 0;
    // A list being sent item by item across chunks.
    AttributeValueEncoder::ListState listState;
};

// Walks the concrete attribute paths a request path stands for, in endpoint, cluster, attribute
// order (the attributes of the tables, then the global list attributes). A concrete request path
// yields itself once, existing or not.
class AttributePathExpander {
public:
    AttributePathExpander(const AttributePathParams& params, ReportCursor& cursor)
        : params_(params), cursor_(cursor) {}
    // The next path; false when the expansion is exhausted.
    bool Next(ConcreteAttributePath& out);

private:
    const AttributePathParams& params_;
    ReportCursor& cursor_;
};

// Which concrete paths a report carries, besides matching the request paths (subscription
// reports send only what changed).
class ReportFilter {
public:
    virtual ~ReportFilter() = default;
    virtual bool Includes(const ConcreteAttributePath& path) const = 0;
};

// The global attributes every cluster instance reports besides those of its table.
constexpr AttributeId kGlobalListAttributes[] = {Globals::Attributes::kGeneratedCommandList,
                                                 Globals::Attributes::kAcceptedCommandList,
                                                 Globals::Attributes::kAttributeList};

// Whether the attribute exists: UnsupportedEndpoint / UnsupportedCluster /
// UnsupportedAttribute, or Success.
Protocols::InteractionModel::Status CheckAttributeExists(const ConcreteAttributePath& path);
Access::Privilege RequiredReadPrivilege(const ConcreteAttributePath& path);
Access::Privilege RequiredWritePrivilege(const ConcreteAttributePath& path);

// Encodes one attribute as AttributeReportIB(s) (data, or a status for a concrete path that
// cannot be read), growing the writer to at most `limit` bytes. CHIP_ERROR_BUFFER_TOO_SMALL when
// it did not fit (with `listState` advanced if some list items went out); `skipped` is set for a
// wildcard path the subject may not see.
CHIP_ERROR EncodeAttributeReport(const Access::SubjectDescriptor& subject,
                                 const ConcreteAttributePath& path, bool concreteRequest,
                                 bool fabricFiltered, TLV::TLVWriter& writer, size_t limit,
                                 AttributeValueEncoder::ListState& listState, bool& skipped);
// Writes an AttributeStatusIB report.
CHIP_ERROR EncodeAttributeStatus(TLV::TLVWriter& writer, const ConcreteAttributePath& path,
                                 Protocols::InteractionModel::Status status);

constexpr uint8_t kInteractionModelRevision = 11;
constexpr TLV::Tag kInteractionModelRevisionTag = TLV::ContextTag(0xFF);

struct ReportChunkParams {
    const Access::SubjectDescriptor* subject = nullptr;
    const ReadParams* read = nullptr;
    std::optional<uint32_t> subscriptionId;
    const ReportFilter* filter = nullptr;  // null: every path
    // Omitted from the last chunk of a read (the reader answers nothing), set on empty
    // subscription reports (keep-alives).
    bool suppressResponseWhenDone = true;
    size_t maxSize = 1024;
};

// Writes the next ReportData chunk into `buffer` starting at `cursor` and advances it.
// `moreChunks` tells whether another chunk follows; `reportCount` counts the reports in this
// chunk. CHIP_ERROR_BUFFER_TOO_SMALL if a single attribute does not fit an empty chunk.
CHIP_ERROR BuildReportChunk(const ReportChunkParams& params, ReportCursor& cursor,
                            MutableByteSpan buffer, size_t& length, bool& moreChunks,
                            size_t& reportCount);

// Parses the paths and filters shared by Read and Subscribe requests (the reader is on the
// AttributeRequests array / DataVersionFilters array).
CHIP_ERROR ParseAttributePaths(TLV::TLVReader& reader, ReadParams& out);
CHIP_ERROR ParseDataVersionFilters(TLV::TLVReader& reader, ReadParams& out);
CHIP_ERROR ParseEventPaths(TLV::TLVReader& reader, ReadParams& out);
// A whole ReadRequestMessage.
CHIP_ERROR ParseReadRequest(ByteSpan payload, ReadParams& out);

}  // namespace chip::app
