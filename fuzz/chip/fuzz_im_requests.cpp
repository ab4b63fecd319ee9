// Interaction model requests from the network against the plug-in unit's data model: the first
// byte picks the message (write, invoke, read with all its chunks, subscribe, timed, status
// response, a stored ACL list) and the subject (commissioner, fabric admin, unknown node).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "chip/app/access/access_control.h"
#include "chip/app/clusters/root_clusters.h"
#include "chip/app/default_attribute_persistence_provider.h"
#include "chip/app/report_builder.h"
#include "chip/app/reporting_engine.h"
#include "chip/app/request_processors.h"
#include "chip/app/zap/plug_unit_endpoints.h"
#include "chip/credentials/fabric_table.h"
#include "chip/opcreds/operational_credentials_server.h"

namespace {

using namespace chip;
using namespace chip::app;

// A map-backed key-value store; each key is copied into a std::string, so the caller's key pointer
// need not outlive the call.
class MemoryStorage : public PersistentStorageDelegate {
public:
    // A missing key leaves the buffer and size untouched. A value too big for the buffer is cut to
    // size: a 10-byte value read with size 4 copies the first 4 bytes, leaves size at 4 and
    // returns CHIP_ERROR_BUFFER_TOO_SMALL.
    CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) override {
        auto it = values_.find(key);
        if (it == values_.end()) {
            return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
        }
        const bool fits = it->second.size() <= size;
        const size_t n = fits ? it->second.size() : size;
        // Skipping the copy when n is 0 keeps an empty vector's data pointer, which may be null,
        // out of memcpy.
        if (n > 0) {
            std::memcpy(buffer, it->second.data(), n);
        }
        size = static_cast<uint16_t>(n);
        return fits ? CHIP_NO_ERROR : CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) override {
        const auto* bytes = static_cast<const uint8_t*>(value);
        // Setting a key again replaces the whole earlier value. A size of 0 stores an empty value,
        // which a later read returns with size 0 and success.
        values_[key].assign(bytes, bytes + size);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SyncDeleteKeyValue(const char* key) override {
        // erase returns how many entries it removed, so an absent key reports not-found.
        return values_.erase(key) ? CHIP_NO_ERROR : CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    }

private:
    std::map<std::string, std::vector<uint8_t>> values_;
};

// This is the only subject the reset ACL grants Administer, and the subject SubjectFor gives for
// selector case 1.
constexpr NodeId kAdmin = 0x1111;

// The entry point holds one static Device, so the storage, the fabric table and the persisted
// attributes carry over from one input to the next. Only the ACL is reset for each input.
struct Device {
    MemoryStorage storage;
    DefaultAttributePersistenceProvider persistence;
    FabricTable fabrics;
    FailSafeContext failSafe;
    DescriptorAttrAccess descriptor;
    AccessControlAttrAccess accessControl;
    GroupKeyManagementAttrAccess groupKeys;

    // Storage goes to persistence, the fabric table and access control before the endpoints are
    // configured with the persistence provider. Every Init result is ignored.
    Device() {
        persistence.Init(&storage);
        (void)fabrics.Init({&storage});
        (void)Access::GetAccessControl().Init(&storage, nullptr);
        (void)emberAfEndpointConfigure(PlugUnitEndpoints(), &persistence, nullptr);
        registerAttributeAccessOverride(&descriptor);
        registerAttributeAccessOverride(&accessControl);
        registerAttributeAccessOverride(&groupKeys);
        (void)Clusters::OperationalCredentials::Server::Instance().Init(
            {&fabrics, &failSafe, &Access::GetAccessControl()});
    }

