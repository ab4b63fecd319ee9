// What the interaction model tests share: an in-memory key-value store, the plug-in unit's data
// model, request builders and a small reader of the responses.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chip/app/access/access_control.h"
#include "chip/app/data_model_init.h"
#include "chip/app/report_builder.h"
#include "chip/app/request_processors.h"
#include "chip/app/zap/plug_unit_endpoints.h"
#include "chip/core/persistent_storage_delegate.h"

namespace chip::app::testing {

using Bytes = std::vector<uint8_t>;
using Status = Protocols::InteractionModel::Status;

// Provides the interaction model tests with an in-memory PersistentStorageDelegate, builders that
// encode read, write and invoke requests as TLV byte vectors, and one result type per response
// kind that the declared parse functions fill. Each builder starts a Message, writes one anonymous
// structure through its TLVWriter and returns only the bytes written. Caller-supplied callables
// write the Data or CommandFields element at the tag they are given. PutAttributePath is shared by
// the read and write builders, so both encode attribute paths the same way. Reports keep their
// Data as raw TLV, which DataAs decodes into one value. MemoryStorage keeps every key in a public
// std::map, so tests can check which keys were stored or removed.
class MemoryStorage : public PersistentStorageDelegate {
public:
    // Copies at most size bytes. When the stored value is larger than the buffer, it still copies
    // the prefix, sets size to the copied count and returns CHIP_ERROR_BUFFER_TOO_SMALL. For
    // example, a stored 10-byte value read with size 4 copies 4 bytes, leaves size at 4 and fails.
    // A missing key leaves both buffer and size untouched.
    CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) override {
        auto it = values.find(key);
        if (it == values.end()) {
            return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
        }
        const size_t n = std::min<size_t>(size, it->second.size());
        // Skips memcpy for a zero count, so an empty value or a zero-size buffer never writes to
        // buffer.
        if (n > 0) {
            std::memcpy(buffer, it->second.data(), n);
        }
        const bool fits = it->second.size() <= size;
        size = static_cast<uint16_t>(fits ? it->second.size() : n);
        return fits ? CHIP_NO_ERROR : CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) override {
        const auto* bytes = static_cast<const uint8_t*>(value);
        // Overwrites any earlier value under the same key. A zero size stores an empty value,
        // which SyncGetKeyValue still finds.
        values[key] = Bytes(bytes, bytes + size);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SyncDeleteKeyValue(const char* key) override {
        // erase returns how many keys it removed, so deleting an absent key reports not found
        // instead of success.
        return values.erase(key) ? CHIP_NO_ERROR : CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    }
    // Public so tests can look up persisted keys, such as a fabric's ACL key, directly.
    std::map<std::string, Bytes> values;
};

// A commissioning PASE session with no fabric index and no subject node set.
inline Access::SubjectDescriptor PaseSubject() {
    Access::SubjectDescriptor subject;
    subject.authMode = Access::AuthMode::kPase;
    subject.isCommissioning = true;
    return subject;
}

// A CASE session on the given fabric whose subject is the node id; its CATs stay at their
// defaults.
inline Access::SubjectDescriptor CaseSubject(FabricIndex fabric, NodeId node) {
    Access::SubjectDescriptor subject;
    subject.authMode = Access::AuthMode::kCase;
    subject.fabricIndex = fabric;
    subject.subject = node;
    return subject;
}

// Grants Administer to one CASE node with no targets, so the entry applies to every endpoint and
// cluster. The fabric index is left unset; the store test shows ReadEntry fills it in.
inline Access::AccessControl::Entry AdminEntry(NodeId node) {
    Access::AccessControl::Entry entry;
    entry.privilege = Access::Privilege::kAdminister;
    entry.authMode = Access::AuthMode::kCase;
    entry.subjectCount = 1;
    entry.subjects[0] = node;
    return entry;
}

// Builds messages with a TLV writer over a growing buffer.
class Message {
public:
    // Uses a fixed 2048-byte buffer with the writer pointed at its data, so a longer request makes
    // the writer fail, and the builders' EXPECT checks report it. The writer holds a pointer into
    // buffer_, so the bytes must be taken through Bytes_ from this same Message.
    Message() : buffer_(2048) { writer_.Init(buffer_.data(), buffer_.size()); }
    TLV::TLVWriter& Writer() { return writer_; }
    // Returns only the GetLengthWritten bytes, not the whole 2048-byte buffer.
    Bytes Bytes_() { return Bytes(buffer_.begin(), buffer_.begin() + writer_.GetLengthWritten()); }

private:
    Bytes buffer_;
    TLV::TLVWriter writer_;
};

// An unset field is left out of the encoded path. The tests use an all-unset spec for a wildcard
// read, and an unset endpoint to put a wildcard path into a write request.
struct PathSpec {
    std::optional<uint16_t> endpoint;
    std::optional<uint32_t> cluster;
    std::optional<uint32_t> attribute;
};

// Writes a TLV list holding the endpoint, cluster and attribute at context tags 2, 3 and 4, in
// that order, each only when it is set. It then adds a null at tag 5 when appendItem is set.
// ASSERT_EQ in this void helper returns from the helper alone on failure, so the enclosing builder
// carries on with a partial path.
inline void PutAttributePath(TLV::TLVWriter& w, TLV::Tag tag, const PathSpec& path,
                             bool appendItem = false) {
    TLV::TLVType outer;
    ASSERT_EQ(w.StartContainer(tag, TLV::kTLVType_List, outer), CHIP_NO_ERROR);
    if (path.endpoint) {
        ASSERT_EQ(w.Put(TLV::ContextTag(2), *path.endpoint), CHIP_NO_ERROR);
    }
    if (path.cluster) {
        ASSERT_EQ(w.Put(TLV::ContextTag(3), *path.cluster), CHIP_NO_ERROR);
    }
    if (path.attribute) {
        ASSERT_EQ(w.Put(TLV::ContextTag(4), *path.attribute), CHIP_NO_ERROR);
    }
    if (appendItem) {
        ASSERT_EQ(w.PutNull(TLV::ContextTag(5)), CHIP_NO_ERROR);
    }
    ASSERT_EQ(w.EndContainer(outer), CHIP_NO_ERROR);
}

// Encodes a structure holding the paths as an array at tag 0, the fabric-filtered flag at tag 3
// and a fixed uint8 at tag 0xFF. An empty paths vector still writes an empty array. EXPECT_EQ is
// used because ASSERT cannot be used in a function that returns a value.
inline Bytes ReadRequest(const std::vector<PathSpec>& paths, bool fabricFiltered = true) {
    Message m;
    TLV::TLVWriter& w = m.Writer();
    TLV::TLVType outer, list;
    EXPECT_EQ(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer), CHIP_NO_ERROR);
    EXPECT_EQ(w.StartContainer(TLV::ContextTag(0), TLV::kTLVType_Array, list), CHIP_NO_ERROR);
    for (const PathSpec& path : paths) {
        PutAttributePath(w, TLV::AnonymousTag(), path);
    }
    EXPECT_EQ(w.EndContainer(list), CHIP_NO_ERROR);
    EXPECT_EQ(w.PutBoolean(TLV::ContextTag(3), fabricFiltered), CHIP_NO_ERROR);
    EXPECT_EQ(w.Put(TLV::ContextTag(0xFF), uint8_t{11}), CHIP_NO_ERROR);
    EXPECT_EQ(w.EndContainer(outer), CHIP_NO_ERROR);
    return m.Bytes_();
}

