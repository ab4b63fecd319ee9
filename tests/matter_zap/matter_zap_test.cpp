// The device's generated data model served by the stack's interaction model, without a network.
#include <gtest/gtest.h>

#include <functional>

#include "chip/app/clusters/accessors.h"
#include "chip/app/clusters/root_clusters.h"
#include "chip/app/interaction_model_engine.h"
#include "chip/messaging/exchange_manager.h"
#include "chip/server/server.h"
#include "chip/system/manual_system_layer.h"
#include "chip_im_fixture.h"

namespace chip::app::testing {
namespace {

// The only subject granted access: SetUp gives it an admin entry on kFabric, and every read, write
// and invoke below is sent as this CASE subject.
constexpr NodeId kAdmin = 0x1111;
constexpr FabricIndex kFabric = 1;

// Wires a real session manager, exchange manager and interaction model engine over a manual system
// layer and a seeded random source, then serves the generated endpoint tables with attribute
// persistence kept in in-memory storage.
class GeneratedDataModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: each Init takes the object set up before it, so sessions come before
        // exchanges and exchanges before the engine.
        ASSERT_EQ(sessions_.Init(layer_, nullptr, random_), CHIP_NO_ERROR);
        ASSERT_EQ(exchanges_.Init(sessions_), CHIP_NO_ERROR);
        ASSERT_EQ(InteractionModelEngine::GetInstance()->Init(&exchanges_,
                                                              &Access::GetAccessControl(), &layer_),
                  CHIP_NO_ERROR);
        ASSERT_EQ(Access::GetAccessControl().Init(&storage_, nullptr), CHIP_NO_ERROR);
        const Access::AccessControl::Entry entries[] = {AdminEntry(kAdmin)};
        // Without this entry the access control would hold no grant for kAdmin on kFabric.
        ASSERT_EQ(Access::GetAccessControl().SetEntries(kFabric, entries), CHIP_NO_ERROR);
        // persistence_ is passed to emberAfEndpointConfigure, so it is bound to storage_ first.
        persistence_.Init(&storage_);
        ASSERT_EQ(emberAfEndpointConfigure(GeneratedEndpointTables(), &persistence_, nullptr),
                  CHIP_NO_ERROR);
        ASSERT_TRUE(registerAttributeAccessOverride(&descriptor_));
    }
    // Undoes SetUp in reverse order, removing the descriptor override before the endpoint tables
    // go away.
    void TearDown() override {
        unregisterAttributeAccessOverride(&descriptor_);
        emberAfEndpointShutdown();
        InteractionModelEngine::GetInstance()->Shutdown();
        exchanges_.Shutdown();
        sessions_.Shutdown();
    }

    // Parses a one-path read request, builds a single report chunk from a fresh cursor into a
    // 1024-byte buffer, then parses that chunk back; it expects exactly one report and returns an
    // empty Report when there is none.
    Report ReadOne(uint16_t endpoint, uint32_t cluster, uint32_t attribute) {
        ReadParams read;
        EXPECT_EQ(ParseReadRequest(ReadRequest({{endpoint, cluster, attribute}}), read),
                  CHIP_NO_ERROR);
        const auto subject = CaseSubject(kFabric, kAdmin);
        ReportChunkParams params;
        params.subject = &subject;
        params.read = &read;
        ReportCursor cursor;
        uint8_t buffer[1024];
        size_t length = 0, count = 0;
        bool more = false;
        EXPECT_EQ(BuildReportChunk(params, cursor, buffer, length, more, count), CHIP_NO_ERROR);
        ReportMessage message;
        EXPECT_EQ(ParseReportData({buffer, length}, message), CHIP_NO_ERROR);
        EXPECT_EQ(message.reports.size(), 1u);
        return message.reports.empty() ? Report{} : message.reports[0];
    }

    // Encodes one attribute write whose value comes from the callback, processes it as kAdmin and
    // parses the response; 0xFF marks a response that did not hold exactly one status.
    uint8_t WriteStatus(uint16_t endpoint, uint32_t cluster, uint32_t attribute,
                        std::function<CHIP_ERROR(TLV::TLVWriter&, TLV::Tag)> value) {
        const Bytes request =
            WriteRequest<decltype(value)>({{{endpoint, cluster, attribute}, value}});
        uint8_t buffer[kMaxResponseSize];
        ListWriteTracker lists;
        const RequestOutcome outcome =
            ProcessWriteRequest(CaseSubject(kFabric, kAdmin), false, request, buffer, lists);
        std::vector<uint8_t> statuses;
        EXPECT_EQ(ParseWriteResponse({buffer, outcome.responseLength}, statuses), CHIP_NO_ERROR);
        return statuses.size() == 1 ? statuses[0] : 0xFF;
    }

