// Command fields of the clusters this stack serves, in the generated form: a DecodableType per
// accepted command (Decode from the CommandFields structure; missing mandatory fields fail) and
// a Type per generated response (GetCommandId(), Encode).
#pragma once

#include <cstdint>
#include <optional>

#include "chip/app/clusters/accessors.h"
#include "chip/app/clusters/ids.h"
#include "chip/app/data_model/encode_decode.h"
#include "chip/core/tlv_reader.h"
#include "chip/core/tlv_writer.h"

namespace chip::app::Clusters {

namespace detail {

// Calls field(tagNumber, reader) for each context-tagged member of the structure the reader is
// on; other members are skipped.
template <class F>
CHIP_ERROR DecodeStruct(TLV::TLVReader& reader, F&& field) {
    // Precondition: the reader is already positioned on the fields element itself. Anything other
    // than a structure, including a missing element type, fails with CHIP_ERROR_WRONG_TLV_TYPE
    // before any member is read.
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    // Next returns CHIP_ERROR_END_OF_TLV once the last member of the structure has been passed.
    // Any other error ends the decode through the check below.
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        // Members with anonymous or profile tags never reach the callback. The callbacks return
        // CHIP_NO_ERROR for context tags they do not know, so extra fields are tolerated.
        if (reader.GetTag().IsContext()) {
            // Context tag numbers fit in eight bits, so this cast keeps the full number. The first
            // error returned by a field callback aborts the whole decode.
            ReturnErrorOnFailure(field(static_cast<uint8_t>(reader.GetTag().Number()), reader));
        }
    }
    // Only the normal end of the container is accepted; a read error inside the structure is
    // returned to the caller as is.
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
    // Leaving the container puts the reader back at the outer level, so a nested DecodeStruct call
    // hands control back to its enclosing loop.
    return reader.ExitContainer(outer);
}

// Encodes a structure whose members `members(writer)` writes.
template <class F>
CHIP_ERROR EncodeStruct(TLV::TLVWriter& writer, TLV::Tag tag, F&& members) {
    TLV::TLVType outer;
    // The structure takes the caller's tag, and the members written inside it use context tags 0,
    // 1 and so on.
    ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(members(writer));
    return writer.EndContainer(outer);
}

// A command without fields.
struct EmptyFields {
    // The fields must still be a structure, though any members in it are ignored. An empty
    // structure decodes, while a missing or non-structure element fails.
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        return DecodeStruct(reader, [](uint8_t, TLV::TLVReader&) { return CHIP_NO_ERROR; });
    }
};

// Marks the field as present and decodes it in place. A repeated tag is decoded again, so the last
// value wins. If decoding fails, the error leaves DecodeStruct before the presence check runs.
template <class T>
CHIP_ERROR Field(TLV::TLVReader& reader, T& value, bool& seen) {
    seen = true;
    return DataModel::Decode(reader, value);
}

}  // namespace detail

namespace Identify::Commands {
namespace Identify {
struct DecodableType {
    uint16_t identifyTime = 0;
    // Example: {0: 10} yields identifyTime 10. {0: 10, 5: 1} also yields 10 because tag 5 is
    // ignored. {} fails with CHIP_ERROR_MISSING_TLV_ELEMENT.
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        bool seen = false;
        ReturnErrorOnFailure(detail::DecodeStruct(reader, [&](uint8_t tag, TLV::TLVReader& r) {
            return tag == 0 ? detail::Field(r, identifyTime, seen) : CHIP_NO_ERROR;
        }));
        return seen ? CHIP_NO_ERROR : CHIP_ERROR_MISSING_TLV_ELEMENT;
    }
};
}  // namespace Identify
namespace TriggerEffect {
struct DecodableType {
    // These defaults are visible only before Decode; a successful Decode has overwritten both,
    // since both tags are required.
    EffectIdentifierEnum effectIdentifier = EffectIdentifierEnum::kBlink;
    EffectVariantEnum effectVariant = EffectVariantEnum::kDefault;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        bool seenId = false, seenVariant = false;
        ReturnErrorOnFailure(detail::DecodeStruct(reader, [&](uint8_t tag, TLV::TLVReader& r) {
            if (tag == 0)
                return detail::Field(r, effectIdentifier, seenId);
            if (tag == 1)
                return detail::Field(r, effectVariant, seenVariant);
            return CHIP_NO_ERROR;
        }));
        // Both tags 0 and 1 must appear. The order does not matter, because each lambda call
        // matches on the tag alone.
        return seenId && seenVariant ? CHIP_NO_ERROR : CHIP_ERROR_MISSING_TLV_ELEMENT;
    }
};
}  // namespace TriggerEffect
}  // namespace Identify::Commands