// `value(writer, tag)` writes the Data element.
template <class F>
Bytes WriteRequest(const std::vector<std::pair<PathSpec, F>>& items, bool timed = false,
                   bool appendItem = false) {
    // Encodes the timed flag at tag 1 and an array at tag 2 with one structure per item. Each
    // structure holds the path at tag 1 and the value written at tag 2. F must be callable as
    // (TLVWriter&, Tag) and return CHIP_ERROR; the tests pass std::function when items need
    // different lambdas.
    Message m;
    TLV::TLVWriter& w = m.Writer();
    TLV::TLVType outer, list, item;
    EXPECT_EQ(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer), CHIP_NO_ERROR);
    EXPECT_EQ(w.PutBoolean(TLV::ContextTag(1), timed), CHIP_NO_ERROR);
    EXPECT_EQ(w.StartContainer(TLV::ContextTag(2), TLV::kTLVType_Array, list), CHIP_NO_ERROR);
    for (const auto& [path, value] : items) {
        EXPECT_EQ(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, item),
                  CHIP_NO_ERROR);
        PutAttributePath(w, TLV::ContextTag(1), path, appendItem);
        EXPECT_EQ(value(w, TLV::ContextTag(2)), CHIP_NO_ERROR);
        EXPECT_EQ(w.EndContainer(item), CHIP_NO_ERROR);
    }
    EXPECT_EQ(w.EndContainer(list), CHIP_NO_ERROR);
    EXPECT_EQ(w.EndContainer(outer), CHIP_NO_ERROR);
    return m.Bytes_();
}

