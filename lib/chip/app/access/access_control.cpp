/*
 * Keeps the ACL entries for each of kMaxFabrics fabric slots in memory and answers access checks
 * against them. Each slot holds up to kEntriesPerFabric entries and is stored as one TLV array per
 * fabric. Init loads every fabric's record. SetEntries, AppendEntry and DeleteAllEntriesForFabric
 * change a slot, write it through Persist and only then tell the listener; AppendEntry goes
 * through SetEntries. Check walks the entries of the subject's fabric, and an entry grants when
 * the auth mode, privilege, subject and one of its targets all match. Decoding runs IsValid on
 * every loaded entry, so stored records meet the same rules as written ones.
 */
#include "chip/app/access/access_control.h"

#include <cstdio>

namespace chip::Access {
namespace {

// Byte size of the stack buffer that Init reads a fabric's record into and that Persist encodes
// into; an encoding that does not fit returns the writer's error, and SetEntries then rolls back.
constexpr size_t kStoredEntriesMax = 512;

// The top 32 bits must equal kCatNodeIdPrefix, e.g. 0xFFFF'FFFD'0012'0003 masks to
// 0xFFFF'FFFD'0000'0000 and counts as a CAT subject.
bool IsCatSubject(NodeId subject) {
    return (subject & 0xFFFF'FFFF'0000'0000ULL) == kCatNodeIdPrefix;
}

// Excludes the undefined id and everything above 0xFFFF'FFEF'FFFF'FFFF, which includes the whole
// CAT range.
bool IsOperationalNodeId(NodeId subject) {
    return subject != kUndefinedNodeId && subject <= 0xFFFF'FFEF'FFFF'FFFFULL;
}

// Compares the low 32 bits of the entry subject with each session CAT. The identifiers (high 16
// bits) must be equal and the session's version must be at least the entry's. For example, entry
// 0x0012'0003 matches session CAT 0x0012'0005 but not 0x0012'0002. Zero slots in `cats` are unused
// and never match.
bool CatMatches(NodeId entrySubject, const CATValues& cats) {
    const uint32_t wanted = static_cast<uint32_t>(entrySubject);
    for (uint32_t cat : cats) {
        if (cat != 0 && (cat >> 16) == (wanted >> 16) && (cat & 0xFFFF) >= (wanted & 0xFFFF)) {
            return true;
        }
    }
    return false;
}

// Fabric 10 gives "f/a/ac". Init, DeleteAllEntriesForFabric and Persist all build the key here, so
// they address the same record.
void MakeKey(FabricIndex fabric, char (&key)[PersistentStorageDelegate::kKeyLengthMax + 1]) {
    std::snprintf(key, sizeof(key), "f/%x/ac", fabric);
}

namespace Tags {
// Context tags of the entry struct fields; 0 to 2 below are the target struct fields, and the
// encoders and decoders in this file share all of them.
constexpr TLV::Tag kPrivilege = TLV::ContextTag(1);
constexpr TLV::Tag kAuthMode = TLV::ContextTag(2);
constexpr TLV::Tag kSubjects = TLV::ContextTag(3);
constexpr TLV::Tag kTargets = TLV::ContextTag(4);
constexpr TLV::Tag kFabricIndex = TLV::ContextTag(0xFE);
constexpr TLV::Tag kTargetCluster = TLV::ContextTag(0);
constexpr TLV::Tag kTargetEndpoint = TLV::ContextTag(1);
constexpr TLV::Tag kTargetDeviceType = TLV::ContextTag(2);
}  // namespace Tags

// An absent optional is written as a TLV null under the same tag, which GetNullable turns back
// into an empty optional.
template <class T>
CHIP_ERROR PutNullable(TLV::TLVWriter& writer, TLV::Tag tag, const std::optional<T>& value) {
    return value ? writer.Put(tag, *value) : writer.PutNull(tag);
}

// A null element resets the optional; any other element is read as T, and a type mismatch returns
// the reader's error.
template <class T>
CHIP_ERROR GetNullable(TLV::TLVReader& reader, std::optional<T>& value) {
    if (reader.GetType() == TLV::kTLVType_Null) {
        value.reset();
        return CHIP_NO_ERROR;
    }
    T raw;
    ReturnErrorOnFailure(reader.Get(raw));
    value = raw;
    return CHIP_NO_ERROR;
}

// Each target is an anonymous struct that always carries all three fields, with null for unset
// ones.
CHIP_ERROR EncodeTarget(TLV::TLVWriter& writer, const AccessControl::Target& target) {
    TLV::TLVType outer;
    ReturnErrorOnFailure(
        writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(PutNullable(writer, Tags::kTargetCluster, target.cluster));
    ReturnErrorOnFailure(PutNullable(writer, Tags::kTargetEndpoint, target.endpoint));
    ReturnErrorOnFailure(PutNullable(writer, Tags::kTargetDeviceType, target.deviceType));
    return writer.EndContainer(outer);
}

CHIP_ERROR DecodeTarget(TLV::TLVReader& reader, AccessControl::Target& target) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    // Reset first, so fields missing from the data stay empty; unknown tags fall through the
    // if-chain and are skipped.
    target = {};
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        const TLV::Tag tag = reader.GetTag();
        if (tag == Tags::kTargetCluster) {
            ReturnErrorOnFailure(GetNullable(reader, target.cluster));
        } else if (tag == Tags::kTargetEndpoint) {
            ReturnErrorOnFailure(GetNullable(reader, target.endpoint));
        } else if (tag == Tags::kTargetDeviceType) {
            ReturnErrorOnFailure(GetNullable(reader, target.deviceType));
        }
    }
    // The loop only ends normally at END_OF_TLV; any other error from Next is returned.
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
    return reader.ExitContainer(outer);
}

CHIP_ERROR DecodeSubjects(TLV::TLVReader& reader, AccessControl::Entry& entry) {
    entry.subjectCount = 0;
    // Null stands for an empty list, matching what EncodeEntry writes when subjectCount is 0.
    if (reader.GetType() == TLV::kTLVType_Null) {
        return CHIP_NO_ERROR;
    }
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Array, CHIP_ERROR_WRONG_TLV_TYPE);
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        // Checked before the write, so a list longer than kSubjectsPerEntry fails with
        // INVALID_LIST_LENGTH instead of overrunning `subjects`.
        VerifyOrReturnError(entry.subjectCount < AccessControl::kSubjectsPerEntry,
                            CHIP_ERROR_INVALID_LIST_LENGTH);
        ReturnErrorOnFailure(reader.Get(entry.subjects[entry.subjectCount]));
        entry.subjectCount++;
    }
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
    return reader.ExitContainer(outer);
}

