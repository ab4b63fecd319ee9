/*
 * Handles Interaction Model write requests. ProcessWriteRequest first reads the message's
 * TimedRequest flag, request array and MoreChunkedMessages flag, and checks that every
 * AttributeDataIB parses (HandleWriteItem with no writer) before anything is applied. A second
 * pass then checks each item against existence, access control, writability, the timed rule and
 * its DataVersion. It applies the item through the cluster's AttributeAccessInterface override, or
 * decodes it into storage form for emberAfWriteAttributeFromController, and encodes one status per
 * item. The caller's ListWriteTracker outlives a single chunk: it records list attributes whose
 * override got OnListWriteBegin and calls OnListWriteEnd once the last chunk is handled.
 */
#include <cstring>

#include "chip/app/attribute_access_interface.h"
#include "chip/app/report_builder.h"
#include "chip/app/request_processors.h"
#include "chip/app/util/attribute_storage.h"

namespace chip::app {
namespace {

using Status = Protocols::InteractionModel::Status;

// Every container walk in this file ends with END_OF_TLV, so that code is turned into success and
// only real read or parse errors reach the caller.
CHIP_ERROR ExpectEnd(CHIP_ERROR err) {
    return err == CHIP_ERROR_END_OF_TLV ? CHIP_NO_ERROR : err;
}

// Types listed here are stored as little-endian unsigned integers of metadata.size bytes. Signed
// and other types fall to false, and DecodeToStorage answers them with UnsupportedWrite.
bool IsUnsignedType(EmberAfAttributeType type) {
    switch (type) {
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
        case ZCL_FABRIC_IDX_ATTRIBUTE_TYPE:
            return true;
        default:
            return false;
    }
}

// A written value in storage form. Wrong TLV types give InvalidDataType, values that do not fit
// the attribute ConstraintError.
Status DecodeToStorage(const EmberAfAttributeMetadata& metadata, TLV::TLVReader& reader,
                       uint8_t* out) {
    const size_t size = metadata.size;
    // The whole area is zeroed first, so a string shorter than the attribute's maximum leaves
    // zeros after its text.
    std::memset(out, 0, size);
    const bool isString = metadata.attributeType == ZCL_CHAR_STRING_ATTRIBUTE_TYPE ||
                          metadata.attributeType == ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE;
    // Long char strings carry a 2-byte length and every other string a 1-byte one; the value only
    // matters for strings and for null.
    const size_t prefix = metadata.attributeType == ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE ? 2 : 1;
    if (reader.GetType() == TLV::kTLVType_Null) {
        if (!metadata.IsNullable()) {
            return Status::ConstraintError;
        }
        // Null is written as the all-ones marker: for strings only the length prefix (0xFF or
        // 0xFFFF), for numbers every byte, e.g. a nullable enum8 becomes 0xFF.
        std::memset(out, 0xFF, isString ? prefix : size);
        return Status::Success;
    }
    if (isString) {
        CharSpan text;
        if (!reader.Get(text).IsSuccess()) {
            return Status::InvalidDataType;
        }
        // The prefix counts against the attribute size. For a 33-byte char string the text may be
        // at most 32 bytes (1 + 33 = 34 > 33 is refused); for a 258-byte long string it may be at
        // most 256.
        if (prefix + text.size() > size) {
            return Status::ConstraintError;
        }
        // The length is written little-endian, with its high byte only for the 2-byte prefix.
        out[0] = static_cast<uint8_t>(text.size());
        if (prefix == 2) {
            out[1] = static_cast<uint8_t>(text.size() >> 8);
        }
        std::memcpy(out + prefix, text.data(), text.size());
        return Status::Success;
    }
    if (metadata.attributeType == ZCL_BOOLEAN_ATTRIBUTE_TYPE) {
        bool value;
        if (!reader.Get(value).IsSuccess()) {
            return Status::InvalidDataType;
        }
        out[0] = value ? 1 : 0;
        return Status::Success;
    }
    // Signed, struct and array types, and sizes that are not 1 to 8 bytes, are not decoded here.
    if (!IsUnsignedType(metadata.attributeType) || size == 0 || size > 8) {
        return Status::UnsupportedWrite;
    }
    // Only an unsigned TLV element is accepted, so a signed element holding the same number still
    // gives InvalidDataType.
    if (reader.GetType() != TLV::kTLVType_UnsignedInteger) {
        return Status::InvalidDataType;
    }
    uint64_t value;
    if (!reader.Get(value).IsSuccess()) {
        return Status::InvalidDataType;
    }
    // An 8-byte attribute takes the full uint64 range without a 64-bit shift; for size 2 the
    // maximum is (1 << 16) - 1 = 0xFFFF.
    const uint64_t max = size == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * size)) - 1;
    // The all-ones value stands for null in storage; a nullable attribute cannot take it.
    if (value > max || (metadata.IsNullable() && value == max)) {
        return Status::ConstraintError;
    }
    // Little-endian store: 0x1234 into a 2-byte attribute gives out[0] = 0x34 and out[1] = 0x12.
    for (size_t i = 0; i < size; i++) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return Status::Success;
}

