/*
 * Serves the Access Control cluster. Read builds the Acl list by walking every fabric's entries:
 * full entries are shown only for the reader's own fabric, and entries of other fabrics are shown
 * as their fabric index alone. The remaining reads are fixed limits. Write either appends one
 * entry or replaces the whole list for the accessing fabric. Decode and store failures are turned
 * into Interaction Model statuses, through ErrorForAclChange for the store step.
 */
#include "chip/app/access/access_control.h"
#include "chip/app/clusters/root_clusters.h"

namespace chip::app {
namespace {

namespace Attr = Clusters::AccessControl::Attributes;
using Status = Protocols::InteractionModel::Status;
using Entry = Access::AccessControl::Entry;
constexpr uint16_t kClusterRevision = 1;

// An entry as the Acl list shows it to a reader of another fabric: only its fabric index.
struct FabricIndexOnly {
    FabricIndex fabricIndex;
    // Writes only the fabric index, so a reader learns that another fabric has an entry but not
    // what the entry contains.
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        return Clusters::detail::EncodeStruct(writer, tag, [this](TLV::TLVWriter& w) {
            return w.Put(TLV::ContextTag(0xFE), fabricIndex);
        });
    }
};

struct EncodableEntry {
    // Holds a reference, so the entry must outlive Encode; in Read it is the loop's local entry,
    // which is still in scope when encoded.
    const Entry& entry;
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        return Access::AccessControl::EncodeEntry(writer, tag, entry);
    }
};

CHIP_ERROR ErrorForAclChange(CHIP_ERROR err) {
    // An argument the store rejects is reported to the client as a constraint error.
    if (err == CHIP_ERROR_INVALID_ARGUMENT) {
        return StatusToError(Status::ConstraintError);
    }
    // Running out of room for entries becomes ResourceExhausted.
    if (err == CHIP_ERROR_NO_MEMORY) {
        return StatusToError(Status::ResourceExhausted);
    }
    // Any other error passes through unchanged.
    return err;
}

}  // namespace

CHIP_ERROR AccessControlAttrAccess::Read(const ConcreteReadAttributePath& path,
                                         AttributeValueEncoder& encoder) {
    Access::AccessControl& acl = Access::GetAccessControl();
    switch (path.mAttributeId) {
        case Attr::Acl::Id:
            return encoder.EncodeList([&acl, &encoder](const auto& helper) -> CHIP_ERROR {
                // Fabric indices start at 1, so index 0 is never visited.
                for (FabricIndex fabric = 1; fabric <= Access::AccessControl::kMaxFabrics;
                     fabric++) {
                    const bool own = fabric == encoder.AccessingFabricIndex();
                    // A fabric-filtered read skips other fabrics entirely; an unfiltered read
                    // lists them as index-only items.
                    if (encoder.IsFabricFiltered() && !own) {
                        continue;
                    }
                    for (size_t i = 0; i < acl.GetEntryCount(fabric); i++) {
                        Entry entry;
                        // A failed read of any entry aborts the whole list with that error.
                        ReturnErrorOnFailure(acl.ReadEntry(fabric, i, entry));
                        ReturnErrorOnFailure(own ? helper.Encode(EncodableEntry{entry})
                                                 : helper.Encode(FabricIndexOnly{fabric}));
                    }
                }
                return CHIP_NO_ERROR;
            });
        case Attr::SubjectsPerAccessControlEntry::Id:
            return encoder.Encode(static_cast<uint16_t>(Access::AccessControl::kSubjectsPerEntry));
        case Attr::TargetsPerAccessControlEntry::Id:
            return encoder.Encode(static_cast<uint16_t>(Access::AccessControl::kTargetsPerEntry));
        case Attr::AccessControlEntriesPerFabric::Id:
            return encoder.Encode(static_cast<uint16_t>(Access::AccessControl::kEntriesPerFabric));
        case Globals::Attributes::kClusterRevision:
            return encoder.Encode(kClusterRevision);
        default:
            // Other attributes return success without encoding anything.
            return CHIP_NO_ERROR;
    }
}

CHIP_ERROR AccessControlAttrAccess::Write(const ConcreteDataAttributePath& path,
                                          AttributeValueDecoder& decoder) {
    if (path.mAttributeId != Attr::Acl::Id) {
        return CHIP_NO_ERROR;
    }
    const FabricIndex fabric = decoder.AccessingFabricIndex();
    // A write with no accessing fabric is refused before anything is decoded.
    VerifyOrReturnError(fabric != kUndefinedFabricIndex, StatusToError(Status::UnsupportedAccess));
    Access::AccessControl& acl = Access::GetAccessControl();
    TLV::TLVReader& reader = decoder.GetReader();
    // A list-item write appends one entry; a plain write replaces the fabric's whole list.
    if (path.IsListItemOperation()) {
        Entry entry;
        VerifyOrReturnError(Access::AccessControl::DecodeEntry(reader, fabric, entry).IsSuccess(),
                            StatusToError(Status::ConstraintError));
        return ErrorForAclChange(acl.AppendEntry(fabric, entry));
    }
    // The buffer has room for kEntriesPerFabric entries, the per-fabric limit.
    std::array<Entry, Access::AccessControl::kEntriesPerFabric> entries{};
    size_t count = 0;
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Array, CHIP_ERROR_WRONG_TLV_TYPE);
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        // An array holding one item more than the buffer fails on that extra item with
        // ResourceExhausted.
        VerifyOrReturnError(count < entries.size(), StatusToError(Status::ResourceExhausted));
        VerifyOrReturnError(
            Access::AccessControl::DecodeEntry(reader, fabric, entries[count]).IsSuccess(),
            StatusToError(Status::ConstraintError));
        count++;
    }
    // Any reader error other than reaching the end of the array counts as a malformed list.
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, StatusToError(Status::ConstraintError));
    ReturnErrorOnFailure(reader.ExitContainer(outer));
    // Stored entries are handed to SetEntries only after every item has decoded, so a bad item
    // stops the write before anything is stored.
    return ErrorForAclChange(acl.SetEntries(fabric, {entries.data(), count}));
}

}  // namespace chip::app