    // Sends the command with empty fields and returns the status parsed from the invoke response.
    std::optional<uint8_t> InvokeStatus(uint16_t endpoint, uint32_t cluster, uint32_t command) {
        const Bytes request = InvokeRequest(endpoint, cluster, command, EmptyFields);
        uint8_t buffer[kMaxResponseSize];
        const RequestOutcome outcome =
            ProcessInvokeRequest(CaseSubject(kFabric, kAdmin), false, nullptr, request, buffer);
        InvokeResult result;
        EXPECT_EQ(ParseInvokeResponse({buffer, outcome.responseLength}, result), CHIP_NO_ERROR);
        return result.status;
    }

    System::ManualSystemLayer layer_;
    // The fixed seed makes the session randomness the same on every run.
    SeededRandomSource random_{11};
    Transport::SessionManager sessions_;
    Messaging::ExchangeManager exchanges_;
    MemoryStorage storage_;
    DefaultAttributePersistenceProvider persistence_;
    DescriptorAttrAccess descriptor_;
};

TEST_F(GeneratedDataModelTest, DefaultsAreServed) {
    struct Case {
        uint16_t endpoint;
        uint32_t cluster, attribute;
        uint64_t value;
    };
    const Case cases[] = {
        {0, 0x0028, 0xFFFD, 4},  // Basic Information ClusterRevision (singleton)
        {0, 0x0028, 0x0010, 0},  // LocalConfigDisabled
        {0, 0x0030, 0x0000, 0},  // Breadcrumb (8-byte default)
        {0, 0x0030, 0xFFFD, 2}, {0, 0x003C, 0xFFFD, 1}, {0, 0x003E, 0xFFFD, 1},
        {1, 0x0003, 0xFFFD, 5}, {1, 0x0004, 0xFFFD, 4}, {1, 0x0006, 0xFFFD, 6},
        {1, 0x0006, 0xFFFC, 1},  // On/Off FeatureMap: Lighting
        {1, 0x0006, 0x4000, 1},  // GlobalSceneControl
        {1, 0x0006, 0x0000, 0},  // OnOff
        {1, 0x0006, 0x4003, 0},  // StartUpOnOff
    };
    for (const Case& c : cases) {
        const Report report = ReadOne(c.endpoint, c.cluster, c.attribute);
        // A set status means the read produced an error instead of data; the hex cluster and
        // attribute identify the failing row.
        ASSERT_FALSE(report.status) << std::hex << c.cluster << "/" << c.attribute;
        uint64_t value = 0;
        // Boolean attributes are decoded as bool and widened, and all others as uint64, so
        // defaults of any integer width compare through the single value field.
        if (report.dataType == TLV::kTLVType_Boolean)
            value = DataAs<bool>(report);
        else
            value = DataAs<uint64_t>(report);
        EXPECT_EQ(value, c.value) << std::hex << c.cluster << "/" << c.attribute;
    }
    // NodeLabel is a string, so it is checked apart from the numeric table.
    const Report label = ReadOne(0, 0x0028, 0x0005);
    EXPECT_EQ(label.dataType, TLV::kTLVType_UTF8String);
    TLV::TLVReader reader;
    reader.Init(label.data.data(), label.data.size());
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    EXPECT_EQ(reader.GetLength(), 0u);  // the empty NodeLabel
}

TEST_F(GeneratedDataModelTest, DescriptorNamesEachEndpointsDeviceType) {
    for (const auto& [endpoint, deviceType] :
         {std::pair<uint16_t, uint32_t>{0, 0x0016}, {1, 0x010A}}) {
        const Report report = ReadOne(endpoint, 0x001D, 0x0000);
        TLV::TLVReader reader;
        reader.Init(report.data.data(), report.data.size());
        TLV::TLVType list, item;
        uint32_t type = 0;
        uint16_t revision = 0;
        // Walks the value: enter the outer list, enter its first struct, then read context tag 0
        // as the device type and tag 1 as the revision.
        ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
        ASSERT_EQ(reader.EnterContainer(list), CHIP_NO_ERROR);
        ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
        ASSERT_EQ(reader.EnterContainer(item), CHIP_NO_ERROR);
        ASSERT_EQ(reader.Next(TLV::ContextTag(0)), CHIP_NO_ERROR);
        ASSERT_EQ(reader.Get(type), CHIP_NO_ERROR);
        ASSERT_EQ(reader.Next(TLV::ContextTag(1)), CHIP_NO_ERROR);
        ASSERT_EQ(reader.Get(revision), CHIP_NO_ERROR);
        EXPECT_EQ(type, deviceType);
        EXPECT_EQ(revision, 1);
        ASSERT_EQ(reader.ExitContainer(item), CHIP_NO_ERROR);
        // Once the struct is left, a failing Next shows the list held no second entry.
        EXPECT_NE(reader.Next(), CHIP_NO_ERROR);  // one device type only
    }
}