// Reached when no override took the write. Only whole-value writes of storage-backed attributes
// are handled, so external attributes and list operations get UnsupportedWrite. The decoded value
// goes on the stack, sized to one endpoint's storage area.
Status WriteToStorage(const ConcreteDataAttributePath& path, TLV::TLVReader& reader) {
    const EmberAfAttributeMetadata* metadata =
        emberAfLocateAttributeMetadata(path.mEndpointId, path.mClusterId, path.mAttributeId);
    if (metadata->IsExternal() || path.IsListOperation()) {
        return Status::UnsupportedWrite;
    }
    uint8_t value[kAttributeStorageBytes];
    if (metadata->size > sizeof(value)) {
        return Status::ResourceExhausted;
    }
    const Status decoded = DecodeToStorage(*metadata, reader, value);
    if (decoded != Status::Success) {
        return decoded;
    }
    // From here on the storage does the range and type checks, persistence, data-version bump and
    // change callbacks.
    return emberAfWriteAttributeFromController(path, value, metadata->attributeType);
}

// version is set only when the AttributeDataIB carries a DataVersion (tag 0). wildcard is true
// when the path lacks its endpoint, cluster or attribute.
struct WriteItem {
    ConcreteDataAttributePath path;
    std::optional<DataVersion> version;
    bool wildcard = false;
};

// AttributePathIB of a write: concrete, optionally with a null ListIndex (append).
CHIP_ERROR ParseWritePath(TLV::TLVReader& reader, WriteItem& item) {
    // Tags 2, 3 and 4 fill the endpoint, cluster and attribute, and tag 5 marks an append. Any
    // other context tag is read past.
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_List, CHIP_ERROR_WRONG_TLV_TYPE);
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    bool endpoint = false, cluster = false, attribute = false;
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        VerifyOrReturnError(reader.GetTag().IsContext(), CHIP_ERROR_INVALID_TLV_TAG);
        switch (reader.GetTag().Number()) {
            case 2:
                ReturnErrorOnFailure(reader.Get(item.path.mEndpointId));
                endpoint = true;
                break;
            case 3:
                ReturnErrorOnFailure(reader.Get(item.path.mClusterId));
                cluster = true;
                break;
            case 4:
                ReturnErrorOnFailure(reader.Get(item.path.mAttributeId));
                attribute = true;
                break;
            case 5:
                // Only appending (a null index) is defined for writes.
                VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Null,
                                    CHIP_ERROR_INVALID_PATH_LIST);
                item.path.mListOp = ConcreteDataAttributePath::ListOperation::AppendItem;
                break;
            default:
                break;
        }
    }
    ReturnErrorOnFailure(ExpectEnd(err));
    ReturnErrorOnFailure(reader.ExitContainer(outer));
    // A missing id makes the path a wildcard, which HandleWriteItem refuses with
    // CHIP_ERROR_INVALID_PATH_LIST, because writes must be concrete.
    item.wildcard = !endpoint || !cluster || !attribute;
    return CHIP_NO_ERROR;
}