namespace Groups::Commands {
namespace AddGroup {
struct DecodableType {
    GroupId groupID = 0;
    CharSpan groupName;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        bool seenId = false, seenName = false;
        ReturnErrorOnFailure(detail::DecodeStruct(reader, [&](uint8_t tag, TLV::TLVReader& r) {
            if (tag == 0)
                return detail::Field(r, groupID, seenId);
            if (tag == 1)
                return detail::Field(r, groupName, seenName);
            return CHIP_NO_ERROR;
        }));
        // The id and the name are both mandatory; a message with only groupID fails as missing.
        return seenId && seenName ? CHIP_NO_ERROR : CHIP_ERROR_MISSING_TLV_ELEMENT;
    }
};
}  // namespace AddGroup
namespace AddGroupIfIdentifying {
using DecodableType = AddGroup::DecodableType;
}
namespace ViewGroup {
struct DecodableType {
    GroupId groupID = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        bool seen = false;
        ReturnErrorOnFailure(detail::DecodeStruct(reader, [&](uint8_t tag, TLV::TLVReader& r) {
            return tag == 0 ? detail::Field(r, groupID, seen) : CHIP_NO_ERROR;
        }));
        return seen ? CHIP_NO_ERROR : CHIP_ERROR_MISSING_TLV_ELEMENT;
    }
};
}  // namespace ViewGroup
namespace RemoveGroup {
using DecodableType = ViewGroup::DecodableType;
}
namespace RemoveAllGroups {
using DecodableType = detail::EmptyFields;
}
namespace GetGroupMembership {
struct DecodableType {
    // Caps the decoded list. The ninth entry fails with CHIP_ERROR_INVALID_LIST_LENGTH before it
    // is read.
    static constexpr size_t kMaxGroups = 8;
    // Only the first groupCount entries hold decoded ids; the rest stay zero.
    GroupId groupList[kMaxGroups] = {};
    size_t groupCount = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        bool seen = false;
        ReturnErrorOnFailure(detail::DecodeStruct(reader, [&](uint8_t tag, TLV::TLVReader& r) {
            if (tag != 0)
                return CHIP_NO_ERROR;
            // Set before the array is checked, so an empty array counts as present and leaves
            // groupCount at 0.
            seen = true;
            VerifyOrReturnError(r.GetType() == TLV::kTLVType_Array, CHIP_ERROR_WRONG_TLV_TYPE);
            TLV::TLVType outer;
            ReturnErrorOnFailure(r.EnterContainer(outer));
            CHIP_ERROR err;
            while ((err = r.Next()) == CHIP_NO_ERROR) {
                // Example: an array of 8 ids fills groupList[0..7]. With 9 ids, Next succeeds a
                // ninth time while groupCount is 8, and the decode fails.
                VerifyOrReturnError(groupCount < kMaxGroups, CHIP_ERROR_INVALID_LIST_LENGTH);
                ReturnErrorOnFailure(r.Get(groupList[groupCount++]));
            }
            VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
            // Leaving the array lets the outer DecodeStruct loop continue with the next member of
            // the command structure.
            return r.ExitContainer(outer);
        }));
        return seen ? CHIP_NO_ERROR : CHIP_ERROR_MISSING_TLV_ELEMENT;
    }
};
}  // namespace GetGroupMembership
// Responses: status and group id (AddGroup, RemoveGroup), plus the name (ViewGroup).
template <CommandId kId>
struct GroupStatusResponse {
    // The command id comes from the template argument; for example, ViewGroupResponse::Type
    // reports 0x01.
    static constexpr CommandId GetCommandId() { return kId; }
    uint8_t status = 0;
    GroupId groupID = 0;
    // Tag 2 is written only when a name is set. Responses that leave it empty carry just the
    // status and the group id.
    std::optional<CharSpan> groupName;
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        return detail::EncodeStruct(writer, tag, [this](TLV::TLVWriter& w) -> CHIP_ERROR {
            ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), status));
            ReturnErrorOnFailure(w.Put(TLV::ContextTag(1), groupID));
            if (groupName) {
                ReturnErrorOnFailure(w.Put(TLV::ContextTag(2), *groupName));
            }
            return CHIP_NO_ERROR;
        });
    }
};
namespace AddGroupResponse {
using Type = GroupStatusResponse<0x00>;
}
namespace ViewGroupResponse {
using Type = GroupStatusResponse<0x01>;
}
namespace RemoveGroupResponse {
using Type = GroupStatusResponse<0x03>;
}
namespace GetGroupMembershipResponse {
struct Type {
    static constexpr CommandId GetCommandId() { return 0x02; }
    // Encoded as a TLV null when it holds no value.
    DataModel::Nullable<uint8_t> capacity;
    // The span does not own the ids; they must stay alive until Encode has run.
    std::span<const GroupId> groupList;
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        return detail::EncodeStruct(writer, tag, [this](TLV::TLVWriter& w) -> CHIP_ERROR {
            ReturnErrorOnFailure(DataModel::Encode(w, TLV::ContextTag(0), capacity));
            return DataModel::Encode(w, TLV::ContextTag(1), groupList);
        });
    }
};
}  // namespace GetGroupMembershipResponse
}  // namespace Groups::Commands

