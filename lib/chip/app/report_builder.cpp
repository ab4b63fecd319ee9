/*
 * Turns a ReadRequest into ReportData chunks. ParseReadRequest fills ReadParams with attribute
 * paths, a count of event paths, data version filters and the fabric-filtered flag.
 * BuildReportChunk walks those paths through AttributePathExpander, which turns each possibly
 * wildcard path into concrete ones, and EncodeAttributeReport checks existence and read privilege,
 * reads the value from an attribute access override or from attribute storage, and writes an
 * AttributeReportIB. A ReportCursor shared by BuildReportChunk and the expander records the path,
 * endpoint, cluster, attribute and list item reached, so a report too large for one message
 * resumes in the next call. The read and write privilege rules for attributes live here too.
 */
#include "chip/app/report_builder.h"

#include <algorithm>

#include "chip/app/clusters/ids.h"
#include "chip/app/util/attribute_storage.h"

namespace chip::app {
namespace {

using Status = Protocols::InteractionModel::Status;

// True for ids in kGlobalListAttributes; those attributes are built from the cluster's tables
// rather than read from storage.
bool IsGlobalListAttribute(AttributeId attribute) {
    return std::find(std::begin(kGlobalListAttributes), std::end(kGlobalListAttributes),
                     attribute) != std::end(kGlobalListAttributes);
}

// Returns null for an unknown endpoint or an index past the endpoint's cluster count; the expander
// relies on that null to end its cluster loop.
const EmberAfCluster* ClusterAt(EndpointId endpoint, uint16_t index) {
    const EmberAfEndpointDefinition* definition = emberAfFindEndpoint(endpoint);
    if (definition == nullptr || index >= definition->endpointType->clusterCount) {
        return nullptr;
    }
    return &definition->endpointType->cluster[index];
}

// Attribute `index` of a cluster instance: the table's, then the global lists.
bool AttributeAt(const EmberAfCluster& cluster, uint16_t index, AttributeId& out) {
    // Indexes past the table continue into the global list attributes: with attributeCount 3,
    // index 3 gives kGlobalListAttributes[0] and index 4 gives kGlobalListAttributes[1]. False
    // past the last global ends the expander's attribute loop.
    if (index < cluster.attributeCount) {
        out = cluster.attributes[index].attributeId;
        return true;
    }
    const size_t global = index - cluster.attributeCount;
    if (global < std::size(kGlobalListAttributes)) {
        out = kGlobalListAttributes[global];
        return true;
    }
    return false;
}

// Encodes ids up to the kInvalidCommandId terminator; a null list encodes as an empty list.
CHIP_ERROR EncodeCommandList(AttributeValueEncoder& encoder, const CommandId* commands) {
    return encoder.EncodeList([commands](const auto& helper) -> CHIP_ERROR {
        for (const CommandId* id = commands; id != nullptr && *id != kInvalidCommandId; id++) {
            ReturnErrorOnFailure(helper.Encode(*id));
        }
        return CHIP_NO_ERROR;
    });
}

// The two command lists come from the cluster's tables; any other global list attribute is
// answered with the ids of the cluster's own attributes followed by every global list id, the same
// ids AttributeAt enumerates.
CHIP_ERROR EncodeGlobalList(const EmberAfCluster& cluster, AttributeId attribute,
                            AttributeValueEncoder& encoder) {
    switch (attribute) {
        case Globals::Attributes::kGeneratedCommandList:
            return EncodeCommandList(encoder, cluster.generatedCommandList);
        case Globals::Attributes::kAcceptedCommandList:
            return EncodeCommandList(encoder, cluster.acceptedCommandList);
        default:
            return encoder.EncodeList([&cluster](const auto& helper) -> CHIP_ERROR {
                for (const EmberAfAttributeMetadata& metadata : cluster.Attributes()) {
                    ReturnErrorOnFailure(helper.Encode(metadata.attributeId));
                }
                for (AttributeId global : kGlobalListAttributes) {
                    ReturnErrorOnFailure(helper.Encode(global));
                }
                return CHIP_NO_ERROR;
            });
    }
}

// Assembles size bytes least significant first: bytes {0x34, 0x12} with size 2 give 0x1234. size
// must be at most 8 for the result to fit.
uint64_t LittleEndian(const uint8_t* data, size_t size) {
    uint64_t value = 0;
    for (size_t i = size; i > 0; i--) {
        value = value << 8 | data[i - 1];
    }
    return value;
}

// Reads raw bytes through emberAfReadAttribute and decodes them by type; a failed read returns its
// status as an error. Only strings, booleans and unsigned integer-like types are decoded; any
// other type is refused with UnsupportedRead.
CHIP_ERROR EncodeFromStorage(const EmberAfAttributeMetadata& metadata,
                             const ConcreteAttributePath& path, AttributeValueEncoder& encoder) {
    uint8_t buffer[kAttributeStorageBytes];
    const Status status = emberAfReadAttribute(path.mEndpointId, path.mClusterId, path.mAttributeId,
                                               buffer, sizeof(buffer));
    VerifyOrReturnError(status == Status::Success, StatusToError(status));
    const size_t size = metadata.size;
    switch (metadata.attributeType) {
        case ZCL_CHAR_STRING_ATTRIBUTE_TYPE:
        case ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE: {
            // Short strings have a one-byte length prefix, long strings two. An all-ones prefix
            // means null; otherwise the text follows the prefix, e.g. prefix 1 with length 3 needs
            // metadata.size of at least 4, else CHIP_ERROR_INTERNAL.
            const size_t prefix = metadata.attributeType == ZCL_CHAR_STRING_ATTRIBUTE_TYPE ? 1 : 2;
            const size_t length = LittleEndian(buffer, prefix);
            if (length == (prefix == 1 ? 0xFFu : 0xFFFFu)) {
                return encoder.EncodeNull();
            }
            VerifyOrReturnError(prefix + length <= size, CHIP_ERROR_INTERNAL);
            return encoder.Encode(CharSpan(reinterpret_cast<const char*>(buffer + prefix), length));
        }
        case ZCL_BOOLEAN_ATTRIBUTE_TYPE:
            // A nullable boolean stores 0xFF for null; any other non-zero byte reads as true.
            if (metadata.IsNullable() && buffer[0] == 0xFF) {
                return encoder.EncodeNull();
            }
            return encoder.Encode(buffer[0] != 0);
        case ZCL_BITMAP8_ATTRIBUTE_TYPE:
        case ZCL_BITMAP16_ATTRIBUTE_TYPE:
        case ZCL_BITMAP32_ATTRIBUTE_TYPE:
        case ZCL_INT8U_ATTRIBUTE_TYPE:
        case ZCL_INT16U_ATTRIBUTE_TYPE:
        case ZCL_INT32U_ATTRIBUTE_TYPE:
        case ZCL_INT64U_ATTRIBUTE_TYPE:
        case ZCL_ENUM8_ATTRIBUTE_TYPE:
        case ZCL_ENUM16_ATTRIBUTE_TYPE:
        case ZCL_VENDOR_ID_ATTRIBUTE_TYPE:
        case ZCL_FABRIC_IDX_ATTRIBUTE_TYPE: {
            // The stored width comes from the metadata, not the type, and must be 1 to 8 bytes.
            VerifyOrReturnError(size >= 1 && size <= 8, CHIP_ERROR_INTERNAL);
            const uint64_t value = LittleEndian(buffer, size);
            // Null is the all-ones value of the stored width, e.g. size 2 gives (1 << 16) - 1 =
            // 0xFFFF; width 8 is handled apart because shifting a 64-bit value by 64 is undefined.
            // Only nullable attributes read it as null.
            const uint64_t nullValue = size == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * size)) - 1;
            if (metadata.IsNullable() && value == nullValue) {
                return encoder.EncodeNull();
            }
            return encoder.Encode(value);
        }
        default:
            return CHIP_IM_GLOBAL_STATUS(static_cast<uint8_t>(Status::UnsupportedRead));
    }
}

