// Cluster code that produces or consumes attribute values itself (attributes with external
// storage, lists, structures) registers an AttributeAccessInterface for its cluster. The engine
// asks it first; a Read that encodes nothing falls back to the attribute storage.
//
//     class BasicInformationAttrAccess : public AttributeAccessInterface {
//     public:
//         BasicInformationAttrAccess() : AttributeAccessInterface(0, BasicInformation::Id) {}
//         CHIP_ERROR Read(const ConcreteReadAttributePath& path,
//                         AttributeValueEncoder& encoder) override {
//             if (path.mAttributeId == VendorID::Id) return encoder.Encode(vendorId);
//             return CHIP_NO_ERROR;
//         }
//     };
//     registerAttributeAccessOverride(&instance);
#pragma once

#include <optional>

#include "chip/app/access/access_control.h"
#include "chip/app/concrete_paths.h"
#include "chip/app/data_model/encode_decode.h"
#include "chip/app/status_code.h"
#include "chip/core/tlv_reader.h"
#include "chip/core/tlv_writer.h"

namespace chip::app {

using ConcreteReadAttributePath = ConcreteAttributePath;

// Writes one attribute's value (the Data element of an AttributeDataIB) into a report.
class AttributeValueEncoder {
public:
    // Hands out Encode for the items of a list.
    class ListEncodeHelper {
    public:
        explicit ListEncodeHelper(AttributeValueEncoder& encoder) : encoder_(encoder) {}
        template <class T>
        CHIP_ERROR Encode(const T& item) const {
            return DataModel::Encode(*encoder_.writer_, TLV::AnonymousTag(), item);
        }
        FabricIndex AccessingFabricIndex() const { return encoder_.AccessingFabricIndex(); }
        bool IsFabricFiltered() const { return encoder_.IsFabricFiltered(); }

    private:
        AttributeValueEncoder& encoder_;
    };

    AttributeValueEncoder(TLV::TLVWriter& writer, const Access::SubjectDescriptor& subject,
                          const ConcreteAttributePath& path, bool fabricFiltered)
        : writer_(&writer), subject_(subject), path_(path), fabric_filtered_(fabricFiltered) {}

    template <class T>
    CHIP_ERROR Encode(const T& value) {
        tried_encode_ = true;
        return DataModel::Encode(*writer_, kDataTag, value);
    }
    CHIP_ERROR EncodeNull() {
        tried_encode_ = true;
        return writer_->PutNull(kDataTag);
    }
    CHIP_ERROR EncodeEmptyList() {
        return EncodeList([](const ListEncodeHelper&) { return CHIP_NO_ERROR; });
    }
    // `items(const ListEncodeHelper&)` encodes each item with helper.Encode(item).
    template <class F>
    CHIP_ERROR EncodeList(F&& items) {
        tried_encode_ = true;
        TLV::TLVType outer;
        ReturnErrorOnFailure(writer_->StartContainer(kDataTag, TLV::kTLVType_Array, outer));
        ReturnErrorOnFailure(items(ListEncodeHelper(*this)));
        return writer_->EndContainer(outer);
    }

    bool TriedEncode() const { return tried_encode_; }
    FabricIndex AccessingFabricIndex() const { return subject_.fabricIndex; }
    const Access::SubjectDescriptor& GetSubjectDescriptor() const { return subject_; }
    bool IsFabricFiltered() const { return fabric_filtered_; }
    const ConcreteAttributePath& GetPath() const { return path_; }
    TLV::TLVWriter& GetWriter() { return *writer_; }

private:
    static constexpr TLV::Tag kDataTag = TLV::ContextTag(2);

    TLV::TLVWriter* writer_;
    const Access::SubjectDescriptor& subject_;
    ConcreteAttributePath path_;
    bool fabric_filtered_;
    bool tried_encode_ = false;
};

// Reads the value of one attribute write.
class AttributeValueDecoder {
public:
    AttributeValueDecoder(TLV::TLVReader& reader, const Access::SubjectDescriptor& subject)
        : reader_(reader), subject_(subject) {}

    template <class T>
    CHIP_ERROR Decode(T& value) {
        tried_decode_ = true;
        return DataModel::Decode(reader_, value);
    }
    bool WillDecodeNull() const { return reader_.GetType() == TLV::kTLVType_Null; }
    bool TriedDecode() const { return tried_decode_; }
    TLV::TLVReader& GetReader() { return reader_; }
    FabricIndex AccessingFabricIndex() const { return subject_.fabricIndex; }
    const Access::SubjectDescriptor& GetSubjectDescriptor() const { return subject_; }

private:
    TLV::TLVReader& reader_;
    const Access::SubjectDescriptor& subject_;
    bool tried_decode_ = false;
};

class AttributeAccessInterface {
public:
    // `endpoint` absent: the cluster on every endpoint.
    AttributeAccessInterface(std::optional<EndpointId> endpoint, ClusterId cluster)
        : endpoint_(endpoint), cluster_(cluster) {}
    virtual ~AttributeAccessInterface() = default;

    // Encode the value with the encoder; encoding nothing (and returning success) lets the
    // attribute storage answer. An error made with StatusToError answers with that status.
    virtual CHIP_ERROR Read(const ConcreteReadAttributePath& path,
                            AttributeValueEncoder& encoder) = 0;
    // Decode and apply a written value; not decoding lets the attribute storage take it.
    virtual CHIP_ERROR Write(const ConcreteDataAttributePath& path,
                             AttributeValueDecoder& decoder) {
        (void)path;
        (void)decoder;
        return CHIP_NO_ERROR;
    }
    // A list write arrives as ReplaceAll (+ AppendItem ...); these bracket it.
    virtual void OnListWriteBegin(const ConcreteAttributePath& path) { (void)path; }
    virtual void OnListWriteEnd(const ConcreteAttributePath& path, bool writeWasSuccessful) {
        (void)path;
        (void)writeWasSuccessful;
    }

    bool Matches(EndpointId endpoint, ClusterId cluster) const {
        return cluster_ == cluster && (!endpoint_ || *endpoint_ == endpoint);
    }
    AttributeAccessInterface* GetNext() const { return next_; }
    void SetNext(AttributeAccessInterface* next) { next_ = next; }

private:
    std::optional<EndpointId> endpoint_;
    ClusterId cluster_;
    AttributeAccessInterface* next_ = nullptr;
};

// Registry of overrides (a linked list through the objects; no allocation). Registering a second
// object for the same endpoint and cluster fails.
bool registerAttributeAccessOverride(AttributeAccessInterface* override);
void unregisterAttributeAccessOverride(AttributeAccessInterface* override);
AttributeAccessInterface* GetAttributeAccessOverride(EndpointId endpoint, ClusterId cluster);

}  // namespace chip::app