namespace OnOff::Commands {
namespace Off {
using DecodableType = detail::EmptyFields;
}
namespace On {
using DecodableType = detail::EmptyFields;
}
namespace Toggle {
using DecodableType = detail::EmptyFields;
}
namespace OnWithRecallGlobalScene {
using DecodableType = detail::EmptyFields;
}
namespace OffWithEffect {
struct DecodableType {
    // Plain bytes, so any value from 0 to 255 decodes without range checks.
    uint8_t effectIdentifier = 0;
    uint8_t effectVariant = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        bool seenId = false, seenVariant = false;
        ReturnErrorOnFailure(detail::DecodeStruct(reader, [&](uint8_t tag, TLV::TLVReader& r) {
            if (tag == 0)
                return detail::Field(r, effectIdentifier, seenId);
            if (tag == 1)
                return detail::Field(r, effectVariant, seenVariant);
            return CHIP_NO_ERROR;
        }));
        return seenId && seenVariant ? CHIP_NO_ERROR : CHIP_ERROR_MISSING_TLV_ELEMENT;
    }
};
}  // namespace OffWithEffect
namespace OnWithTimedOff {
struct DecodableType {
    uint8_t onOffControl = 0;  // bit 0: accept only when on
    uint16_t onTime = 0;
    uint16_t offWaitTime = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        bool seenControl = false, seenOn = false, seenOff = false;
        ReturnErrorOnFailure(detail::DecodeStruct(reader, [&](uint8_t tag, TLV::TLVReader& r) {
            if (tag == 0)
                return detail::Field(r, onOffControl, seenControl);
            if (tag == 1)
                return detail::Field(r, onTime, seenOn);
            if (tag == 2)
                return detail::Field(r, offWaitTime, seenOff);
            return CHIP_NO_ERROR;
        }));
        // All three tags are required. For example, {0: 1, 1: 50} without tag 2 fails as missing.
        return seenControl && seenOn && seenOff ? CHIP_NO_ERROR : CHIP_ERROR_MISSING_TLV_ELEMENT;
    }
};
}  // namespace OnWithTimedOff
}  // namespace OnOff::Commands