// Called only after CheckAttributeExists succeeded, so the cluster is found and, for a non-global
// attribute, so is its metadata. An override that returns an error ends the read; one that returns
// success without trying to encode falls through to the global lists and storage.
CHIP_ERROR ReadAttribute(const ConcreteAttributePath& path, AttributeValueEncoder& encoder) {
    if (AttributeAccessInterface* override =
            GetAttributeAccessOverride(path.mEndpointId, path.mClusterId)) {
        ReturnErrorOnFailure(override->Read(path, encoder));
        if (encoder.TriedEncode()) {
            return CHIP_NO_ERROR;
        }
    }
    const EmberAfCluster* cluster = emberAfFindServerCluster(path.mEndpointId, path.mClusterId);
    if (IsGlobalListAttribute(path.mAttributeId)) {
        return EncodeGlobalList(*cluster, path.mAttributeId, encoder);
    }
    const EmberAfAttributeMetadata* metadata =
        emberAfLocateAttributeMetadata(path.mEndpointId, path.mClusterId, path.mAttributeId);
    if (metadata->IsExternal()) {
        // External attributes come from cluster code; none answered.
        return StatusToError(Status::UnsupportedRead);
    }
    return EncodeFromStorage(*metadata, path, encoder);
}

// Writes an AttributePathIB with endpoint, cluster and attribute at tags 2, 3 and 4, the tags
// ParseAttributePath reads.
CHIP_ERROR EncodePath(TLV::TLVWriter& writer, TLV::Tag tag, const ConcreteAttributePath& path) {
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_List, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(2), path.mEndpointId));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(3), path.mClusterId));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(4), path.mAttributeId));
    return writer.EndContainer(outer);
}