// The order of checks decides which status a path gets when several fail. A path that does not
// exist is reported before access control; an attribute that is both inaccessible and read-only
// gives UnsupportedAccess; list-item operations are checked last.
Status CheckWriteAllowed(const Access::SubjectDescriptor& subject, bool timed,
                         const ConcreteDataAttributePath& path) {
    const Status exists = CheckAttributeExists(path);
    if (exists != Status::Success) {
        return exists;
    }
    const EmberAfAttributeMetadata* metadata =
        emberAfLocateAttributeMetadata(path.mEndpointId, path.mClusterId, path.mAttributeId);
    const Access::RequestPath requestPath{path.mClusterId, path.mEndpointId,
                                          Access::RequestType::kAttributeWriteRequest};
    if (!Access::GetAccessControl()
             .Check(subject, requestPath, RequiredWritePrivilege(path))
             .IsSuccess()) {
        return Status::UnsupportedAccess;
    }
    if (metadata == nullptr || !metadata->IsWritable()) {
        return Status::UnsupportedWrite;
    }
    if (metadata->MustUseTimedWrite() && !timed) {
        return Status::NeedsTimedInteraction;
    }
    if (path.IsListItemOperation() && metadata->attributeType != ZCL_ARRAY_ATTRIBUTE_TYPE) {
        return Status::InvalidAction;
    }
    return Status::Success;
}

// path is a copy, so the ReplaceAll set here does not reach the path HandleWriteItem later encodes
// in the status.
Status ApplyWrite(const Access::SubjectDescriptor& subject, ConcreteDataAttributePath path,
                  TLV::TLVReader& data, ListWriteTracker& lists) {
    const EmberAfAttributeMetadata* metadata =
        emberAfLocateAttributeMetadata(path.mEndpointId, path.mClusterId, path.mAttributeId);
    // A whole-array write becomes ReplaceAll, so the override sees a list operation and the
    // tracker records it.
    if (metadata->attributeType == ZCL_ARRAY_ATTRIBUTE_TYPE && !path.IsListItemOperation()) {
        path.mListOp = ConcreteDataAttributePath::ListOperation::ReplaceAll;
    }
    AttributeAccessInterface* override =
        GetAttributeAccessOverride(path.mEndpointId, path.mClusterId);
    if (override != nullptr) {
        // Begin is true only the first time this attribute is seen since the last EndAll, so
        // OnListWriteBegin runs once even when the list spans several items or chunks.
        if (path.IsListOperation() && lists.Begin(path)) {
            override->OnListWriteBegin(path);
        }
        AttributeValueDecoder decoder(data, subject);
        const CHIP_ERROR err = override->Write(path, decoder);
        // An override that returned success without trying to decode has declined the write, and
        // control falls through to storage. Otherwise its result is final, with a TLV type error
        // reported as InvalidDataType.
        if (decoder.TriedDecode() || !err.IsSuccess()) {
            const Status status =
                err == CHIP_ERROR_WRONG_TLV_TYPE ? Status::InvalidDataType : ErrorToStatus(err);
            lists.NoteResult(path, status == Status::Success);
            return status;
        }
    }
    return WriteToStorage(path, data);
}

// Writes one AttributeStatusIB: a path list with tags 2, 3, 4 (and a null tag 5 for list items)
// and a status structure whose tag 0 is the status code. A full buffer returns
// CHIP_ERROR_BUFFER_TOO_SMALL, which ProcessWriteRequest reports as ResourceExhausted.
CHIP_ERROR EncodeWriteStatus(TLV::TLVWriter& writer, const ConcreteDataAttributePath& path,
                             Status status) {
    TLV::TLVType outer, pathOuter, statusOuter;
    ReturnErrorOnFailure(
        writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.StartContainer(TLV::ContextTag(0), TLV::kTLVType_List, pathOuter));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(2), path.mEndpointId));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(3), path.mClusterId));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(4), path.mAttributeId));
    if (path.IsListItemOperation()) {
        ReturnErrorOnFailure(writer.PutNull(TLV::ContextTag(5)));
    }
    ReturnErrorOnFailure(writer.EndContainer(pathOuter));
    ReturnErrorOnFailure(
        writer.StartContainer(TLV::ContextTag(1), TLV::kTLVType_Structure, statusOuter));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), static_cast<uint8_t>(status)));
    ReturnErrorOnFailure(writer.EndContainer(statusOuter));
    return writer.EndContainer(outer);
}

