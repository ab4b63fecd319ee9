/*
 * Serves Basic Information attributes from two sources: info_ for fixed device facts and
 * configuration_ for values such as the software version, unique id and country code. Some
 * attributes are fixed constants instead. Text is cut to each attribute's maximum length before
 * encoding. Write handles only Location, storing the two-character code through configuration_ and
 * reporting the change.
 */
#include <cstdio>
#include <cstring>

#include "chip/app/clusters/root_clusters.h"

namespace chip::app {
namespace {

namespace Attr = Clusters::BasicInformation::Attributes;
using Status = Protocols::InteractionModel::Status;

constexpr uint16_t kDataModelRevision = 17;
constexpr uint32_t kSpecificationVersion = 0x01030000;  // 1.3.0
// Each invoke request may carry one command path.
constexpr uint16_t kMaxPathsPerInvoke = 1;
constexpr size_t kCountryCodeLength = 2;

// Encodes the two minima under context tags 0 and 1; the default-constructed value sends 3 and 3.
struct CapabilityMinimaStruct {
    uint16_t caseSessionsPerFabric = 3;
    uint16_t subscriptionsPerFabric = 3;
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        return Clusters::detail::EncodeStruct(writer, tag, [this](TLV::TLVWriter& w) {
            ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), caseSessionsPerFabric));
            return w.Put(TLV::ContextTag(1), subscriptionsPerFabric);
        });
    }
};

// strnlen stops at maxLength, so longer text is cut and no more than maxLength bytes are read; a
// 40-character name with a limit of 32 sends the first 32.
CHIP_ERROR EncodeText(AttributeValueEncoder& encoder, const char* text, size_t maxLength) {
    return encoder.Encode(CharSpan(text, strnlen(text, maxLength)));
}

}  // namespace

CHIP_ERROR BasicInformationAttrAccess::EncodeString(AttributeValueEncoder& encoder,
                                                    StringGetter getter, size_t maxLength) {
    // 257 bytes holds the largest limit used here, 256 for ProductURL, plus a terminator.
    char buffer[257] = {};
    // Calls the chosen provider getter on info_ through the member-function pointer.
    const CHIP_ERROR err = (info_.*getter)(buffer, sizeof(buffer));
    // A getter that is not implemented yields an empty string; any other error fails the read.
    if (err == CHIP_ERROR_NOT_IMPLEMENTED) {
        buffer[0] = '\0';  // optional value the device does not have
    } else {
        ReturnErrorOnFailure(err);
    }
    return EncodeText(encoder, buffer, maxLength);
}

CHIP_ERROR BasicInformationAttrAccess::Read(const ConcreteReadAttributePath& path,
                                            AttributeValueEncoder& encoder) {
    using DI = DeviceLayer::DeviceInstanceInfoProvider;
    switch (path.mAttributeId) {
        case Attr::DataModelRevision::Id:
            return encoder.Encode(kDataModelRevision);
        case Attr::VendorName::Id:
            return EncodeString(encoder, &DI::GetVendorName, 32);
        case Attr::VendorID::Id: {
            uint16_t vendorId = 0;
            ReturnErrorOnFailure(info_.GetVendorId(vendorId));
            return encoder.Encode(vendorId);
        }
        case Attr::ProductName::Id:
            return EncodeString(encoder, &DI::GetProductName, 32);
        case Attr::ProductID::Id: {
            uint16_t productId = 0;
            ReturnErrorOnFailure(info_.GetProductId(productId));
            return encoder.Encode(productId);
        }
        case Attr::Location::Id: {
            char code[kCountryCodeLength + 1] = {};
            size_t length = 0;
            // A failed read or a code whose length is not 2 is reported as "XX".
            if (!configuration_.GetCountryCode(code, sizeof(code), length).IsSuccess() ||
                length != kCountryCodeLength) {
                return encoder.Encode(CharSpan("XX", kCountryCodeLength));
            }
            return encoder.Encode(CharSpan(code, length));
        }
        case Attr::HardwareVersion::Id: {
            uint16_t version = 0;
            ReturnErrorOnFailure(info_.GetHardwareVersion(version));
            return encoder.Encode(version);
        }
        case Attr::HardwareVersionString::Id:
            return EncodeString(encoder, &DI::GetHardwareVersionString, 64);
        case Attr::SoftwareVersion::Id: {
            uint32_t version = 0;
            ReturnErrorOnFailure(configuration_.GetSoftwareVersion(version));
            return encoder.Encode(version);
        }
        case Attr::SoftwareVersionString::Id: {
            char text[65] = {};
            // 65 bytes fits the 64-character limit plus a terminator.
            ReturnErrorOnFailure(configuration_.GetSoftwareVersionString(text, sizeof(text)));
            return EncodeText(encoder, text, 64);
        }
        case Attr::ManufacturingDate::Id: {
            uint16_t year = 0;
            uint8_t month = 0, day = 0;
            char text[17] = {};
            // The date is formatted as four-digit year, two-digit month and two-digit day. If the
            // date cannot be read, an empty string is sent.
            if (info_.GetManufacturingDate(year, month, day).IsSuccess()) {
                std::snprintf(text, sizeof(text), "%04u%02u%02u", year, month, day);
            }
            return EncodeText(encoder, text, 16);
        }
        case Attr::PartNumber::Id:
            return EncodeString(encoder, &DI::GetPartNumber, 32);
        case Attr::ProductURL::Id:
            return EncodeString(encoder, &DI::GetProductURL, 256);
        case Attr::ProductLabel::Id:
            return EncodeString(encoder, &DI::GetProductLabel, 64);
        case Attr::SerialNumber::Id:
            return EncodeString(encoder, &DI::GetSerialNumber, 32);
        case Attr::UniqueID::Id: {
            // 33 bytes fits the 32-character limit plus a terminator.
            char text[33] = {};
            ReturnErrorOnFailure(configuration_.GetUniqueId(text, sizeof(text)));
            return EncodeText(encoder, text, 32);
        }
        case Attr::CapabilityMinima::Id:
            return encoder.Encode(CapabilityMinimaStruct{});
        case Attr::SpecificationVersion::Id:
            return encoder.Encode(kSpecificationVersion);
        case Attr::MaxPathsPerInvoke::Id:
            return encoder.Encode(kMaxPathsPerInvoke);
        default:
            return CHIP_NO_ERROR;  // NodeLabel, LocalConfigDisabled, revisions: attribute storage
    }
}

CHIP_ERROR BasicInformationAttrAccess::Write(const ConcreteDataAttributePath& path,
                                             AttributeValueDecoder& decoder) {
    // Writes to other attributes return success with nothing done here.
    if (path.mAttributeId != Attr::Location::Id) {
        return CHIP_NO_ERROR;
    }
    CharSpan code;
    ReturnErrorOnFailure(decoder.Decode(code));
    // Only the length is checked, so "U" or "USA" is rejected, but any two characters pass.
    VerifyOrReturnError(code.size() == kCountryCodeLength, StatusToError(Status::ConstraintError));
    ReturnErrorOnFailure(configuration_.StoreCountryCode(code.data(), code.size()));
    // The code is stored through configuration_ rather than attribute storage, so the change is
    // reported here explicitly.
    MatterReportingAttributeChangeCallback(path);
    return CHIP_NO_ERROR;
}

}  // namespace chip::app