// Only the first filter naming the path's endpoint and cluster is consulted; the path is skipped
// when the cluster's current data version equals the filter's. A cluster without version storage
// is never filtered.
bool FilteredByDataVersion(const ReadParams& read, const ConcreteAttributePath& path) {
    for (size_t i = 0; i < read.filterCount; i++) {
        const DataVersionFilter& filter = read.filters[i];
        if (filter.mEndpointId == path.mEndpointId && filter.mClusterId == path.mClusterId) {
            const DataVersion* version = emberAfDataVersionStorage(path);
            return version != nullptr && *version == filter.mDataVersion;
        }
    }
    return false;
}

CHIP_ERROR ExpectEnd(CHIP_ERROR err) {
    return err == CHIP_ERROR_END_OF_TLV ? CHIP_NO_ERROR : err;
}

// out is reset so absent elements stay wildcards. Tags 0 and 1 are type-checked and dropped,
// unknown context tags are ignored, and a non-context tag fails the parse.
CHIP_ERROR ParseAttributePath(TLV::TLVReader& reader, AttributePathParams& out) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_List, CHIP_ERROR_WRONG_TLV_TYPE);
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    out = {};
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        VerifyOrReturnError(reader.GetTag().IsContext(), CHIP_ERROR_INVALID_TLV_TAG);
        switch (reader.GetTag().Number()) {
            case 0: {
                bool compression;
                ReturnErrorOnFailure(reader.Get(compression));
                break;
            }
            case 1: {
                NodeId node;
                ReturnErrorOnFailure(reader.Get(node));
                break;
            }
            case 2:
                ReturnErrorOnFailure(reader.Get(out.mEndpointId.emplace()));
                break;
            case 3:
                ReturnErrorOnFailure(reader.Get(out.mClusterId.emplace()));
                break;
            case 4:
                ReturnErrorOnFailure(reader.Get(out.mAttributeId.emplace()));
                break;
            case 5:
                return CHIP_ERROR_INVALID_PATH_LIST;  // reading one list item is not supported
            default:
                break;
        }
    }
    ReturnErrorOnFailure(ExpectEnd(err));
    ReturnErrorOnFailure(reader.ExitContainer(outer));
    // A wildcard cluster goes only with a global attribute.
    if (!out.mClusterId && out.mAttributeId && *out.mAttributeId < 0xF000) {
        return CHIP_ERROR_INVALID_PATH_LIST;
    }
    return CHIP_NO_ERROR;
}

}  // namespace

// Checks endpoint, then server cluster, then attribute, returning the status of the first level
// that fails; global list attributes exist on every server cluster.
Status CheckAttributeExists(const ConcreteAttributePath& path) {
    if (emberAfFindEndpoint(path.mEndpointId) == nullptr) {
        return Status::UnsupportedEndpoint;
    }
    if (emberAfFindServerCluster(path.mEndpointId, path.mClusterId) == nullptr) {
        return Status::UnsupportedCluster;
    }
    if (IsGlobalListAttribute(path.mAttributeId) ||
        emberAfLocateAttributeMetadata(path.mEndpointId, path.mClusterId, path.mAttributeId)) {
        return Status::Success;
    }
    return Status::UnsupportedAttribute;
}