namespace GeneralCommissioning {
// Sent as the errorCode of the three commissioning responses, through its uint8_t underlying type.
enum class CommissioningErrorEnum : uint8_t {
    kOk = 0,
    kValueOutsideRange = 1,
    kInvalidAuthentication = 2,
    kNoFailSafe = 3,
    kBusyWithOtherAdmin = 4,
};
enum class RegulatoryLocationTypeEnum : uint8_t { kIndoor = 0, kOutdoor = 1, kIndoorOutdoor = 2 };
namespace Commands {
namespace ArmFailSafe {
struct DecodableType {
    uint16_t expiryLengthSeconds = 0;
    // The breadcrumb is a full 64-bit value, and it is mandatory along with the expiry.
    uint64_t breadcrumb = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        bool seenExpiry = false, seenBreadcrumb = false;
        ReturnErrorOnFailure(detail::DecodeStruct(reader, [&](uint8_t tag, TLV::TLVReader& r) {
            if (tag == 0)
                return detail::Field(r, expiryLengthSeconds, seenExpiry);
            if (tag == 1)
                return detail::Field(r, breadcrumb, seenBreadcrumb);
            return CHIP_NO_ERROR;
        }));
        return seenExpiry && seenBreadcrumb ? CHIP_NO_ERROR : CHIP_ERROR_MISSING_TLV_ELEMENT;
    }
};
}  // namespace ArmFailSafe
namespace SetRegulatoryConfig {
struct DecodableType {
    RegulatoryLocationTypeEnum newRegulatoryConfig = RegulatoryLocationTypeEnum::kIndoor;
    CharSpan countryCode;
    uint64_t breadcrumb = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        bool seenConfig = false, seenCode = false, seenBreadcrumb = false;
        ReturnErrorOnFailure(detail::DecodeStruct(reader, [&](uint8_t tag, TLV::TLVReader& r) {
            if (tag == 0)
                return detail::Field(r, newRegulatoryConfig, seenConfig);
            if (tag == 1)
                return detail::Field(r, countryCode, seenCode);
            if (tag == 2)
                return detail::Field(r, breadcrumb, seenBreadcrumb);
            return CHIP_NO_ERROR;
        }));
        // All three tags 0, 1 and 2 must be present.
        return seenConfig && seenCode && seenBreadcrumb ? CHIP_NO_ERROR
                                                        : CHIP_ERROR_MISSING_TLV_ELEMENT;
    }
};
}  // namespace SetRegulatoryConfig
namespace CommissioningComplete {
using DecodableType = detail::EmptyFields;
}
// The three responses share their shape: ErrorCode and DebugText.
template <CommandId kId>
struct CommissioningResponse {
    static constexpr CommandId GetCommandId() { return kId; }
    CommissioningErrorEnum errorCode = CommissioningErrorEnum::kOk;
    CharSpan debugText;
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        return detail::EncodeStruct(writer, tag, [this](TLV::TLVWriter& w) -> CHIP_ERROR {
            ReturnErrorOnFailure(DataModel::Encode(w, TLV::ContextTag(0), errorCode));
            // The debug text is always written, as an empty string when debugText was never set.
            return w.Put(TLV::ContextTag(1), debugText);
        });
    }
};
namespace ArmFailSafeResponse {
using Type = CommissioningResponse<ArmFailSafeResponse::Id>;
}
namespace SetRegulatoryConfigResponse {
using Type = CommissioningResponse<SetRegulatoryConfigResponse::Id>;
}
namespace CommissioningCompleteResponse {
using Type = CommissioningResponse<CommissioningCompleteResponse::Id>;
}
}  // namespace Commands
}  // namespace GeneralCommissioning

namespace GeneralDiagnostics::Commands {
namespace TestEventTrigger {
struct DecodableType {
    // The key is decoded with no length check; any byte string is accepted here.
    ByteSpan enableKey;
    uint64_t eventTrigger = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        bool seenKey = false, seenTrigger = false;
        ReturnErrorOnFailure(detail::DecodeStruct(reader, [&](uint8_t tag, TLV::TLVReader& r) {
            if (tag == 0)
                return detail::Field(r, enableKey, seenKey);
            if (tag == 1)
                return detail::Field(r, eventTrigger, seenTrigger);
            return CHIP_NO_ERROR;
        }));
        return seenKey && seenTrigger ? CHIP_NO_ERROR : CHIP_ERROR_MISSING_TLV_ELEMENT;
    }
};
}  // namespace TestEventTrigger
namespace TimeSnapshot {
using DecodableType = detail::EmptyFields;
}
namespace TimeSnapshotResponse {
struct Type {
    static constexpr CommandId GetCommandId() { return TimeSnapshotResponse::Id; }
    uint64_t systemTimeMs = 0;
    // Encoded as TLV null when no POSIX time is available.
    DataModel::Nullable<uint64_t> posixTimeMs;
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        return detail::EncodeStruct(writer, tag, [this](TLV::TLVWriter& w) -> CHIP_ERROR {
            ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), systemTimeMs));
            return DataModel::Encode(w, TLV::ContextTag(1), posixTimeMs);
        });
    }
};
}  // namespace TimeSnapshotResponse
}  // namespace GeneralDiagnostics::Commands