CHIP_ERROR DecodeTargets(TLV::TLVReader& reader, AccessControl::Entry& entry) {
    entry.targetCount = 0;
    // Targets follow the same null-or-array rule as subjects, with a kTargetsPerEntry bound.
    if (reader.GetType() == TLV::kTLVType_Null) {
        return CHIP_NO_ERROR;
    }
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Array, CHIP_ERROR_WRONG_TLV_TYPE);
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        VerifyOrReturnError(entry.targetCount < AccessControl::kTargetsPerEntry,
                            CHIP_ERROR_INVALID_LIST_LENGTH);
        ReturnErrorOnFailure(DecodeTarget(reader, entry.targets[entry.targetCount]));
        entry.targetCount++;
    }
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
    return reader.ExitContainer(outer);
}

}  // namespace

// Neither Manage nor Operate implies ProxyView, e.g. granted Manage with required ProxyView gives
// false. The final return covers raw values outside the enum.
bool PrivilegeGrants(Privilege granted, Privilege required) {
    if (granted == required) {
        return true;
    }
    switch (granted) {
        case Privilege::kAdminister:
            return true;
        case Privilege::kManage:
            return required == Privilege::kOperate || required == Privilege::kView;
        case Privilege::kOperate:
        case Privilege::kProxyView:
            return required == Privilege::kView;
        case Privilege::kView:
            return false;
    }
    return false;
}