// One AttributeDataIB: parse, check, apply, and write its status. Without a writer it is only
// parsed (the check of the whole message before anything is applied).
CHIP_ERROR HandleWriteItem(const Access::SubjectDescriptor& subject, bool timed,
                           TLV::TLVReader& reader, ListWriteTracker& lists,
                           TLV::TLVWriter* writer) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    WriteItem item;
    bool havePath = false;
    TLV::TLVReader data;
    bool haveData = false;
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        if (reader.GetTag() == TLV::ContextTag(0)) {
            ReturnErrorOnFailure(reader.Get(item.version.emplace()));
        } else if (reader.GetTag() == TLV::ContextTag(1)) {
            ReturnErrorOnFailure(ParseWritePath(reader, item));
            havePath = true;
        } else if (reader.GetTag() == TLV::ContextTag(2)) {
            // The reader is copied while it sits on the data element, so the value can be decoded
            // after the loop has moved past it.
            data = reader;
            haveData = true;
        }
    }
    ReturnErrorOnFailure(ExpectEnd(err));
    ReturnErrorOnFailure(reader.ExitContainer(outer));
    // Both passes make the same checks here, so an item that passed the first pass can only fail
    // the second while encoding its status.
    VerifyOrReturnError(havePath && haveData, CHIP_ERROR_MISSING_TLV_ELEMENT);
    VerifyOrReturnError(!item.wildcard, CHIP_ERROR_INVALID_PATH_LIST);
    if (writer == nullptr) {
        return CHIP_NO_ERROR;
    }

    // A failed item still gets its status encoded; the returned error is only for malformed input
    // or a full response.
    Status status = CheckWriteAllowed(subject, timed, item.path);
    if (status == Status::Success && item.version) {
        const DataVersion* current = emberAfDataVersionStorage(item.path);
        // A DataVersion that differs from the cluster's current one, or a cluster with no version,
        // blocks the write before anything is applied.
        if (current == nullptr || *current != *item.version) {
            status = Status::DataVersionMismatch;
        }
    }
    if (status == Status::Success) {
        status = ApplyWrite(subject, item.path, data, lists);
    }
    return EncodeWriteStatus(*writer, item.path, status);
}

// requests is taken by value, so the caller's reader still sits on the array for the second pass.
// The tracker is a throwaway and the timed flag is unused, because only parsing runs. One
// malformed item anywhere refuses the whole message, including the items before it.
bool WellFormed(const Access::SubjectDescriptor& subject, TLV::TLVReader requests) {
    TLV::TLVType items;
    ListWriteTracker unused;
    if (!requests.EnterContainer(items).IsSuccess()) {
        return false;
    }
    CHIP_ERROR err;
    while ((err = requests.Next()) == CHIP_NO_ERROR) {
        if (!HandleWriteItem(subject, false, requests, unused, nullptr).IsSuccess()) {
            return false;
        }
    }
    return err == CHIP_ERROR_END_OF_TLV && requests.ExitContainer(items).IsSuccess();
}

// An outcome carrying only a status; its other fields keep their defaults.
RequestOutcome Refuse(Status status) {
    RequestOutcome outcome;
    outcome.status = status;
    return outcome;
}

}  // namespace

// A path already tracked, or a full table, gives false. The caller then skips OnListWriteBegin,
// and an untracked path is also passed over by NoteResult and EndAll. New entries start with ok =
// true.
bool ListWriteTracker::Begin(const ConcreteAttributePath& path) {
    for (size_t i = 0; i < count_; i++) {
        if (lists_[i].path == path) {
            return false;
        }
    }
    if (count_ == lists_.size()) {
        return false;
    }
    lists_[count_++] = {path, true};
    return true;
}

void ListWriteTracker::NoteResult(const ConcreteAttributePath& path, bool success) {
    for (size_t i = 0; i < count_; i++) {
        if (lists_[i].path == path) {
            // ok stays false once any write to the list fails: success, failure, success ends with
            // OnListWriteEnd(path, false).
            lists_[i].ok = lists_[i].ok && success;
        }
    }
}