namespace AdministratorCommissioning::Commands {
namespace OpenCommissioningWindow {
struct DecodableType {
    uint16_t commissioningTimeout = 0;
    ByteSpan PAKEPasscodeVerifier;
    uint16_t discriminator = 0;
    uint32_t iterations = 0;
    ByteSpan salt;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        // The flags s0 to s4 track tags 0 to 4 in order. The decode succeeds only when all five
        // fields have arrived.
        bool s0 = false, s1 = false, s2 = false, s3 = false, s4 = false;
        ReturnErrorOnFailure(detail::DecodeStruct(reader, [&](uint8_t tag, TLV::TLVReader& r) {
            switch (tag) {
                case 0:
                    return detail::Field(r, commissioningTimeout, s0);
                case 1:
                    return detail::Field(r, PAKEPasscodeVerifier, s1);
                case 2:
                    return detail::Field(r, discriminator, s2);
                case 3:
                    return detail::Field(r, iterations, s3);
                case 4:
                    return detail::Field(r, salt, s4);
                default:
                    return CHIP_NO_ERROR;
            }
        }));
        return s0 && s1 && s2 && s3 && s4 ? CHIP_NO_ERROR : CHIP_ERROR_MISSING_TLV_ELEMENT;
    }
};
}  // namespace OpenCommissioningWindow
namespace RevokeCommissioning {
using DecodableType = detail::EmptyFields;
}
}  // namespace AdministratorCommissioning::Commands

namespace GroupKeyManagement::Commands {
namespace KeySetWrite {
// The group key set structure is only checked for its id here (this device keeps no group keys
// beyond the fabric's IPK).
struct DecodableType {
    uint16_t groupKeySetID = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        bool seenSet = false, seenId = false;
        ReturnErrorOnFailure(detail::DecodeStruct(reader, [&](uint8_t tag, TLV::TLVReader& r) {
            if (tag != 0)
                return CHIP_NO_ERROR;
            // The outer tag counts as seen even when the inner structure lacks tag 0. In that case
            // seenId stays false and the decode reports a missing element.
            seenSet = true;
            // Tag 0 must itself be a structure, because the nested DecodeStruct checks its type.
            // Inside it, only member 0 is read and the other members of the key set are skipped.
            return detail::DecodeStruct(r, [&](uint8_t inner, TLV::TLVReader& s) {
                return inner == 0 ? detail::Field(s, groupKeySetID, seenId) : CHIP_NO_ERROR;
            });
        }));
        // Example: {0: {0: 5, 1: 0}} yields groupKeySetID 5. {0: {}} fails as missing, and {0: 5}
        // fails with CHIP_ERROR_WRONG_TLV_TYPE.
        return seenSet && seenId ? CHIP_NO_ERROR : CHIP_ERROR_MISSING_TLV_ELEMENT;
    }
};
}  // namespace KeySetWrite
namespace KeySetRead {
struct DecodableType {
    uint16_t groupKeySetID = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        bool seen = false;
        ReturnErrorOnFailure(detail::DecodeStruct(reader, [&](uint8_t tag, TLV::TLVReader& r) {
            return tag == 0 ? detail::Field(r, groupKeySetID, seen) : CHIP_NO_ERROR;
        }));
        return seen ? CHIP_NO_ERROR : CHIP_ERROR_MISSING_TLV_ELEMENT;
    }
};
}  // namespace KeySetRead
namespace KeySetRemove {
using DecodableType = KeySetRead::DecodableType;
}
namespace KeySetReadAllIndices {
using DecodableType = detail::EmptyFields;
}
namespace KeySetReadAllIndicesResponse {
struct Type {
    static constexpr CommandId GetCommandId() { return KeySetReadAllIndicesResponse::Id; }
    // The span does not own the ids; the storage behind it must outlive the call to Encode.
    std::span<const uint16_t> groupKeySetIDs;
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        return detail::EncodeStruct(writer, tag, [this](TLV::TLVWriter& w) {
            return DataModel::Encode(w, TLV::ContextTag(0), groupKeySetIDs);
        });
    }
};
}  // namespace KeySetReadAllIndicesResponse
}  // namespace GroupKeyManagement::Commands

}  // namespace chip::app::Clusters