AccessControl& GetAccessControl() {
    // Function-local static, constructed on first use.
    static AccessControl instance;
    return instance;
}

CHIP_ERROR AccessControl::Init(PersistentStorageDelegate* storage, DeviceTypeResolver* resolver) {
    storage_ = storage;
    resolver_ = resolver;
    // Clearing every slot first means a repeated Init drops entries held in memory, and null
    // storage leaves all fabrics empty.
    fabrics_ = {};
    if (storage_ == nullptr) {
        return CHIP_NO_ERROR;
    }
    uint8_t buffer[kStoredEntriesMax];
    // Fabric index n is kept in fabrics_[n - 1]. A storage error other than not-found ends Init
    // with that error, keeping the fabrics already loaded.
    for (FabricIndex fabric = 1; fabric <= kMaxFabrics; fabric++) {
        char key[PersistentStorageDelegate::kKeyLengthMax + 1];
        MakeKey(fabric, key);
        // Passed as the capacity and then used as the length read, which bounds the span handed to
        // DecodeEntries.
        uint16_t size = sizeof(buffer);
        const CHIP_ERROR err = storage_->SyncGetKeyValue(key, buffer, size);
        if (err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) {
            continue;
        }
        ReturnErrorOnFailure(err);
        FabricEntries& slot = fabrics_[fabric - 1];
        // A damaged record loses that fabric's entries rather than the device's start-up.
        if (!DecodeEntries({buffer, size}, fabric, slot.entries, slot.count).IsSuccess()) {
            // DecodeEntries may have filled some entries and `count` before failing, so the whole
            // slot is reset.
            slot = {};
        }
    }
    return CHIP_NO_ERROR;
}

const AccessControl::FabricEntries* AccessControl::Find(FabricIndex fabric) const {
    // Index 0 (undefined) and indexes above kMaxFabrics have no slot; callers treat null as an
    // invalid fabric.
    if (fabric == kUndefinedFabricIndex || fabric > kMaxFabrics) {
        return nullptr;
    }
    return &fabrics_[fabric - 1];
}

AccessControl::FabricEntries* AccessControl::Find(FabricIndex fabric) {
    // Reuses the const overload so the range check lives in one place.
    return const_cast<FabricEntries*>(static_cast<const AccessControl*>(this)->Find(fabric));
}

CHIP_ERROR AccessControl::Check(const SubjectDescriptor& subject, const RequestPath& path,
                                Privilege required) const {
    // A commissioning PASE session is allowed without consulting any entry.
    if (subject.authMode == AuthMode::kPase && subject.isCommissioning) {
        return CHIP_NO_ERROR;
    }
    const FabricEntries* entries = Find(subject.fabricIndex);
    VerifyOrReturnError(entries != nullptr, CHIP_ERROR_ACCESS_DENIED);
    // Allowed as soon as any entry grants, so the order of entries does not change the result.
    for (size_t i = 0; i < entries->count; i++) {
        if (EntryGrants(entries->entries[i], subject, path, required)) {
            return CHIP_NO_ERROR;
        }
    }
    return CHIP_ERROR_ACCESS_DENIED;
}

bool AccessControl::EntryGrants(const Entry& entry, const SubjectDescriptor& subject,
                                const RequestPath& path, Privilege required) const {
    if (entry.authMode != subject.authMode || !PrivilegeGrants(entry.privilege, required)) {
        return false;
    }
    // An empty subject list matches any subject that uses the entry's auth mode.
    bool subjectMatches = entry.subjectCount == 0;
    for (NodeId candidate : entry.Subjects()) {
        // CAT matching applies only to CASE sessions; group and other entries need an exact
        // subject value.
        if (candidate == subject.subject ||
            (subject.authMode == AuthMode::kCase && IsCatSubject(candidate) &&
             CatMatches(candidate, subject.cats))) {
            subjectMatches = true;
            break;
        }
    }
    if (!subjectMatches) {
        return false;
    }
    // An empty target list covers every path; otherwise one matching target is enough.
    if (entry.targetCount == 0) {
        return true;
    }
    for (const Target& target : entry.Targets()) {
        if (TargetMatches(target, path)) {
            return true;
        }
    }
    return false;
}