    // Replaces the entries under index 1, the fabric index the case-1 subject uses, with one CASE
    // Administer entry naming kAdmin.
    void ResetAcl() {
        Access::AccessControl::Entry admin;
        admin.privilege = Access::Privilege::kAdminister;
        admin.authMode = Access::AuthMode::kCase;
        admin.subjectCount = 1;
        admin.subjects[0] = kAdmin;
        (void)Access::GetAccessControl().SetEntries(1, {&admin, 1});
    }
};

// selector % 3 picks the subject. Case 0 is a commissioning PASE subject with no fabric or node
// set. Case 1 is kAdmin on fabric 1. Case 2 is node 0x2222 on fabric 2, which no ACL entry names.
Access::SubjectDescriptor SubjectFor(uint8_t selector) {
    Access::SubjectDescriptor subject;
    switch (selector % 3) {
        case 0:
            subject.authMode = Access::AuthMode::kPase;
            subject.isCommissioning = true;
            break;
        case 1:
            subject.authMode = Access::AuthMode::kCase;
            subject.fabricIndex = 1;
            subject.subject = kAdmin;
            break;
        default:
            subject.authMode = Access::AuthMode::kCase;
            subject.fabricIndex = 2;
            subject.subject = 0x2222;
            break;
    }
    return subject;
}

// A request that fails to parse is dropped. Otherwise chunks are built with one cursor until the
// builder says no more remain, fails, or 64 chunks are done. The cap bounds a report that never
// ends. Each chunk's bytes are thrown away.
void ReadAllChunks(const Access::SubjectDescriptor& subject, ByteSpan payload) {
    ReadParams read;
    if (!ParseReadRequest(payload, read).IsSuccess()) {
        return;
    }
    ReportChunkParams params;
    params.subject = &subject;
    params.read = &read;
    // The cursor carries the report position from one chunk to the next, so it lives outside the
    // loop.
    ReportCursor cursor;
    bool more = true;
    for (int chunk = 0; more && chunk < 64; chunk++) {
        uint8_t buffer[kMaxResponseSize];
        size_t length = 0, count = 0;
        if (!BuildReportChunk(params, cursor, buffer, length, more, count).IsSuccess()) {
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Device device;
    if (size < 1) {
        return 0;
    }
    // Resetting here keeps an ACL written by an earlier input from changing what this input's
    // subject may do.
    device.ResetAcl();
    const uint8_t selector = data[0];
    const ByteSpan payload(data + 1, size - 1);
    // selector % 8 picks the message and selector / 8 picks the subject. For example, 0x0B gives
    // 0x0B % 8 = 3 (subscribe) and 0x0B / 8 = 1, which SubjectFor maps to the admin. Bit 7 also
    // becomes the second argument for writes and invokes.
    const Access::SubjectDescriptor subject = SubjectFor(selector / 8);
    uint8_t response[kMaxResponseSize];
    switch (selector % 8) {
        case 0: {
            // EndAll closes any list writes the request left open, so none carries past this
            // input.
            ListWriteTracker lists;
            (void)ProcessWriteRequest(subject, (selector & 0x80) != 0, payload, response, lists);
            lists.EndAll();
            break;
        }
        case 1:
            (void)ProcessInvokeRequest(subject, (selector & 0x80) != 0, nullptr, payload, response);
            break;
        case 2:
            ReadAllChunks(subject, payload);
            break;
        case 3: {
            SubscribeParams params;
            (void)ParseSubscribeRequest(payload, params);
            break;
        }
        case 4: {
            uint16_t timeout;
            (void)ParseTimedRequest(payload, timeout);
            break;
        }
        case 5: {
            Protocols::InteractionModel::Status status;
            (void)ParseStatusResponse(payload, status);
            break;
        }
        // Selectors 6 and 7 both land here.
        default: {
            // Decoding can fill at most kEntriesPerFabric entries; count reports how many were
            // decoded.
            Access::AccessControl::Entry entries[Access::AccessControl::kEntriesPerFabric];
            size_t count = 0;
            (void)Access::AccessControl::DecodeEntries(payload, 1, entries, count);
            break;
        }
    }
    return 0;
}