// `fields(writer, tag)` writes CommandFields (or nothing when null).
template <class F>
Bytes InvokeRequest(uint16_t endpoint, uint32_t cluster, uint32_t command, F fields,
                    bool timed = false) {
    // Always encodes exactly one command. Tag 0 is false and tag 1 is the timed flag. Tag 2 is an
    // array with one structure holding a path list at tag 0 (endpoint, cluster and command at tags
    // 0, 1 and 2) and the fields at tag 1. fields is always called.
    Message m;
    TLV::TLVWriter& w = m.Writer();
    TLV::TLVType outer, list, data, path;
    EXPECT_EQ(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer), CHIP_NO_ERROR);
    EXPECT_EQ(w.PutBoolean(TLV::ContextTag(0), false), CHIP_NO_ERROR);
    EXPECT_EQ(w.PutBoolean(TLV::ContextTag(1), timed), CHIP_NO_ERROR);
    EXPECT_EQ(w.StartContainer(TLV::ContextTag(2), TLV::kTLVType_Array, list), CHIP_NO_ERROR);
    EXPECT_EQ(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, data), CHIP_NO_ERROR);
    EXPECT_EQ(w.StartContainer(TLV::ContextTag(0), TLV::kTLVType_List, path), CHIP_NO_ERROR);
    EXPECT_EQ(w.Put(TLV::ContextTag(0), endpoint), CHIP_NO_ERROR);
    EXPECT_EQ(w.Put(TLV::ContextTag(1), cluster), CHIP_NO_ERROR);
    EXPECT_EQ(w.Put(TLV::ContextTag(2), command), CHIP_NO_ERROR);
    EXPECT_EQ(w.EndContainer(path), CHIP_NO_ERROR);
    EXPECT_EQ(fields(w, TLV::ContextTag(1)), CHIP_NO_ERROR);
    EXPECT_EQ(w.EndContainer(data), CHIP_NO_ERROR);
    EXPECT_EQ(w.EndContainer(list), CHIP_NO_ERROR);
    EXPECT_EQ(w.EndContainer(outer), CHIP_NO_ERROR);
    return m.Bytes_();
}

// An empty structure, used both for commands that take no fields and for sending a command without
// its required fields.
inline CHIP_ERROR EmptyFields(TLV::TLVWriter& w, TLV::Tag tag) {
    TLV::TLVType outer;
    ReturnErrorOnFailure(w.StartContainer(tag, TLV::kTLVType_Structure, outer));
    return w.EndContainer(outer);
}

// One attribute report as the reader sees it.
struct Report {
    uint16_t endpoint = 0;
    uint32_t cluster = 0;
    uint32_t attribute = 0;
    // The long-list test treats false as a whole attribute value and true as one appended list
    // item.
    bool listItem = false;
    std::optional<uint8_t> status;  // AttributeStatusIB
    Bytes data;                     // the Data element (TLV, with its context tag 2)
    // The TLV type of the Data element, for example an array when a whole list is reported.
    TLV::TLVType dataType = TLV::kTLVType_NotSpecified;
};

struct ReportMessage {
    std::vector<Report> reports;
    // The wildcard test checks this flag against the out flag of BuildReportChunk for every chunk.
    bool moreChunks = false;
    bool suppressResponse = false;
    std::optional<uint32_t> subscriptionId;
};

CHIP_ERROR ParseReportData(ByteSpan message, ReportMessage& out);
// The status of each AttributeStatusIB of a WriteResponse, in order.
CHIP_ERROR ParseWriteResponse(ByteSpan message, std::vector<uint8_t>& statuses);
// An InvokeResponse: either the status, or the response command id and fields.
struct InvokeResult {
    std::optional<uint8_t> status;
    // A cluster-specific status sent along with status; the Revoke test checks it.
    std::optional<uint8_t> clusterStatus;
    // Set together with fields when the response is a command rather than a status.
    std::optional<uint32_t> responseCommand;
    // The raw TLV of the response fields; the commissioning test reads its ErrorCode from here.
    Bytes fields;
};
CHIP_ERROR ParseInvokeResponse(ByteSpan message, InvokeResult& out);

// Decodes one value from the Data bytes of a report.
template <class T>
T DataAs(const Report& report) {
    // Expects the data to begin with one element and reads it as T. If Next or Get fails, the test
    // is marked failed and a value-initialized T is returned unless Get already wrote it.
    TLV::TLVReader reader;
    reader.Init(report.data.data(), report.data.size());
    EXPECT_EQ(reader.Next(), CHIP_NO_ERROR);
    T value{};
    EXPECT_EQ(reader.Get(value), CHIP_NO_ERROR);
    return value;
}

}  // namespace chip::app::testing