bool AccessControl::TargetMatches(const Target& target, const RequestPath& path) const {
    // Every field present in the target must match, e.g. {cluster 6} matches cluster 6 on any
    // endpoint. A device type also needs a resolver, and without one the target never matches.
    if (target.cluster && *target.cluster != path.cluster) {
        return false;
    }
    if (target.endpoint && *target.endpoint != path.endpoint) {
        return false;
    }
    if (target.deviceType) {
        return resolver_ != nullptr &&
               resolver_->IsDeviceTypeOnEndpoint(*target.deviceType, path.endpoint);
    }
    return true;
}

bool AccessControl::IsValid(const Entry& entry) {
    const auto privilege = static_cast<uint8_t>(entry.privilege);
    // Range check on the raw value, since decoded privileges are cast from a byte without
    // checking.
    if (privilege < 1 || privilege > 5 || entry.subjectCount > kSubjectsPerEntry ||
        entry.targetCount > kTargetsPerEntry) {
        return false;
    }
    switch (entry.authMode) {
        case AuthMode::kCase:
            for (NodeId subject : entry.Subjects()) {
                if (!IsOperationalNodeId(subject) &&
                    !(IsCatSubject(subject) && (subject & 0xFFFF))) {
                    return false;
                }
            }
            break;
        case AuthMode::kGroup:
            // Groups cannot administer; subjects are group ids.
            if (entry.privilege == Privilege::kAdminister) {
                return false;
            }
            for (NodeId subject : entry.Subjects()) {
                // Group subjects must lie in 1..0xFFFF.
                if (subject == 0 || subject > 0xFFFF) {
                    return false;
                }
            }
            break;
        default:
            return false;  // PASE entries are implicit, never stored
    }
    for (const Target& target : entry.Targets()) {
        // A target must name at least one field and may not pair an endpoint with a device type.
        if ((!target.cluster && !target.endpoint && !target.deviceType) ||
            (target.endpoint && target.deviceType)) {
            return false;
        }
    }
    return true;
}

size_t AccessControl::GetEntryCount(FabricIndex fabric) const {
    const FabricEntries* entries = Find(fabric);
    // An invalid fabric reads as zero entries, the same as an empty one.
    return entries ? entries->count : 0;
}

CHIP_ERROR AccessControl::ReadEntry(FabricIndex fabric, size_t index, Entry& out) const {
    const FabricEntries* entries = Find(fabric);
    // An invalid fabric and an index past the count both give NOT_FOUND.
    VerifyOrReturnError(entries != nullptr && index < entries->count, CHIP_ERROR_NOT_FOUND);
    out = entries->entries[index];
    return CHIP_NO_ERROR;
}