// Each tracked list's override, if one is still found, is told the list write ended; clearing
// count_ then lets the next message start afresh.
void ListWriteTracker::EndAll() {
    for (size_t i = 0; i < count_; i++) {
        if (AttributeAccessInterface* override =
                GetAttributeAccessOverride(lists_[i].path.mEndpointId, lists_[i].path.mClusterId)) {
            override->OnListWriteEnd(lists_[i].path, lists_[i].ok);
        }
    }
    count_ = 0;
}

RequestOutcome ProcessWriteRequest(const Access::SubjectDescriptor& subject, bool timed,
                                   ByteSpan request, MutableByteSpan response,
                                   ListWriteTracker& lists) {
    TLV::TLVReader reader;
    reader.Init(request);
    TLV::TLVType outer;
    // The message must be an anonymous structure; anything else is refused before any field is
    // read.
    if (!reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()).IsSuccess() ||
        !reader.EnterContainer(outer).IsSuccess()) {
        return Refuse(Status::InvalidAction);
    }
    // First pass: the message's flags and the shape of the requests, before anything is applied.
    std::optional<bool> timedFlag;
    bool moreChunks = false;
    TLV::TLVReader requests;
    bool haveRequests = false;
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        const TLV::Tag tag = reader.GetTag();
        // Tag 1 is TimedRequest, tag 2 the WriteRequests array and tag 3 MoreChunkedMessages;
        // other tags are ignored.
        if (tag == TLV::ContextTag(1)) {
            if (!reader.Get(timedFlag.emplace()).IsSuccess()) {
                return Refuse(Status::InvalidAction);
            }
        } else if (tag == TLV::ContextTag(2)) {
            if (reader.GetType() != TLV::kTLVType_Array) {
                return Refuse(Status::InvalidAction);
            }
            requests = reader;
            haveRequests = true;
        } else if (tag == TLV::ContextTag(3)) {
            if (!reader.Get(moreChunks).IsSuccess()) {
                return Refuse(Status::InvalidAction);
            }
        }
    }
    // TimedRequest and the request array are required; MoreChunkedMessages defaults to false.
    if (err != CHIP_ERROR_END_OF_TLV || !reader.ExitContainer(outer).IsSuccess() || !haveRequests ||
        !timedFlag) {
        return Refuse(Status::InvalidAction);
    }
    // The message's own flag must agree with whether the exchange was timed; otherwise nothing is
    // applied.
    if (*timedFlag != timed) {
        return Refuse(Status::TimedRequestMismatch);
    }
    if (!WellFormed(subject, requests)) {
        return Refuse(Status::InvalidAction);
    }

    TLV::TLVWriter writer;
    writer.Init(response);
    TLV::TLVType message, statuses, items;
    if (!writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, message).IsSuccess() ||
        !writer.StartContainer(TLV::ContextTag(0), TLV::kTLVType_Array, statuses).IsSuccess() ||
        !requests.EnterContainer(items).IsSuccess()) {
        return Refuse(Status::Failure);
    }
    // Stops at the first item error. Items already applied stay applied, and the response is then
    // replaced by a refusal.
    while ((err = requests.Next()) == CHIP_NO_ERROR) {
        err = HandleWriteItem(subject, timed, requests, lists, &writer);
        if (!err.IsSuccess()) {
            break;
        }
    }
    // Lists are closed whenever this is the last chunk, even when the loop stopped early; with
    // more chunks to come they stay open.
    if (!moreChunks) {
        lists.EndAll();
    }
    if (err == CHIP_ERROR_BUFFER_TOO_SMALL) {
        return Refuse(Status::ResourceExhausted);
    }
    if (err != CHIP_ERROR_END_OF_TLV) {
        return Refuse(Status::Failure);
    }
    // Closes the status array, adds the Interaction Model revision and closes the message; running
    // out of room here also gives ResourceExhausted.
    if (!writer.EndContainer(statuses).IsSuccess() ||
        !writer.Put(kInteractionModelRevisionTag, kInteractionModelRevision).IsSuccess() ||
        !writer.EndContainer(message).IsSuccess()) {
        return Refuse(Status::ResourceExhausted);
    }
    RequestOutcome outcome;
    outcome.responseLength = writer.GetLengthWritten();
    // The chunk flag is echoed back so the caller knows more chunks of this write are expected.
    outcome.moreChunks = moreChunks;
    return outcome;
}

}  // namespace chip::app