// Only the Acl attribute of the Access Control cluster needs Administer to read; everything else
// needs View.
Access::Privilege RequiredReadPrivilege(const ConcreteAttributePath& path) {
    if (path.mClusterId == Clusters::AccessControl::Id &&
        path.mAttributeId == Clusters::AccessControl::Attributes::Acl::Id) {
        return Access::Privilege::kAdminister;
    }
    return Access::Privilege::kView;
}

// Access Control and General Commissioning need Administer and Group Key Management needs Manage;
// in Basic Information only NodeLabel, Location and LocalConfigDisabled need Manage, the rest
// Operate; any other cluster needs Operate.
Access::Privilege RequiredWritePrivilege(const ConcreteAttributePath& path) {
    namespace BI = Clusters::BasicInformation::Attributes;
    switch (path.mClusterId) {
        case Clusters::AccessControl::Id:
        case Clusters::GeneralCommissioning::Id:
            return Access::Privilege::kAdminister;
        case Clusters::BasicInformation::Id:
            return path.mAttributeId == BI::NodeLabel::Id ||
                           path.mAttributeId == BI::Location::Id ||
                           path.mAttributeId == BI::LocalConfigDisabled::Id
                       ? Access::Privilege::kManage
                       : Access::Privilege::kOperate;
        case Clusters::GroupKeyManagement::Id:
            return Access::Privilege::kManage;
        default:
            return Access::Privilege::kOperate;
    }
}

// Yields the next concrete path for params_, resuming from cursor_, and returns false when none
// remain. A path without wildcards is yielded once and unchecked, with endpointIndex serving as
// the done flag; whether it exists is found later by CheckAttributeExists.
bool AttributePathExpander::Next(ConcreteAttributePath& out) {
    if (!params_.HasWildcard()) {
        if (cursor_.endpointIndex > 0) {
            return false;
        }
        cursor_.endpointIndex = 1;
        out =
            ConcreteAttributePath(*params_.mEndpointId, *params_.mClusterId, *params_.mAttributeId);
        return true;
    }
    // Each loop's increment resets the indices of the loops inside it, so a new endpoint or
    // cluster starts from its first cluster or attribute.
    for (; cursor_.endpointIndex < emberAfEndpointCount();
         cursor_.endpointIndex++, cursor_.clusterIndex = 0, cursor_.attributeIndex = 0) {
        const EndpointId endpoint = emberAfEndpointFromIndex(cursor_.endpointIndex);
        if (params_.mEndpointId && *params_.mEndpointId != endpoint) {
            continue;
        }
        for (;; cursor_.clusterIndex++, cursor_.attributeIndex = 0) {
            const EmberAfCluster* cluster = ClusterAt(endpoint, cursor_.clusterIndex);
            if (cluster == nullptr) {
                break;
            }
            // Client clusters are never reported, and a concrete cluster id skips all others.
            if (!cluster->IsServer() ||
                (params_.mClusterId && *params_.mClusterId != cluster->clusterId)) {
                continue;
            }
            AttributeId attribute;
            while (AttributeAt(*cluster, cursor_.attributeIndex, attribute)) {
                // The index advances before returning so the next call continues after this
                // attribute; e.g. on a cluster with two table attributes, calls yield index 0,
                // then 1, then the global lists.
                cursor_.attributeIndex++;
                if (!params_.mAttributeId || *params_.mAttributeId == attribute) {
                    out = ConcreteAttributePath(endpoint, cluster->clusterId, attribute);
                    return true;
                }
            }
        }
    }
    return false;
}

// A report entry holding a status instead of data: the path at tag 0 and the status code at tag 0
// of StatusIB.
CHIP_ERROR EncodeAttributeStatus(TLV::TLVWriter& writer, const ConcreteAttributePath& path,
                                 Status status) {
    // AttributeReportIB { AttributeStatus: AttributeStatusIB { Path, StatusIB { Status } } }
    TLV::TLVType report, attributeStatus, statusIB;
    ReturnErrorOnFailure(
        writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, report));
    ReturnErrorOnFailure(
        writer.StartContainer(TLV::ContextTag(0), TLV::kTLVType_Structure, attributeStatus));
    ReturnErrorOnFailure(EncodePath(writer, TLV::ContextTag(0), path));
    ReturnErrorOnFailure(
        writer.StartContainer(TLV::ContextTag(1), TLV::kTLVType_Structure, statusIB));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), static_cast<uint8_t>(status)));
    ReturnErrorOnFailure(writer.EndContainer(statusIB));
    ReturnErrorOnFailure(writer.EndContainer(attributeStatus));
    return writer.EndContainer(report);
}