CHIP_ERROR AccessControl::SetEntries(FabricIndex fabric, std::span<const Entry> entries) {
    FabricEntries* slot = Find(fabric);
    VerifyOrReturnError(slot != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(entries.size() <= kEntriesPerFabric, CHIP_ERROR_NO_MEMORY);
    // Every entry is validated before the slot is touched, so one bad entry leaves the old list in
    // place.
    for (const Entry& entry : entries) {
        VerifyOrReturnError(IsValid(entry), CHIP_ERROR_INVALID_ARGUMENT);
    }
    const FabricEntries previous = *slot;
    slot->count = 0;
    for (const Entry& entry : entries) {
        slot->entries[slot->count] = entry;
        // The stored copy takes the target fabric, whatever fabricIndex the caller set.
        slot->entries[slot->count].fabricIndex = fabric;
        slot->count++;
    }
    // An empty span clears the slot, and Persist then deletes the record. If persisting fails, the
    // slot is restored from `previous` and the listener is not told.
    const CHIP_ERROR err = Persist(fabric);
    if (!err.IsSuccess()) {
        *slot = previous;
        return err;
    }
    if (listener_ != nullptr) {
        listener_->OnEntriesChanged(fabric);
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR AccessControl::AppendEntry(FabricIndex fabric, const Entry& entry) {
    FabricEntries* slot = Find(fabric);
    VerifyOrReturnError(slot != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(slot->count < kEntriesPerFabric, CHIP_ERROR_NO_MEMORY);
    // Copies the current entries plus the new one and hands them to SetEntries, so an append is
    // validated, stamped with the fabric and persisted like a full write.
    std::array<Entry, kEntriesPerFabric> entries = slot->entries;
    entries[slot->count] = entry;
    return SetEntries(fabric, {entries.data(), slot->count + 1});
}

CHIP_ERROR AccessControl::DeleteAllEntriesForFabric(FabricIndex fabric) {
    FabricEntries* slot = Find(fabric);
    VerifyOrReturnError(slot != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    const bool hadEntries = slot->count > 0;
    *slot = {};
    if (storage_ != nullptr) {
        char key[PersistentStorageDelegate::kKeyLengthMax + 1];
        MakeKey(fabric, key);
        const CHIP_ERROR err = storage_->SyncDeleteKeyValue(key);
        VerifyOrReturnError(err.IsSuccess() || err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND,
                            err);
    }
    // The listener is told only when entries actually went away.
    if (hadEntries && listener_ != nullptr) {
        listener_->OnEntriesChanged(fabric);
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR AccessControl::Persist(FabricIndex fabric) {
    // Without storage, persisting counts as success.
    VerifyOrReturnError(storage_ != nullptr, CHIP_NO_ERROR);
    // Not null-checked: callers pass a fabric that Find has already accepted.
    const FabricEntries* slot = Find(fabric);
    char key[PersistentStorageDelegate::kKeyLengthMax + 1];
    MakeKey(fabric, key);
    // An empty list deletes the key instead of storing an empty array, and a key that is already
    // missing is not an error.
    if (slot->count == 0) {
        const CHIP_ERROR err = storage_->SyncDeleteKeyValue(key);
        return err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND ? CHIP_NO_ERROR : err;
    }
    uint8_t buffer[kStoredEntriesMax];
    size_t length = 0;
    ReturnErrorOnFailure(EncodeEntries({slot->entries.data(), slot->count}, buffer, length));
    // The length fits in uint16_t because the buffer is kStoredEntriesMax bytes.
    return storage_->SyncSetKeyValue(key, buffer, static_cast<uint16_t>(length));
}

CHIP_ERROR AccessControl::EncodeEntry(TLV::TLVWriter& writer, TLV::Tag tag, const Entry& entry) {
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(Tags::kPrivilege, static_cast<uint8_t>(entry.privilege)));
    ReturnErrorOnFailure(writer.Put(Tags::kAuthMode, static_cast<uint8_t>(entry.authMode)));
    TLV::TLVType list;
    // Empty subject and target lists are written as null, which DecodeSubjects and DecodeTargets
    // read back as a count of 0.
    if (entry.subjectCount == 0) {
        ReturnErrorOnFailure(writer.PutNull(Tags::kSubjects));
    } else {
        ReturnErrorOnFailure(writer.StartContainer(Tags::kSubjects, TLV::kTLVType_Array, list));
        for (NodeId subject : entry.Subjects()) {
            ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), subject));
        }
        ReturnErrorOnFailure(writer.EndContainer(list));
    }
    if (entry.targetCount == 0) {
        ReturnErrorOnFailure(writer.PutNull(Tags::kTargets));
    } else {
        ReturnErrorOnFailure(writer.StartContainer(Tags::kTargets, TLV::kTLVType_Array, list));
        for (const Target& target : entry.Targets()) {
            ReturnErrorOnFailure(EncodeTarget(writer, target));
        }
        ReturnErrorOnFailure(writer.EndContainer(list));
    }
    ReturnErrorOnFailure(writer.Put(Tags::kFabricIndex, entry.fabricIndex));
    return writer.EndContainer(outer);
}

CHIP_ERROR AccessControl::DecodeEntry(TLV::TLVReader& reader, FabricIndex fabric, Entry& out) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    // The entry starts from defaults stamped with the caller's fabric; the fabric index tag in the
    // data falls through the if-chain and is ignored.
    out = {};
    out.fabricIndex = fabric;
    bool havePrivilege = false, haveAuthMode = false, haveSubjects = false, haveTargets = false;
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        const TLV::Tag tag = reader.GetTag();
        uint8_t raw = 0;
        if (tag == Tags::kPrivilege) {
            // Privilege and auth mode are cast without a range check; DecodeEntries runs IsValid
            // on each entry afterwards.
            ReturnErrorOnFailure(reader.Get(raw));
            out.privilege = static_cast<Privilege>(raw);
            havePrivilege = true;
        } else if (tag == Tags::kAuthMode) {
            ReturnErrorOnFailure(reader.Get(raw));
            out.authMode = static_cast<AuthMode>(raw);
            haveAuthMode = true;
        } else if (tag == Tags::kSubjects) {
            ReturnErrorOnFailure(DecodeSubjects(reader, out));
            haveSubjects = true;
        } else if (tag == Tags::kTargets) {
            ReturnErrorOnFailure(DecodeTargets(reader, out));
            haveTargets = true;
        }
    }
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
    ReturnErrorOnFailure(reader.ExitContainer(outer));
    // All four fields must appear, even if only as null lists; a missing one fails with
    // MISSING_TLV_ELEMENT.
    VerifyOrReturnError(havePrivilege && haveAuthMode && haveSubjects && haveTargets,
                        CHIP_ERROR_MISSING_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

CHIP_ERROR AccessControl::EncodeEntries(std::span<const Entry> entries, std::span<uint8_t> buffer,
                                        size_t& length) {
    TLV::TLVWriter writer;
    writer.Init(buffer);
    TLV::TLVType outer;
    // The record is an anonymous array of anonymous entry structs, the layout DecodeEntries
    // expects.
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Array, outer));
    for (const Entry& entry : entries) {
        ReturnErrorOnFailure(EncodeEntry(writer, TLV::AnonymousTag(), entry));
    }
    ReturnErrorOnFailure(writer.EndContainer(outer));
    // `length` is set only when the whole array was written.
    length = writer.GetLengthWritten();
    return CHIP_NO_ERROR;
}

CHIP_ERROR AccessControl::DecodeEntries(std::span<const uint8_t> data, FabricIndex fabric,
                                        std::span<Entry> out, size_t& count) {
    TLV::TLVReader reader;
    reader.Init(data);
    // The first element must be an anonymous array; anything after it is not examined.
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Array, TLV::AnonymousTag()));
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    count = 0;
    CHIP_ERROR err;
    // `count` grows only after an entry decodes and passes IsValid. On failure, `out` keeps the
    // entries before the bad one and `count` says how many there are.
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        // More entries than `out` holds fails with INVALID_LIST_LENGTH.
        VerifyOrReturnError(count < out.size(), CHIP_ERROR_INVALID_LIST_LENGTH);
        ReturnErrorOnFailure(DecodeEntry(reader, fabric, out[count]));
        VerifyOrReturnError(IsValid(out[count]), CHIP_ERROR_INVALID_ARGUMENT);
        count++;
    }
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
    return reader.ExitContainer(outer);
}

}  // namespace chip::Access
