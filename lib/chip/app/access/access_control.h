// Access control: who may do what on which path. Every read, write, invoke and subscribe path
// is checked against the subject the session stands for.
//
// Subjects: a PASE session is the commissioner (it gets Administer on everything while it is
// open); a CASE session is the peer's operational node id on its fabric, and is granted what the
// ACL entries of that fabric give that node id (or one of its CASE authenticated tags).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "chip/app/data_model_types.h"
#include "chip/core/chip_error.h"
#include "chip/core/persistent_storage_delegate.h"
#include "chip/core/tlv_reader.h"
#include "chip/core/tlv_writer.h"
#include "chip/core/types.h"

namespace chip::Access {

enum class AuthMode : uint8_t { kNone = 0, kPase = 1, kCase = 2, kGroup = 3 };

enum class Privilege : uint8_t {
    kView = 1,
    kProxyView = 2,
    kOperate = 3,
    kManage = 4,
    kAdminister = 5,
};

// CASE authenticated tags: upper 16 bits identifier, lower 16 bits version.
constexpr size_t kMaxCats = 3;
using CATValues = std::array<uint32_t, kMaxCats>;
constexpr NodeId kCatNodeIdPrefix = 0xFFFF'FFFD'0000'0000ULL;

struct SubjectDescriptor {
    FabricIndex fabricIndex = kUndefinedFabricIndex;
    AuthMode authMode = AuthMode::kNone;
    NodeId subject = kUndefinedNodeId;
    CATValues cats{};
    // A PASE session while commissioning: the commissioner.
    bool isCommissioning = false;
};

enum class RequestType : uint8_t {
    kAttributeReadRequest,
    kAttributeWriteRequest,
    kCommandInvokeRequest,
    kEventReadRequest,
};

struct RequestPath {
    ClusterId cluster = kInvalidClusterId;
    EndpointId endpoint = kInvalidEndpointId;
    RequestType requestType = RequestType::kAttributeReadRequest;
};

// Tells whether an endpoint has a device type (for ACL targets naming a device type).
class DeviceTypeResolver {
public:
    virtual ~DeviceTypeResolver() = default;
    virtual bool IsDeviceTypeOnEndpoint(DeviceTypeId deviceType, EndpointId endpoint) = 0;
};

class AccessControl {
public:
    static constexpr size_t kSubjectsPerEntry = 4;
    static constexpr size_t kTargetsPerEntry = 3;
    static constexpr size_t kEntriesPerFabric = 4;
    static constexpr size_t kMaxFabrics = 5;

    struct Target {
        std::optional<ClusterId> cluster;
        std::optional<EndpointId> endpoint;
        std::optional<DeviceTypeId> deviceType;
        bool operator==(const Target&) const = default;
    };

    struct Entry {
        FabricIndex fabricIndex = kUndefinedFabricIndex;
        Privilege privilege = Privilege::kView;
        AuthMode authMode = AuthMode::kCase;
        uint8_t subjectCount = 0;
        std::array<NodeId, kSubjectsPerEntry> subjects{};
        uint8_t targetCount = 0;
        std::array<Target, kTargetsPerEntry> targets{};

        std::span<const NodeId> Subjects() const { return {subjects.data(), subjectCount}; }
        std::span<const Target> Targets() const { return {targets.data(), targetCount}; }
        bool operator==(const Entry&) const = default;
    };

    // Told after the entries of a fabric changed (the Access Control cluster's event).
    class EntryListener {
    public:
        virtual ~EntryListener() = default;
        virtual void OnEntriesChanged(FabricIndex fabric) = 0;
    };

    // Loads the stored entries of every fabric index 1..kMaxFabrics (key "f/<index hex>/ac").
    // Storage may be null (no persistence, for tests).
    CHIP_ERROR Init(PersistentStorageDelegate* storage, DeviceTypeResolver* resolver);
    void SetEntryListener(EntryListener* listener) { listener_ = listener; }

    // CHIP_NO_ERROR when granted, CHIP_ERROR_ACCESS_DENIED otherwise.
    CHIP_ERROR Check(const SubjectDescriptor& subject, const RequestPath& path,
                     Privilege required) const;

    // Checks that an entry is well formed (the Access Control cluster answers ConstraintError
    // otherwise): known privilege and auth mode, subjects allowed for the auth mode, targets
    // with at least one field and not both endpoint and device type.
    static bool IsValid(const Entry& entry);

    size_t GetEntryCount(FabricIndex fabric) const;
    CHIP_ERROR ReadEntry(FabricIndex fabric, size_t index, Entry& out) const;
    // Replaces all entries of a fabric (what a write of the Acl list does); persisted.
    CHIP_ERROR SetEntries(FabricIndex fabric, std::span<const Entry> entries);
    CHIP_ERROR AppendEntry(FabricIndex fabric, const Entry& entry);
    // Drops a fabric's entries (fabric removed, or fail-safe roll-back).
    CHIP_ERROR DeleteAllEntriesForFabric(FabricIndex fabric);

    // One entry as an AccessControlEntryStruct (privilege 1, auth mode 2, subjects 3, targets 4,
    // fabric index 0xFE); what the Acl attribute carries and what is stored.
    static CHIP_ERROR EncodeEntry(TLV::TLVWriter& writer, TLV::Tag tag, const Entry& entry);
    // Reads a struct the reader is on; the fabric index comes from the caller, not the data.
    static CHIP_ERROR DecodeEntry(TLV::TLVReader& reader, FabricIndex fabric, Entry& out);
    // TLV of one fabric's entry list, as stored.
    static CHIP_ERROR EncodeEntries(std::span<const Entry> entries, std::span<uint8_t> buffer,
                                    size_t& length);
    static CHIP_ERROR DecodeEntries(std::span<const uint8_t> data, FabricIndex fabric,
                                    std::span<Entry> out, size_t& count);

private:
    struct FabricEntries {
        std::array<Entry, kEntriesPerFabric> entries{};
        size_t count = 0;
    };

    const FabricEntries* Find(FabricIndex fabric) const;
    FabricEntries* Find(FabricIndex fabric);
    bool EntryGrants(const Entry& entry, const SubjectDescriptor& subject, const RequestPath& path,
                     Privilege required) const;
    bool TargetMatches(const Target& target, const RequestPath& path) const;
    CHIP_ERROR Persist(FabricIndex fabric);

    std::array<FabricEntries, kMaxFabrics> fabrics_{};
    PersistentStorageDelegate* storage_ = nullptr;
    DeviceTypeResolver* resolver_ = nullptr;
    EntryListener* listener_ = nullptr;
};

// The device's access control (what the engine and the Access Control cluster use).
AccessControl& GetAccessControl();

// What the privilege `granted` implies: Administer implies Manage, Operate and View; Manage
// implies Operate and View; Operate implies View; ProxyView implies View.
bool PrivilegeGrants(Privilege granted, Privilege required);

}  // namespace chip::Access