// Writes one attribute's data or, for a concrete request, its status. Errors on wildcard-expanded
// paths are not reported: skipped is set and success returned, so missing, inaccessible or
// unreadable attributes drop out silently. CHIP_ERROR_BUFFER_TOO_SMALL is returned as is so the
// caller can split the report.
CHIP_ERROR EncodeAttributeReport(const Access::SubjectDescriptor& subject,
                                 const ConcreteAttributePath& path, bool concreteRequest,
                                 bool fabricFiltered, TLV::TLVWriter& writer, size_t limit,
                                 AttributeValueEncoder::ListState& listState, bool& skipped) {
    skipped = false;
    Status status = CheckAttributeExists(path);
    if (status == Status::Success) {
        const Access::RequestPath requestPath{path.mClusterId, path.mEndpointId,
                                              Access::RequestType::kAttributeReadRequest};
        if (!Access::GetAccessControl()
                 .Check(subject, requestPath, RequiredReadPrivilege(path))
                 .IsSuccess()) {
            status = Status::UnsupportedAccess;
        }
    }
    if (status == Status::Success) {
        const DataVersion* version = emberAfDataVersionStorage(path);
        AttributeValueEncoder encoder(writer, subject, path, version ? *version : 0, fabricFiltered,
                                      limit, listState);
        const CHIP_ERROR err = ReadAttribute(path, encoder);
        // Saved even on failure, so an item-by-item list that ran out of room resumes at the first
        // item not yet written.
        listState.nextItem = encoder.GetNextListItem();
        if (err.IsSuccess() || err == CHIP_ERROR_BUFFER_TOO_SMALL || !concreteRequest) {
            skipped = !err.IsSuccess() && err != CHIP_ERROR_BUFFER_TOO_SMALL;
            return err == CHIP_ERROR_BUFFER_TOO_SMALL ? err : CHIP_NO_ERROR;
        }
        // A concrete request's read error becomes the status written below, e.g. UnsupportedRead
        // from storage is reported as an UnsupportedRead status.
        status = ErrorToStatus(err);
    }
    if (!concreteRequest) {
        skipped = true;
        return CHIP_NO_ERROR;
    }
    // The status entry must also stay within limit; if it does not, the writer is restored so the
    // chunk holds no partial entry and the caller moves the path to the next chunk.
    const TLV::TLVWriter backup = writer;
    CHIP_ERROR err = EncodeAttributeStatus(writer, path, status);
    if (err.IsSuccess() && writer.GetLengthWritten() > limit) {
        err = CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    if (!err.IsSuccess()) {
        writer = backup;
    }
    return err;
}

// Fills buffer with one ReportData message and advances cursor past what it wrote. moreChunks is
// true when paths remain, and reportCount counts the attribute reports written, a partly sent list
// included. An attribute that fits in no message, even item by item, fails with
// CHIP_ERROR_BUFFER_TOO_SMALL.
CHIP_ERROR BuildReportChunk(const ReportChunkParams& params, ReportCursor& cursor,
                            MutableByteSpan buffer, size_t& length, bool& moreChunks,
                            size_t& reportCount) {
    // Room kept for closing the reports array and the message's trailing fields.
    constexpr size_t kTrailerBytes = 16;
    VerifyOrReturnError(params.subject != nullptr && params.read != nullptr,
                        CHIP_ERROR_INVALID_ARGUMENT);
    // E.g. maxSize 1024 with a 1280-byte buffer gives 1024 and a report limit of 1008, leaving 16
    // bytes to close the message.
    const size_t maxSize = std::min(params.maxSize, buffer.size());
    // At least 16 bytes beyond the trailer are required so some report can fit.
    VerifyOrReturnError(maxSize > kTrailerBytes + 16, CHIP_ERROR_BUFFER_TOO_SMALL);
    const size_t limit = maxSize - kTrailerBytes;

    TLV::TLVWriter writer;
    writer.Init(buffer.data(), maxSize);
    TLV::TLVType message, reports;
    ReturnErrorOnFailure(
        writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, message));
    if (params.subscriptionId) {
        ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), *params.subscriptionId));
    }
    ReturnErrorOnFailure(writer.StartContainer(TLV::ContextTag(1), TLV::kTLVType_Array, reports));

    const ReadParams& read = *params.read;
    moreChunks = false;
    reportCount = 0;
    while (cursor.pathIndex < read.pathCount && !moreChunks) {
        const AttributePathParams& request = read.paths[cursor.pathIndex];
        // position keeps the cursor as it was before this path was taken, so a report that does
        // not fit can be retried from the same point in the next chunk.
        ReportCursor position = cursor;
        AttributePathExpander expander(request, cursor);
        ConcreteAttributePath path;
        // An exhausted path moves on to the next requested path with all inner indices reset.
        if (!expander.Next(path)) {
            const size_t next = cursor.pathIndex + 1;
            cursor = ReportCursor();
            cursor.pathIndex = next;
            continue;
        }
        // Paths outside the subscription filter, or whose data version the reader already has, are
        // passed over without counting as reports.
        if ((params.filter && !params.filter->Includes(path)) ||
            FilteredByDataVersion(read, path)) {
            continue;
        }
        bool skipped = false;
        const uint16_t itemsBefore = position.listState.nextItem;
        AttributeValueEncoder::ListState listState = position.listState;
        CHIP_ERROR err =
            EncodeAttributeReport(*params.subject, path, !request.HasWildcard(),
                                  read.fabricFiltered, writer, limit, listState, skipped);
        // Only the first report of a chunk switches to item by item; later reports move to the
        // next chunk, where they come first and can be split then if still too big.
        if (err == CHIP_ERROR_BUFFER_TOO_SMALL && reportCount == 0 && !listState.itemByItem) {
            // Too big for a whole message: send the list item by item.
            listState = {true, 0};
            err = EncodeAttributeReport(*params.subject, path, !request.HasWildcard(),
                                        read.fabricFiltered, writer, limit, listState, skipped);
        }
        if (err == CHIP_ERROR_BUFFER_TOO_SMALL) {
            // Progress means at least one list item of this attribute was written in this chunk; a
            // chunk with neither a finished report nor progress would repeat forever, so that case
            // fails.
            const bool progressed = listState.itemByItem && listState.nextItem > itemsBefore;
            VerifyOrReturnError(reportCount > 0 || progressed, CHIP_ERROR_BUFFER_TOO_SMALL);
            // Resume at this attribute (at the list item not sent yet).
            position.listState = listState;
            cursor = position;
            reportCount += progressed ? 1 : 0;
            moreChunks = true;
            break;
        }
        ReturnErrorOnFailure(err);
        // A finished attribute clears the list state so the next attribute starts from its first
        // item.
        cursor.listState = {};
        reportCount += skipped ? 0 : 1;
    }
    ReturnErrorOnFailure(writer.EndContainer(reports));
    // MoreChunkedMessages (tag 3) tells the peer more follow; SuppressResponse (tag 4) is written
    // only on the last chunk and only when requested.
    if (moreChunks) {
        ReturnErrorOnFailure(writer.PutBoolean(TLV::ContextTag(3), true));
    } else if (params.suppressResponseWhenDone) {
        ReturnErrorOnFailure(writer.PutBoolean(TLV::ContextTag(4), true));
    }
    ReturnErrorOnFailure(writer.Put(kInteractionModelRevisionTag, kInteractionModelRevision));
    ReturnErrorOnFailure(writer.EndContainer(message));
    length = writer.GetLengthWritten();
    return CHIP_NO_ERROR;
}