TEST_F(GeneratedDataModelTest, FlagsRangesAndCommandListsAreEnforced) {
    // u8 builds a writer that puts one fixed byte under the given tag, and null writes a TLV null,
    // so each WriteStatus call can choose the encoded value.
    const auto u8 = [](uint8_t value) {
        return [value](TLV::TLVWriter& w, TLV::Tag tag) { return w.Put(tag, value); };
    };
    const auto null = [](TLV::TLVWriter& w, TLV::Tag tag) { return w.PutNull(tag); };
    EXPECT_EQ(WriteStatus(1, 0x0006, 0x4003, u8(3)), 0x87);  // StartUpOnOff range 0..2
    // Null and 2 are accepted where 3 is rejected.
    EXPECT_EQ(WriteStatus(1, 0x0006, 0x4003, null), 0x00);
    EXPECT_EQ(WriteStatus(1, 0x0006, 0x4003, u8(2)), 0x00);
    EXPECT_EQ(WriteStatus(1, 0x0006, 0x0000, u8(1)), 0x88);  // OnOff is not writable
    EXPECT_EQ(WriteStatus(1, 0x0004, 0x0000, u8(1)), 0x88);  // nor NameSupport
    // Only the accepted StartUpOnOff write left a stored value under the key for endpoint 1,
    // cluster 6 and attribute 4003.
    EXPECT_EQ(storage_.values.count("g/a/1/6/4003"), 1u);    // StartUpOnOff persists

    // Commands outside the generated command lists fail with a status rather than reaching a
    // handler; only Toggle succeeds.
    EXPECT_EQ(InvokeStatus(0, 0x003C, 0x01), std::optional<uint8_t>(0x81));
    EXPECT_EQ(InvokeStatus(0, 0x0031, 0x00), std::optional<uint8_t>(0xC3));
    EXPECT_EQ(InvokeStatus(1, 0x0006, 0x03), std::optional<uint8_t>(0x81));
    EXPECT_EQ(InvokeStatus(1, 0x0006, 0x02), std::optional<uint8_t>(0x00));  // Toggle
    // OnOff starts at 0, as DefaultsAreServed checks, so a successful Toggle leaves it true when
    // read through the generated accessor.
    bool on = false;
    ASSERT_EQ(Clusters::OnOff::Attributes::OnOff::Get(1, &on),
              Protocols::InteractionModel::Status::Success);
    EXPECT_TRUE(on);
}

// Every cluster's declared storage equals what its stored attributes take, and each endpoint
// type's the sum of its clusters'.
TEST(GeneratedTables, StorageSizesAddUp) {
    const auto endpoints = GeneratedEndpointTables();
    ASSERT_EQ(endpoints.size(), 2u);
    // Expected total storage per endpoint type, in bytes, indexed like endpoints.
    const uint16_t expected[] = {70, 29};
    for (size_t e = 0; e < endpoints.size(); ++e) {
        unsigned endpointTotal = 0;
        for (const EmberAfCluster& cluster : endpoints[e].endpointType->Clusters()) {
            unsigned clusterTotal = 0;
            for (const EmberAfAttributeMetadata& attribute : cluster.Attributes()) {
                // External attributes are left out of the sum.
                if (!attribute.IsExternal())
                    clusterTotal += attribute.size;
            }
            EXPECT_EQ(cluster.clusterSize, clusterTotal) << std::hex << cluster.clusterId;
            endpointTotal += cluster.clusterSize;
        }
        EXPECT_EQ(endpoints[e].endpointType->endpointSize, endpointTotal);
        EXPECT_EQ(endpointTotal, expected[e]);
    }
}

}  // namespace
}  // namespace chip::app::testing
