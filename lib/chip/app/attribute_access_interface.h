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

// Writes one attribute's value as an AttributeReportIB into a report. A list too long for one
// message is sent as a report replacing the list with an empty one followed by one report per
// item appending it, spread over as many messages as needed (the engine resumes at
// `GetNextListItem()`).
// Where list encoding resumes in the next chunk.
struct AttributeListState {
    bool itemByItem = false;
    uint16_t nextItem = 0;
};

class AttributeValueEncoder {
public:
    using ListState = AttributeListState;

    // Hands out Encode for the items of a list.
    class ListEncodeHelper {
    public:
        explicit ListEncodeHelper(AttributeValueEncoder& encoder) : encoder_(encoder) {}
        template <class T>
        CHIP_ERROR Encode(const T& item) const {
            return encoder_.EncodeListItem(item);
        }
        FabricIndex AccessingFabricIndex() const { return encoder_.AccessingFabricIndex(); }
        bool IsFabricFiltered() const { return encoder_.IsFabricFiltered(); }

    private:
        AttributeValueEncoder& encoder_;
    };

    // `limit`: the report may not grow the writer beyond this many bytes.
    AttributeValueEncoder(TLV::TLVWriter& writer, const Access::SubjectDescriptor& subject,
                          const ConcreteAttributePath& path, DataVersion version,
                          bool fabricFiltered, size_t limit, ListState listState = {})
        : writer_(&writer),
          subject_(subject),
          path_(path),
          version_(version),
          fabric_filtered_(fabricFiltered),
          limit_(limit),
          list_state_(listState) {}

    template <class T>
    CHIP_ERROR Encode(const T& value) {
        tried_encode_ = true;
        return EncodeWhole(
            [&](TLV::TLVWriter& writer) { return DataModel::Encode(writer, kDataTag, value); });
    }
    CHIP_ERROR EncodeNull() {
        tried_encode_ = true;
        return EncodeWhole([](TLV::TLVWriter& writer) { return writer.PutNull(kDataTag); });
    }
    CHIP_ERROR EncodeEmptyList() {
        return EncodeList([](const ListEncodeHelper&) { return CHIP_NO_ERROR; });
    }
    // `items(const ListEncodeHelper&)` encodes each item with helper.Encode(item).
    template <class F>
    CHIP_ERROR EncodeList(F&& items) {
        tried_encode_ = true;
        current_item_ = 0;
        if (list_state_.itemByItem) {
            if (list_state_.nextItem == 0) {
                ReturnErrorOnFailure(EncodeWhole([](TLV::TLVWriter& writer) {
                    TLV::TLVType outer;
                    ReturnErrorOnFailure(
                        writer.StartContainer(kDataTag, TLV::kTLVType_Array, outer));
                    return writer.EndContainer(outer);
                }));
            }
            return items(ListEncodeHelper(*this));
        }
        const TLV::TLVWriter backup = *writer_;
        CHIP_ERROR err = StartReport(false);
        TLV::TLVType list;
        if (err.IsSuccess()) {
            err = writer_->StartContainer(kDataTag, TLV::kTLVType_Array, list);
        }
        if (err.IsSuccess()) {
            err = items(ListEncodeHelper(*this));
        }
        if (err.IsSuccess()) {
            err = writer_->EndContainer(list);
        }
        if (err.IsSuccess()) {
            err = EndReport();
        }
        if (!err.IsSuccess()) {
            *writer_ = backup;
        }
        return err;
    }

    bool TriedEncode() const { return tried_encode_; }
    FabricIndex AccessingFabricIndex() const { return subject_.fabricIndex; }
    const Access::SubjectDescriptor& GetSubjectDescriptor() const { return subject_; }
    bool IsFabricFiltered() const { return fabric_filtered_; }
    const ConcreteAttributePath& GetPath() const { return path_; }
    // Item-by-item mode: the first item not yet sent.
    uint16_t GetNextListItem() const { return list_state_.nextItem; }

private:
    static constexpr TLV::Tag kDataTag = TLV::ContextTag(2);

    // Writes the AttributeReportIB envelope up to the data / after it.
    CHIP_ERROR StartReport(bool listItem);
    CHIP_ERROR EndReport();
    CHIP_ERROR CheckLimit() const {
        return writer_->GetLengthWritten() <= limit_ ? CHIP_NO_ERROR : CHIP_ERROR_BUFFER_TOO_SMALL;
    }

    template <class F>
    CHIP_ERROR EncodeWhole(F&& data) {
        const TLV::TLVWriter backup = *writer_;
        CHIP_ERROR err = StartReport(false);
        if (err.IsSuccess()) {
            err = data(*writer_);
        }
        if (err.IsSuccess()) {
            err = EndReport();
        }
        if (!err.IsSuccess()) {
            *writer_ = backup;
        }
        return err;
    }

    template <class T>
    CHIP_ERROR EncodeListItem(const T& item) {
        if (!list_state_.itemByItem) {
            return DataModel::Encode(*writer_, TLV::AnonymousTag(), item);
        }
        if (current_item_++ < list_state_.nextItem) {
            return CHIP_NO_ERROR;  // sent in an earlier chunk
        }
        const TLV::TLVWriter backup = *writer_;
        CHIP_ERROR err = StartReport(true);
        if (err.IsSuccess()) {
            err = DataModel::Encode(*writer_, kDataTag, item);
        }
        if (err.IsSuccess()) {
            err = EndReport();
        }
        if (!err.IsSuccess()) {
            *writer_ = backup;
            return err;
        }
        list_state_.nextItem++;
        return CHIP_NO_ERROR;
    }

    TLV::TLVWriter* writer_;
    const Access::SubjectDescriptor& subject_;
    ConcreteAttributePath path_;
    DataVersion version_;
    bool fabric_filtered_;
    size_t limit_;
    ListState list_state_;
    uint16_t current_item_ = 0;
    bool tried_encode_ = false;
    TLV::TLVType outer_report_ = TLV::kTLVType_NotSpecified;
    TLV::TLVType outer_data_ = TLV::kTLVType_NotSpecified;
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
    // For code that decodes the value itself (this counts as decoding it).
    TLV::TLVReader& GetReader() {
        tried_decode_ = true;
        return reader_;
    }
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

// Registry of overrides (a linked list through the objects; no allocation). The one registered
// last wins where two match; registering an object twice fails.
bool registerAttributeAccessOverride(AttributeAccessInterface* override);
void unregisterAttributeAccessOverride(AttributeAccessInterface* override);
AttributeAccessInterface* GetAttributeAccessOverride(EndpointId endpoint, ClusterId cluster);

}  // namespace chip::app