// Appends from out.pathCount, so more paths than out.paths holds fail the request with
// CHIP_ERROR_NO_MEMORY rather than being dropped.
CHIP_ERROR ParseAttributePaths(TLV::TLVReader& reader, ReadParams& out) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Array, CHIP_ERROR_WRONG_TLV_TYPE);
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        VerifyOrReturnError(out.pathCount < out.paths.size(), CHIP_ERROR_NO_MEMORY);
        ReturnErrorOnFailure(ParseAttributePath(reader, out.paths[out.pathCount]));
        out.pathCount++;
    }
    ReturnErrorOnFailure(ExpectEnd(err));
    return reader.ExitContainer(outer);
}

// Each filter must give endpoint (tag 1 of its path), cluster (tag 2 of its path) and data version
// (tag 1); a filter missing any of them fails the request.
CHIP_ERROR ParseDataVersionFilters(TLV::TLVReader& reader, ReadParams& out) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Array, CHIP_ERROR_WRONG_TLV_TYPE);
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
        TLV::TLVType filterOuter;
        ReturnErrorOnFailure(reader.EnterContainer(filterOuter));
        std::optional<EndpointId> endpoint;
        std::optional<ClusterId> cluster;
        std::optional<DataVersion> version;
        while ((err = reader.Next()) == CHIP_NO_ERROR) {
            if (reader.GetTag() == TLV::ContextTag(0)) {
                VerifyOrReturnError(reader.GetType() == TLV::kTLVType_List,
                                    CHIP_ERROR_WRONG_TLV_TYPE);
                TLV::TLVType pathOuter;
                ReturnErrorOnFailure(reader.EnterContainer(pathOuter));
                while ((err = reader.Next()) == CHIP_NO_ERROR) {
                    if (reader.GetTag() == TLV::ContextTag(1)) {
                        ReturnErrorOnFailure(reader.Get(endpoint.emplace()));
                    } else if (reader.GetTag() == TLV::ContextTag(2)) {
                        ReturnErrorOnFailure(reader.Get(cluster.emplace()));
                    }
                }
                ReturnErrorOnFailure(ExpectEnd(err));
                ReturnErrorOnFailure(reader.ExitContainer(pathOuter));
            } else if (reader.GetTag() == TLV::ContextTag(1)) {
                ReturnErrorOnFailure(reader.Get(version.emplace()));
            }
        }
        ReturnErrorOnFailure(ExpectEnd(err));
        ReturnErrorOnFailure(reader.ExitContainer(filterOuter));
        VerifyOrReturnError(endpoint && cluster && version, CHIP_ERROR_MISSING_TLV_ELEMENT);
        // Filters beyond what we keep only cost the reader some data it already has.
        if (out.filterCount < out.filters.size()) {
            out.filters[out.filterCount++] = {*endpoint, *cluster, *version};
        }
    }
    ReturnErrorOnFailure(ExpectEnd(err));
    return reader.ExitContainer(outer);
}

// Event paths are only counted, each checked to be a list; their contents are not read.
CHIP_ERROR ParseEventPaths(TLV::TLVReader& reader, ReadParams& out) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Array, CHIP_ERROR_WRONG_TLV_TYPE);
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        VerifyOrReturnError(reader.GetType() == TLV::kTLVType_List, CHIP_ERROR_WRONG_TLV_TYPE);
        out.eventPathCount++;
    }
    ReturnErrorOnFailure(ExpectEnd(err));
    return reader.ExitContainer(outer);
}

// out is reset first, so nothing from an earlier request survives. FabricFiltered (tag 3) is
// required and at least one attribute or event path must be present; a non-context tag fails the
// parse while unknown context tags are skipped.
CHIP_ERROR ParseReadRequest(ByteSpan payload, ReadParams& out) {
    out = ReadParams();
    TLV::TLVReader reader;
    reader.Init(payload);
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    bool haveFabricFiltered = false;
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        VerifyOrReturnError(reader.GetTag().IsContext(), CHIP_ERROR_INVALID_TLV_TAG);
        switch (reader.GetTag().Number()) {
            case 0:
                ReturnErrorOnFailure(ParseAttributePaths(reader, out));
                break;
            case 1:
                ReturnErrorOnFailure(ParseEventPaths(reader, out));
                break;
            case 3:
                ReturnErrorOnFailure(reader.Get(out.fabricFiltered));
                haveFabricFiltered = true;
                break;
            case 4:
                ReturnErrorOnFailure(ParseDataVersionFilters(reader, out));
                break;
            default:
                break;  // event filters, revision, fields of later revisions
        }
    }
    ReturnErrorOnFailure(ExpectEnd(err));
    ReturnErrorOnFailure(reader.ExitContainer(outer));
    VerifyOrReturnError(haveFabricFiltered, CHIP_ERROR_MISSING_TLV_ELEMENT);
    VerifyOrReturnError(out.pathCount > 0 || out.eventPathCount > 0, CHIP_ERROR_INVALID_PATH_LIST);
    return CHIP_NO_ERROR;
}

}  // namespace chip::app
