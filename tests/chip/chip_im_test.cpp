// The interaction model and data model runtime without a network: access control, attribute
// storage over the plug-in unit's tables, and reads, writes and invokes as messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "chip/app/clusters/accessors.h"
#include "chip/app/clusters/callbacks.h"
#include "chip/app/clusters/identify_server.h"
#include "chip/app/clusters/on_off_server.h"
#include "chip/app/interaction_model_engine.h"
#include "chip/credentials/fabric_table.h"
#include "chip/device_layer/platform_manager.h"
#include "chip/host/host_platform_manager.h"
#include "chip/host/host_providers.h"
#include "chip/messaging/exchange_manager.h"
#include "chip/system/manual_system_layer.h"

#include <unistd.h>
#include "chip_im_fixture.h"

namespace {
// Runs the interaction model's request processors, access control, attribute storage and cluster
// servers in one process. Requests are built as TLV and passed straight to ParseReadRequest,
// BuildReportChunk, ProcessWriteRequest or ProcessInvokeRequest with a chosen subject, and the
// responses are parsed back. DataModelTest sets up sessions, exchanges, the engine and the global
// access control over one MemoryStorage, then configures the plug-in unit's endpoints on top;
// configuring them again stands for a restart. Timers run on a ManualSystemLayer, so fail-safe,
// identify and on-off timeouts fire only when a test advances the clock. These globals record what
// MatterPostAttributeChangeCallback last saw, and SetUp resets the count.
int gAttributeChanges = 0;
chip::app::ConcreteAttributePath gLastChange;
uint8_t gLastValue = 0;
}  // namespace

// The application's hook (the device's callback-stub has a weak default).
void MatterPostAttributeChangeCallback(const chip::app::ConcreteAttributePath& path, uint8_t,
                                       uint16_t size, uint8_t* value) {
    // Counts every call and keeps the path and the first byte of the value; a zero-length value is
    // recorded as 0. The change test shows this runs only when a Set actually changes the stored
    // value.
    gAttributeChanges++;
    gLastChange = path;
    gLastValue = size > 0 ? value[0] : 0;
}

namespace chip::app::testing {
namespace {

namespace OnOffAttr = Clusters::OnOff::Attributes;
// The nodes and fabric that SetUp's ACL entries name. kOperator's entry targets only the On/Off
// cluster.
constexpr NodeId kAdmin = 0x1111;
constexpr NodeId kOperator = 0x2222;
constexpr FabricIndex kFabric = 1;

// The plug-in unit's data model over an in-memory store, with an admin and an operator (On/Off
// only) on fabric 1, and the interaction model engine on a manual clock.
class DataModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters. The exchange manager needs initialized sessions, and the engine is
        // given the exchanges, the global access control and the manual clock before the endpoints
        // are configured.
        ASSERT_EQ(sessions_.Init(layer_, nullptr, random_), CHIP_NO_ERROR);
        ASSERT_EQ(exchanges_.Init(sessions_), CHIP_NO_ERROR);
        ASSERT_EQ(InteractionModelEngine::GetInstance()->Init(&exchanges_,
                                                              &Access::GetAccessControl(), &layer_),
                  CHIP_NO_ERROR);
        // Backs the ACL with the same storage_ as the attributes, so ACL keys and attribute values
        // live in one map.
        ASSERT_EQ(Access::GetAccessControl().Init(&storage_, nullptr), CHIP_NO_ERROR);
        Access::AccessControl::Entry operate;
        operate.privilege = Access::Privilege::kOperate;
        operate.authMode = Access::AuthMode::kCase;
        operate.subjectCount = 1;
        operate.subjects[0] = kOperator;
        // The one target sets only the cluster, so the operator may operate On/Off on any endpoint
        // and nothing else.
        operate.targetCount = 1;
        operate.targets[0].cluster = Clusters::OnOff::Id;
        const Access::AccessControl::Entry entries[] = {AdminEntry(kAdmin), operate};
        // Replaces fabric 1's entries with these two; every other fabric starts empty.
        ASSERT_EQ(Access::GetAccessControl().SetEntries(kFabric, entries), CHIP_NO_ERROR);
        Configure();
        // The Descriptor's attributes are external, so reads of them need this override; TearDown
        // removes it.
        ASSERT_TRUE(registerAttributeAccessOverride(&descriptor_));
        // Reset after Configure, so attribute changes made while configuring are not counted.
        gAttributeChanges = 0;
    }
    void TearDown() override {
        // Tears down in reverse order: the override first, then the endpoints, then the engine,
        // the exchanges and the sessions.
        unregisterAttributeAccessOverride(&descriptor_);
        emberAfEndpointShutdown();
        InteractionModelEngine::GetInstance()->Shutdown();
        exchanges_.Shutdown();
        sessions_.Shutdown();
    }
    void Configure() {
        // Tests call this again after emberAfEndpointShutdown to stand for a restart. storage_
        // belongs to the fixture, so stored non-volatile values are loaded back.
        persistence_.Init(&storage_);
        ASSERT_EQ(emberAfEndpointConfigure(PlugUnitEndpoints(), &persistence_, nullptr),
                  CHIP_NO_ERROR);
    }

    ReportMessage Read(const std::vector<PathSpec>& paths,
                       const Access::SubjectDescriptor& subject = CaseSubject(kFabric, kAdmin)) {
        // Builds the request, parses it as the engine would, and asks for one chunk of at most
        // 1024 bytes. EXPECT_FALSE(more) limits this helper to reads whose report fits in one
        // chunk; the wildcard and long-list tests loop over chunks themselves.
        ReadParams read;
        const Bytes request = ReadRequest(paths);
        EXPECT_EQ(ParseReadRequest(request, read), CHIP_NO_ERROR);
        ReportChunkParams params;
        params.subject = &subject;
        params.read = &read;
        ReportCursor cursor;
        uint8_t buffer[1024];
        size_t length = 0, count = 0;
        bool more = false;
        EXPECT_EQ(BuildReportChunk(params, cursor, buffer, length, more, count), CHIP_NO_ERROR);
        EXPECT_FALSE(more);
        ReportMessage message;
        EXPECT_EQ(ParseReportData({buffer, length}, message), CHIP_NO_ERROR);
        return message;
    }

    template <class F>
    std::vector<uint8_t> Write(const PathSpec& path, F value,
                               const Access::SubjectDescriptor& subject = CaseSubject(kFabric,
                                                                                      kAdmin)) {
        const Bytes request = WriteRequest<F>({{path, value}});
        uint8_t buffer[kMaxResponseSize];
        ListWriteTracker lists;
        // The false is the session's timed flag, so a request that claims to be timed fails with a
        // mismatch. outcome.status is the request-level status; the per-path results come from the
        // parsed response.
        const RequestOutcome outcome = ProcessWriteRequest(subject, false, request, buffer, lists);
        EXPECT_EQ(outcome.status, Status::Success);
        std::vector<uint8_t> statuses;
        EXPECT_EQ(ParseWriteResponse({buffer, outcome.responseLength}, statuses), CHIP_NO_ERROR);
        return statuses;
    }

    template <class F>
    InvokeResult Invoke(uint16_t endpoint, uint32_t cluster, uint32_t command, F fields,
                        const Access::SubjectDescriptor& subject = CaseSubject(kFabric, kAdmin),
                        bool timed = false) {
        // The same timed value goes into both the request and the session flag, so the two always
        // match here. The mismatch cases are built by hand in the malformed-invoke test.
        const Bytes request = InvokeRequest(endpoint, cluster, command, fields, timed);
        uint8_t buffer[kMaxResponseSize];
        const RequestOutcome outcome =
            ProcessInvokeRequest(subject, timed, nullptr, request, buffer);
        EXPECT_EQ(outcome.status, Status::Success);
        InvokeResult result;
        EXPECT_EQ(ParseInvokeResponse({buffer, outcome.responseLength}, result), CHIP_NO_ERROR);
        return result;
    }

    // Timers fire only when a test calls AdvanceBy, which keeps timeouts exact.
    System::ManualSystemLayer layer_;
    // A fixed seed, so session setup draws the same numbers on every run.
    SeededRandomSource random_{7};
    Transport::SessionManager sessions_;
    Messaging::ExchangeManager exchanges_;
    // Shared by the ACL and attribute persistence, and kept across calls to Configure.
    MemoryStorage storage_;
    DefaultAttributePersistenceProvider persistence_;
    DescriptorAttrAccess descriptor_;
};

// Each of these returns a lambda that matches the (writer, tag) callable the builders take.
// PutString keeps the pointer rather than a copy, so the text must outlive the lambda; the tests
// pass string literals.
auto PutString(const char* text) {
    return [text](TLV::TLVWriter& w, TLV::Tag tag) { return w.PutString(tag, text); };
}
auto PutU8(uint8_t value) {
    return [value](TLV::TLVWriter& w, TLV::Tag tag) { return w.Put(tag, value); };
}
auto PutNullValue() {
    return [](TLV::TLVWriter& w, TLV::Tag tag) { return w.PutNull(tag); };
}

TEST(AccessControlCheck, GrantsByAuthModeSubjectTargetAndPrivilege) {
    Access::AccessControl acl;
    // A standalone AccessControl with no storage, separate from the fixture's global one.
    ASSERT_EQ(acl.Init(nullptr, nullptr), CHIP_NO_ERROR);
    Access::AccessControl::Entry view;
    view.privilege = Access::Privilege::kView;
    view.subjectCount = 1;
    view.subjects[0] = Access::kCatNodeIdPrefix | 0xABCD'0002;  // CAT 0xABCD, version >= 2
    view.targetCount = 1;
    view.targets[0].endpoint = 1;
    const Access::AccessControl::Entry entries[] = {AdminEntry(kAdmin), view};
    ASSERT_EQ(acl.SetEntries(kFabric, entries), CHIP_NO_ERROR);

    // Node 0x9999 appears in no entry, so any grant to these subjects can come only from the CAT.
    auto withCat = [](uint32_t cat) {
        Access::SubjectDescriptor subject = CaseSubject(kFabric, 0x9999);
        subject.cats[0] = cat;
        return subject;
    };
    // The initializers give the cluster, endpoint and request type, in that order.
    const Access::RequestPath ep1{Clusters::OnOff::Id, 1,
                                  Access::RequestType::kCommandInvokeRequest};
    const Access::RequestPath ep0{Clusters::BasicInformation::Id, 0,
                                  Access::RequestType::kAttributeReadRequest};
    struct Case {
        const char* name;
        Access::SubjectDescriptor subject;
        Access::RequestPath path;
        Access::Privilege required;
        bool granted;
    };
    // The CAT cases are checked against the view entry's 0xABCD'0002. Version 5 is at least 2 and
    // is granted; version 1 is below it and refused. The same subject on endpoint 0 misses the
    // entry's endpoint-1 target, and view does not reach operate. A commissioning PASE subject
    // gets administer with no entry at all, but loses everything once isCommissioning is false.
    const Case cases[] = {
        {"commissioner over PASE", PaseSubject(), ep0, Access::Privilege::kAdminister, true},
        {"admin node", CaseSubject(kFabric, kAdmin), ep0, Access::Privilege::kAdminister, true},
        {"admin node on another fabric", CaseSubject(2, kAdmin), ep0, Access::Privilege::kView,
         false},
        {"unknown node", CaseSubject(kFabric, 0x3333), ep0, Access::Privilege::kView, false},
        {"CAT at version", withCat(0xABCD'0002), ep1, Access::Privilege::kView, true},
        {"CAT newer version", withCat(0xABCD'0005), ep1, Access::Privilege::kView, true},
        {"CAT older version", withCat(0xABCD'0001), ep1, Access::Privilege::kView, false},
        {"CAT outside its endpoint", withCat(0xABCD'0002), ep0, Access::Privilege::kView, false},
        {"view does not operate", withCat(0xABCD'0002), ep1, Access::Privilege::kOperate, false},
        {"PASE without commissioning",
         [] {
             Access::SubjectDescriptor s = PaseSubject();
             s.isCommissioning = false;
             return s;
         }(),
         ep0, Access::Privilege::kView, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(acl.Check(c.subject, c.path, c.required).IsSuccess(), c.granted) << c.name;
    }
}

TEST(AccessControlStore, EntriesPersistPerFabricAndBadOnesAreRefused) {
    MemoryStorage storage;
    Access::AccessControl acl;
    ASSERT_EQ(acl.Init(&storage, nullptr), CHIP_NO_ERROR);
    // Adds a target with both cluster and endpoint set, to check that targets survive the round
    // trip through storage.
    Access::AccessControl::Entry targeted = AdminEntry(kAdmin);
    targeted.privilege = Access::Privilege::kManage;
    targeted.targetCount = 1;
    targeted.targets[0].cluster = Clusters::OnOff::Id;
    targeted.targets[0].endpoint = 1;
    const Access::AccessControl::Entry entries[] = {AdminEntry(kAdmin), targeted};
    ASSERT_EQ(acl.SetEntries(2, entries), CHIP_NO_ERROR);
    // All of fabric 2's entries are stored under this one key.
    EXPECT_EQ(storage.values.count("f/2/ac"), 1u);

    Access::AccessControl reloaded;
    // A second instance over the same storage loads what the first one wrote.
    ASSERT_EQ(reloaded.Init(&storage, nullptr), CHIP_NO_ERROR);
    ASSERT_EQ(reloaded.GetEntryCount(2), 2u);
    Access::AccessControl::Entry read;
    ASSERT_EQ(reloaded.ReadEntry(2, 1, read), CHIP_NO_ERROR);
    // ReadEntry fills in the fabric index, so it is set here before the comparison.
    targeted.fabricIndex = 2;
    EXPECT_EQ(read, targeted);

    Access::AccessControl::Entry pase = AdminEntry(kAdmin);
    pase.authMode = Access::AuthMode::kPase;
    Access::AccessControl::Entry groupAdmin = AdminEntry(5);
    groupAdmin.authMode = Access::AuthMode::kGroup;
    Access::AccessControl::Entry emptyTarget = AdminEntry(kAdmin);
    emptyTarget.targetCount = 1;
    Access::AccessControl::Entry badSubject = AdminEntry(0);
    // Each of these is refused with INVALID_ARGUMENT and none is added: a PASE entry, a group
    // entry granting administer, a target with neither cluster nor endpoint, and subject 0.
    for (const auto& bad : {pase, groupAdmin, emptyTarget, badSubject}) {
        EXPECT_EQ(acl.AppendEntry(2, bad), CHIP_ERROR_INVALID_ARGUMENT);
    }
    EXPECT_EQ(acl.GetEntryCount(2), 2u);
    // The two entries plus two more make four, so the next append goes over the per-fabric limit.
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(acl.AppendEntry(2, AdminEntry(kAdmin + i)), CHIP_NO_ERROR);
    }
    EXPECT_EQ(acl.AppendEntry(2, AdminEntry(kAdmin)), CHIP_ERROR_NO_MEMORY);  // 4 per fabric

    // Removes both the entries in memory and the stored key; after that, fabric 2's admin no
    // longer gets even view.
    ASSERT_EQ(acl.DeleteAllEntriesForFabric(2), CHIP_NO_ERROR);
    EXPECT_EQ(storage.values.count("f/2/ac"), 0u);
    EXPECT_FALSE(acl.Check(CaseSubject(2, kAdmin),
                           {0x28, 0, Access::RequestType::kAttributeReadRequest},
                           Access::Privilege::kView)
                     .IsSuccess());
}

TEST_F(DataModelTest, StartUpOnOffRangeAndNull) {
    struct Case {
        const char* name;
        std::function<CHIP_ERROR(TLV::TLVWriter&, TLV::Tag)> value;
        uint8_t status;
    };
    const Case cases[] = {
        {"off", PutU8(0), 0x00},
        {"on", PutU8(1), 0x00},
        {"toggle", PutU8(2), 0x00},
        {"3", PutU8(3), 0x87},
        {"null", PutNullValue(), 0x00},
        {"255", PutU8(255), 0x87},
        {"a string", PutString("on"), 0x8D},
    };
    // The writes run in order, and each accepted one replaces the previous value. 0, 1 and 2 are
    // stored; 3 and 255 are refused with the same status; null is stored; and a string is refused
    // with a different status. So the null from the fifth case is still what Get returns at the
    // end.
    for (const Case& c : cases) {
        const auto statuses =
            Write(PathSpec{1, Clusters::OnOff::Id, OnOffAttr::StartUpOnOff::Id}, c.value);
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_EQ(statuses[0], c.status) << c.name;
    }
    DataModel::Nullable<Clusters::OnOff::StartUpOnOffEnum> startUp;
    ASSERT_EQ(OnOffAttr::StartUpOnOff::Get(1, startUp), Status::Success);
    EXPECT_TRUE(startUp.IsNull());
}

TEST_F(DataModelTest, NonVolatileAttributesSurviveARestartAndStartUpOnOffApplies) {
    // NodeLabel is written through the interaction model, so the read after the restarts shows it
    // was persisted.
    ASSERT_EQ(Write(PathSpec{0, Clusters::BasicInformation::Id,
                             Clusters::BasicInformation::Attributes::NodeLabel::Id},
                    PutString("kitchen")),
              std::vector<uint8_t>{0});
    ASSERT_EQ(OnOffAttr::OnOff::Set(1, true), Status::Success);
    // Set to 50 so the restart has something to reset; each round expects 0 back.
    ASSERT_EQ(OnOffAttr::OnTime::Set(1, 50), Status::Success);  // volatile

    struct Case {
        std::optional<Clusters::OnOff::StartUpOnOffEnum> startUp;
        bool storedOn;
        bool expectOn;
    };
    using E = Clusters::OnOff::StartUpOnOffEnum;
    // Expected results: no StartUpOnOff keeps the stored OnOff, Off and On force it, and Toggle
    // inverts the stored value, so stored on gives off and stored off gives on.
    const Case cases[] = {{std::nullopt, true, true}, {std::nullopt, false, false},
                          {E::kOff, true, false},     {E::kOn, false, true},
                          {E::kToggle, true, false},  {E::kToggle, false, true}};
    for (const Case& c : cases) {
        // Both values are set before each restart, so no round depends on the one before it.
        ASSERT_EQ(OnOffAttr::OnOff::Set(1, c.storedOn), Status::Success);
        ASSERT_EQ(c.startUp ? OnOffAttr::StartUpOnOff::Set(1, *c.startUp)
                            : OnOffAttr::StartUpOnOff::SetNull(1),
                  Status::Success);
        emberAfEndpointShutdown();
        Configure();  // a restart: defaults, then what was stored, then the init callbacks
        // Starts opposite to the expected value, so a Get that writes nothing cannot pass.
        bool on = !c.expectOn;
        ASSERT_EQ(OnOffAttr::OnOff::Get(1, &on), Status::Success);
        EXPECT_EQ(on, c.expectOn);
        // Starts at 1 for the same reason.
        uint16_t onTime = 1;
        ASSERT_EQ(OnOffAttr::OnTime::Get(1, &onTime), Status::Success);
        EXPECT_EQ(onTime, 0);
    }
    const ReportMessage message = Read({{0, Clusters::BasicInformation::Id,
                                         Clusters::BasicInformation::Attributes::NodeLabel::Id}});
    ASSERT_EQ(message.reports.size(), 1u);
    TLV::TLVReader reader;
    reader.Init(message.reports[0].data.data(), message.reports[0].data.size());
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    CharSpan label;
    ASSERT_EQ(reader.Get(label), CHIP_NO_ERROR);
    EXPECT_EQ(std::string(label.data(), label.size()), "kitchen");
}

TEST_F(DataModelTest, ChangesBumpTheDataVersionAndReachTheCallbackOnlyWhenTheValueChanges) {
    // The data version of endpoint 1's On/Off cluster, read before any change.
    const DataVersion before = *emberAfDataVersionStorage({1, Clusters::OnOff::Id});
    ASSERT_EQ(OnOffAttr::OnOff::Set(1, true), Status::Success);
    EXPECT_EQ(gAttributeChanges, 1);
    EXPECT_EQ(gLastChange, ConcreteAttributePath(1, Clusters::OnOff::Id, OnOffAttr::OnOff::Id));
    EXPECT_EQ(gLastValue, 1);
    // Setting the same value again neither calls the callback nor bumps the version, so after two
    // Sets the version is only one higher.
    ASSERT_EQ(OnOffAttr::OnOff::Set(1, true), Status::Success);
    EXPECT_EQ(gAttributeChanges, 1);
    EXPECT_EQ(*emberAfDataVersionStorage({1, Clusters::OnOff::Id}), before + 1);
}

TEST_F(DataModelTest, ReadsReportStatusesForConcretePathsThatCannotBeRead) {
    // Read as the operator. Each concrete path gets a status report instead of data, in request
    // order. Endpoint 5 does not exist, cluster 0x0031 is not on endpoint 1, attribute 0x99 is not
    // in On/Off, and the ACL attribute lies outside the operator's On/Off-only entry.
    const ReportMessage message =
        Read({{5, Clusters::OnOff::Id, 0},
              {1, 0x0031, 0},
              {1, Clusters::OnOff::Id, 0x99},
              {0, Clusters::AccessControl::Id, Clusters::AccessControl::Attributes::Acl::Id}},
             CaseSubject(kFabric, kOperator));
    ASSERT_EQ(message.reports.size(), 4u);
    const uint8_t expected[] = {0x7F, 0xC3, 0x86, 0x7E};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(message.reports[i].status, expected[i]) << i;
    }
}

TEST_F(DataModelTest, DescriptorListsDeviceTypesPerEndpoint) {
    // Only the first struct of each endpoint's list is checked: its type at tag 0 and its revision
    // at tag 1.
    for (const auto& [endpoint, deviceType] :
         {std::pair<uint16_t, uint32_t>{0, 0x0016}, {1, 0x010A}}) {
        const ReportMessage message = Read({{endpoint, Clusters::Descriptor::Id, 0}});
        ASSERT_EQ(message.reports.size(), 1u);
        TLV::TLVReader reader;
        reader.Init(message.reports[0].data.data(), message.reports[0].data.size());
        TLV::TLVType list, item;
        // The Data element is the list; the reader enters it, then enters its first struct.
        ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
        ASSERT_EQ(reader.EnterContainer(list), CHIP_NO_ERROR);
        ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
        ASSERT_EQ(reader.EnterContainer(item), CHIP_NO_ERROR);
        uint32_t type = 0;
        uint16_t revision = 0;
        ASSERT_EQ(reader.Next(TLV::ContextTag(0)), CHIP_NO_ERROR);
        ASSERT_EQ(reader.Get(type), CHIP_NO_ERROR);
        ASSERT_EQ(reader.Next(TLV::ContextTag(1)), CHIP_NO_ERROR);
        ASSERT_EQ(reader.Get(revision), CHIP_NO_ERROR);
        EXPECT_EQ(type, deviceType);
        EXPECT_EQ(revision, 1);
    }
}

// A wildcard read of the whole device in chunks: every message within bounds, every attribute
// of the tables (plus the global lists) exactly once, and the operator sees only On/Off.
TEST_F(DataModelTest, WildcardReadIsChunkedAndFilteredByAccess) {
    struct Expectation {
        Access::SubjectDescriptor subject;
        std::set<uint32_t> clusters;  // empty: all
    };
    ReadParams read;
    // An all-unset path covers every endpoint, cluster and attribute.
    ASSERT_EQ(ParseReadRequest(ReadRequest({{std::nullopt, std::nullopt, std::nullopt}}), read),
              CHIP_NO_ERROR);
    for (const Expectation& e :
         {Expectation{CaseSubject(kFabric, kAdmin), {}},
          Expectation{CaseSubject(kFabric, kOperator), {Clusters::OnOff::Id}}}) {
        ReportChunkParams params;
        params.subject = &e.subject;
        params.read = &read;
        // Caps each chunk at 300 bytes, the size of the buffer below, so the admin's full read has
        // to span several chunks.
        params.maxSize = 300;
        ReportCursor cursor;
        std::set<std::tuple<uint16_t, uint32_t, uint32_t>> seen;
        bool more = true;
        int chunks = 0;
        while (more) {
            uint8_t buffer[300];
            size_t length = 0, count = 0;
            ASSERT_EQ(BuildReportChunk(params, cursor, buffer, length, more, count), CHIP_NO_ERROR);
            ASSERT_LE(length, sizeof(buffer));
            ReportMessage message;
            ASSERT_EQ(ParseReportData({buffer, length}, message), CHIP_NO_ERROR);
            // The flag in the message and BuildReportChunk's out flag agree on every chunk, and
            // both are false on the last one.
            EXPECT_EQ(message.moreChunks, more);
            for (const Report& report : message.reports) {
                // A wildcard read leaves out the paths the subject may not read instead of
                // reporting a status for them, so no report carries a status.
                EXPECT_FALSE(report.status) << report.cluster << "/" << report.attribute;
                EXPECT_TRUE(
                    seen.insert({report.endpoint, report.cluster, report.attribute}).second);
                if (!e.clusters.empty()) {
                    EXPECT_TRUE(e.clusters.count(report.cluster)) << report.cluster;
                }
            }
            chunks++;
            // A cap, so a cursor that never finishes fails the test instead of looping forever.
            ASSERT_LT(chunks, 50);
        }
        // The admin's read needs more than one chunk, while the operator's On/Off-only read fits
        // in one.
        EXPECT_EQ(chunks > 1, e.clusters.empty());
        size_t expected = 0;
        // Counts what the tables should yield: for each visible cluster on each endpoint, its
        // non-external attributes, its external ones only for the Descriptor, and the global list
        // attributes.
        for (const EmberAfEndpointDefinition& endpoint : PlugUnitEndpoints()) {
            for (const EmberAfCluster& cluster : endpoint.endpointType->Clusters()) {
                if (e.clusters.empty() || e.clusters.count(cluster.clusterId)) {
                    for (const EmberAfAttributeMetadata& attribute : cluster.Attributes()) {
                        // External attributes come from cluster code; here only the Descriptor's.
                        expected += !attribute.IsExternal() ||
                                    cluster.clusterId == Clusters::Descriptor::Id;
                    }
                    // Every reported cluster also carries each of the kGlobalListAttributes.
                    expected += std::size(kGlobalListAttributes);
                }
            }
        }
        // With duplicates already ruled out above, an equal count means the number of distinct
        // paths matches the tables.
        EXPECT_EQ(seen.size(), expected);
    }
}

// A list longer than a message goes item by item: an empty list first, then appends.
TEST_F(DataModelTest, LongListsAreSplitIntoItemsAcrossChunks) {
    // Serves attribute 1 of endpoint 1's Descriptor cluster as 400 uint32 items. At four value
    // bytes each, that is more than one 1024-byte message can hold.
    class LongList : public AttributeAccessInterface {
    public:
        LongList() : AttributeAccessInterface(1, Clusters::Descriptor::Id) {}
        CHIP_ERROR Read(const ConcreteReadAttributePath&, AttributeValueEncoder& encoder) override {
            return encoder.EncodeList([](const auto& helper) -> CHIP_ERROR {
                for (uint32_t i = 0; i < 400; i++) {
                    // The values start at 0x10000, so each needs a four-byte integer and their
                    // order can be checked.
                    ReturnErrorOnFailure(helper.Encode(0x10000 + i));
                }
                return CHIP_NO_ERROR;
            });
        }
    } longList;
    ASSERT_TRUE(registerAttributeAccessOverride(&longList));
    ReadParams read;
    ASSERT_EQ(ParseReadRequest(ReadRequest({{1, Clusters::Descriptor::Id, 1}}), read),
              CHIP_NO_ERROR);
    const Access::SubjectDescriptor subject = CaseSubject(kFabric, kAdmin);
    ReportChunkParams params;
    params.subject = &subject;
    params.read = &read;
    ReportCursor cursor;
    std::vector<uint32_t> items;
    bool more = true, sawReplace = false;
    while (more) {
        uint8_t buffer[1024];
        size_t length = 0, count = 0;
        ASSERT_EQ(BuildReportChunk(params, cursor, buffer, length, more, count), CHIP_NO_ERROR);
        ReportMessage message;
        ASSERT_EQ(ParseReportData({buffer, length}, message), CHIP_NO_ERROR);
        // Every chunk must carry at least one report, so the cursor always moves forward.
        ASSERT_FALSE(message.reports.empty());
        for (const Report& report : message.reports) {
            // A report that is not a list item must come before any item and hold an array; every
            // report after it is a single item, appended in order.
            if (!report.listItem) {
                EXPECT_TRUE(items.empty() && !sawReplace);
                EXPECT_EQ(report.dataType, TLV::kTLVType_Array);
                sawReplace = true;
            } else {
                items.push_back(DataAs<uint32_t>(report));
            }
        }
    }
    unregisterAttributeAccessOverride(&longList);
    EXPECT_TRUE(sawReplace);
    // All 400 items arrive once each and in order across the chunks.
    ASSERT_EQ(items.size(), 400u);
    for (uint32_t i = 0; i < 400; i++) {
        EXPECT_EQ(items[i], 0x10000 + i);
    }
}

TEST_F(DataModelTest, WritesAreCheckedPerPath) {
    namespace BI = Clusters::BasicInformation::Attributes;
    struct Case {
        const char* name;
        PathSpec path;
        std::function<CHIP_ERROR(TLV::TLVWriter&, TLV::Tag)> value;
        Access::SubjectDescriptor subject;
        uint8_t status;
    };
    const auto admin = CaseSubject(kFabric, kAdmin);
    // Each case is one single-path write. The 33-character label and a null into non-nullable
    // OnTime get the same status as an out-of-range StartUpOnOff, and a number for the label gets
    // the wrong-type status. The operator may write OnTime but not the label; the label refusal
    // has the same status as the denied ACL read in the read test. OnOff, and the external
    // Location with no override registered, both get one status.
    const Case cases[] = {
        {"label", {0, 0x28, BI::NodeLabel::Id}, PutString("hall"), admin, 0x00},
        {"label of 33",
         {0, 0x28, BI::NodeLabel::Id},
         PutString("123456789012345678901234567890123"),
         admin,
         0x87},
        {"label as number", {0, 0x28, BI::NodeLabel::Id}, PutU8(1), admin, 0x8D},
        {"label by operator",
         {0, 0x28, BI::NodeLabel::Id},
         PutString("x"),
         CaseSubject(kFabric, kOperator),
         0x7E},
        {"read-only OnOff", {1, 6, OnOffAttr::OnOff::Id}, PutU8(1), admin, 0x88},
        {"OnTime by operator",
         {1, 6, OnOffAttr::OnTime::Id},
         PutU8(5),
         CaseSubject(kFabric, kOperator),
         0x00},
        {"missing endpoint", {7, 6, 0}, PutU8(1), admin, 0x7F},
        {"missing cluster", {1, 0x31, 0}, PutU8(1), admin, 0xC3},
        {"missing attribute", {1, 6, 0x77}, PutU8(1), admin, 0x86},
        {"null into non-nullable", {1, 6, OnOffAttr::OnTime::Id}, PutNullValue(), admin, 0x87},
        {"external without its code", {0, 0x28, BI::Location::Id}, PutString("US"), admin, 0x88},
    };
    for (const Case& c : cases) {
        const auto statuses = Write(c.path, c.value, c.subject);
        ASSERT_EQ(statuses.size(), 1u) << c.name;
        EXPECT_EQ(statuses[0], c.status) << c.name;
    }
}

TEST_F(DataModelTest, MalformedOrMismatchedWriteRequestsApplyNothing) {
    namespace BI = Clusters::BasicInformation::Attributes;
    const auto admin = CaseSubject(kFabric, kAdmin);
    using Value = std::function<CHIP_ERROR(TLV::TLVWriter&, TLV::Tag)>;
    // The second item carries a wildcard path: the whole request is refused.
    const Bytes withWildcard =
        WriteRequest<Value>({{PathSpec{0, 0x28, BI::NodeLabel::Id}, PutString("applied?")},
                             {PathSpec{std::nullopt, 6, OnOffAttr::OnTime::Id}, PutU8(1)}});
    // Each request below is refused at request level, so no per-path response is parsed.
    uint8_t buffer[kMaxResponseSize];
    ListWriteTracker lists;
    // The first item is valid on its own, but the wildcard in the second item refuses the whole
    // request.
    EXPECT_EQ(ProcessWriteRequest(admin, false, withWildcard, buffer, lists).status,
              Status::InvalidAction);
    const Bytes timedFlag =
        WriteRequest<Value>({{PathSpec{0, 0x28, BI::NodeLabel::Id}, PutString("applied?")}}, true);
    // The request claims to be timed while the session passed in is not.
    EXPECT_EQ(ProcessWriteRequest(admin, false, timedFlag, buffer, lists).status,
              Status::TimedRequestMismatch);
    Bytes truncated =
        WriteRequest<Value>({{PathSpec{0, 0x28, BI::NodeLabel::Id}, PutString("applied?")}});
    // Cutting off the last three bytes leaves the structure unterminated.
    truncated.resize(truncated.size() - 3);
    EXPECT_EQ(ProcessWriteRequest(admin, false, truncated, buffer, lists).status,
              Status::InvalidAction);
    // Read straight from attribute storage; a first byte of 0 shows that none of the three
    // requests stored the label.
    uint8_t label[33] = {};
    ASSERT_EQ(emberAfReadAttribute(0, 0x28, BI::NodeLabel::Id, label, sizeof(label)),
              Status::Success);
    EXPECT_EQ(label[0], 0);  // still empty
}

TEST_F(DataModelTest, AclIsWrittenAsAListForTheAccessingFabric) {
    // Serves the ACL attribute, and is registered only for this test.
    AccessControlAttrAccess access;
    ASSERT_TRUE(registerAttributeAccessOverride(&access));
    // Builds a two-entry list: the admin, and a view entry for node 0x4444 that is made invalid by
    // giving it PASE when valid is false.
    auto entries = [](bool valid) {
        return [valid](TLV::TLVWriter& w, TLV::Tag tag) -> CHIP_ERROR {
            TLV::TLVType list;
            ReturnErrorOnFailure(w.StartContainer(tag, TLV::kTLVType_Array, list));
            Access::AccessControl::Entry admin = AdminEntry(kAdmin);
            ReturnErrorOnFailure(Access::AccessControl::EncodeEntry(w, TLV::AnonymousTag(), admin));
            Access::AccessControl::Entry view = AdminEntry(0x4444);
            view.privilege = Access::Privilege::kView;
            view.authMode = valid ? Access::AuthMode::kCase : Access::AuthMode::kPase;
            ReturnErrorOnFailure(Access::AccessControl::EncodeEntry(w, TLV::AnonymousTag(), view));
            return w.EndContainer(list);
        };
    };
    const PathSpec acl{0, Clusters::AccessControl::Id,
                       Clusters::AccessControl::Attributes::Acl::Id};
    // One bad entry refuses the whole list, which leaves SetUp's two entries in place.
    EXPECT_EQ(Write(acl, entries(false)), std::vector<uint8_t>{0x87});
    EXPECT_EQ(Access::GetAccessControl().GetEntryCount(kFabric), 2u);  // unchanged
    // The valid list replaces fabric 1's entries instead of adding to them. There are still two,
    // but they are now the admin and 0x4444, so the operator's On/Off grant is gone.
    EXPECT_EQ(Write(acl, entries(true)), std::vector<uint8_t>{0x00});
    EXPECT_EQ(Access::GetAccessControl().GetEntryCount(kFabric), 2u);
    // The view entry for 0x4444 has no targets, so it covers On/Off on endpoint 1.
    EXPECT_TRUE(Access::GetAccessControl()
                    .Check(CaseSubject(kFabric, 0x4444),
                           {6, 1, Access::RequestType::kAttributeReadRequest},
                           Access::Privilege::kView)
                    .IsSuccess());
    EXPECT_FALSE(Access::GetAccessControl()
                     .Check(CaseSubject(kFabric, kOperator),
                            {6, 1, Access::RequestType::kCommandInvokeRequest},
                            Access::Privilege::kOperate)
                     .IsSuccess());
    // The commissioner before AddNOC has no fabric to write entries for.
    EXPECT_EQ(Write(acl, entries(true), PaseSubject()), std::vector<uint8_t>{0x7E});
    unregisterAttributeAccessOverride(&access);
}

TEST_F(DataModelTest, InvokesAreRoutedAndRefusedWithTheRightStatus) {
    struct Case {
        const char* name;
        uint16_t endpoint;
        uint32_t cluster, command;
        std::function<CHIP_ERROR(TLV::TLVWriter&, TLV::Tag)> fields;
        Access::SubjectDescriptor subject;
        uint8_t status;
    };
    const auto admin = CaseSubject(kFabric, kAdmin);
    // Sends an empty structure, so OffWithEffect gets none of its fields.
    const auto missingFields = [](TLV::TLVWriter& w, TLV::Tag tag) { return EmptyFields(w, tag); };
    // Toggle runs twice, once by the admin and once by the operator, while the operator's entry
    // does not reach Identify. Only the two toggles are expected to change an attribute, which the
    // checks after the loop count.
    const Case cases[] = {
        {"toggle", 1, 6, 2, EmptyFields, admin, 0x00},
        {"toggle by operator", 1, 6, 2, EmptyFields, CaseSubject(kFabric, kOperator), 0x00},
        {"identify by operator", 1, 3, 0, EmptyFields, CaseSubject(kFabric, kOperator), 0x7E},
        {"OpenBasicCommissioningWindow", 0, 0x3C, 0x01, EmptyFields, admin, 0x81},
        {"Network Commissioning", 0, 0x31, 0x00, EmptyFields, admin, 0xC3},
        {"missing endpoint", 4, 6, 2, EmptyFields, admin, 0x7F},
        {"OpenCommissioningWindow not timed", 0, 0x3C, 0x00, EmptyFields, admin, 0xC6},
        {"OffWithEffect without fields", 1, 6, 0x40, missingFields, admin, 0x85},
        {"KeySetWrite of the IPK", 0, 0x3F, 0x00,
         [](TLV::TLVWriter& w, TLV::Tag tag) -> CHIP_ERROR {
             // Fields holding a nested structure with only a zero at tag 0; the command gets the
             // same status as the fieldless OffWithEffect.
             TLV::TLVType outer, set;
             ReturnErrorOnFailure(w.StartContainer(tag, TLV::kTLVType_Structure, outer));
             ReturnErrorOnFailure(
                 w.StartContainer(TLV::ContextTag(0), TLV::kTLVType_Structure, set));
             ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), uint16_t{0}));
             ReturnErrorOnFailure(w.EndContainer(set));
             return w.EndContainer(outer);
         },
         admin, 0x85},
    };
    for (const Case& c : cases) {
        const InvokeResult result = Invoke(c.endpoint, c.cluster, c.command, c.fields, c.subject);
        EXPECT_EQ(result.status, c.status) << c.name;
    }
    bool on = false;
    ASSERT_EQ(OnOffAttr::OnOff::Get(1, &on), Status::Success);
    EXPECT_FALSE(on);  // toggled twice
    // One callback for each toggle, the last one on On/Off.
    EXPECT_EQ(gAttributeChanges, 2);
    EXPECT_EQ(gLastChange.mClusterId, Clusters::OnOff::Id);
}

TEST_F(DataModelTest, MalformedInvokeRequestsAreRefusedAsAWhole) {
    const auto admin = CaseSubject(kFabric, kAdmin);
    uint8_t buffer[kMaxResponseSize];
    // A valid toggle, with an untouched copy kept for the timed case.
    Bytes request = InvokeRequest(1, 6, 2, EmptyFields);
    const Bytes whole = request;
    // Dropping the last four bytes leaves the request malformed, so no command in it runs.
    request.resize(request.size() - 4);
    EXPECT_EQ(ProcessInvokeRequest(admin, false, nullptr, request, buffer).status,
              Status::InvalidAction);
    // The session is timed, but the request says it is not.
    EXPECT_EQ(ProcessInvokeRequest(admin, true, nullptr, whole, buffer).status,
              Status::TimedRequestMismatch);
    const Bytes noStruct = {0x15, 0x28, 0x00, 0x18};  // SuppressResponse only
    EXPECT_EQ(ProcessInvokeRequest(admin, false, nullptr, noStruct, buffer).status,
              Status::InvalidAction);
    // Starts true, so only a Get that reads off passes; OnOff must still be off because no request
    // ran the toggle.
    bool on = true;
    ASSERT_EQ(OnOffAttr::OnOff::Get(1, &on), Status::Success);
    EXPECT_FALSE(on);
}

TEST_F(DataModelTest, OnWithTimedOffSwitchesOffWhenOnTimeRunsOut) {
    const auto fields = [](TLV::TLVWriter& w, TLV::Tag tag) -> CHIP_ERROR {
        TLV::TLVType outer;
        ReturnErrorOnFailure(w.StartContainer(tag, TLV::kTLVType_Structure, outer));
        // Tag 0 is 0, tag 1 is the on time of 20 tenths of a second, and tag 2 is 10.
        ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), uint8_t{0}));
        ReturnErrorOnFailure(w.Put(TLV::ContextTag(1), uint16_t{20}));  // 2 s
        ReturnErrorOnFailure(w.Put(TLV::ContextTag(2), uint16_t{10}));
        return w.EndContainer(outer);
    };
    EXPECT_EQ(Invoke(1, 6, 0x42, fields).status, uint8_t{0});
    bool on = false;
    ASSERT_EQ(OnOffAttr::OnOff::Get(1, &on), Status::Success);
    EXPECT_TRUE(on);
    // 1.9 s is short of the 2 s on time, so OnOff is still on.
    layer_.AdvanceBy(System::Clock::Milliseconds64(1900));
    ASSERT_EQ(OnOffAttr::OnOff::Get(1, &on), Status::Success);
    EXPECT_TRUE(on);
    // 2.1 s in total passes the on time, and the timer has turned OnOff off.
    layer_.AdvanceBy(System::Clock::Milliseconds64(200));
    ASSERT_EQ(OnOffAttr::OnOff::Get(1, &on), Status::Success);
    EXPECT_FALSE(on);
}

TEST_F(DataModelTest, IdentifyCallsStartAndStopAroundTheCountdown) {
    // Static so the captureless lambdas, which are passed as plain callbacks, can reach them;
    // reset because statics outlive a single test.
    static int starts = 0, stops = 0;
    starts = stops = 0;
    Identify identify(
        1, [](Identify*) { starts++; }, [](Identify*) { stops++; },
        Clusters::Identify::IdentifyTypeEnum::kVisibleIndicator);
    // Reconfigures endpoint 1 while the Identify instance exists.
    emberAfEndpointShutdown();
    Configure();
    const ReportMessage type =
        Read({{1, Clusters::Identify::Id, Clusters::Identify::Attributes::IdentifyType::Id}});
    ASSERT_EQ(type.reports.size(), 1u);
    // kVisibleIndicator reads back as 2.
    EXPECT_EQ(DataAs<uint8_t>(type.reports[0]), 2);

    const auto seconds = [](TLV::TLVWriter& w, TLV::Tag tag) -> CHIP_ERROR {
        TLV::TLVType outer;
        ReturnErrorOnFailure(w.StartContainer(tag, TLV::kTLVType_Structure, outer));
        ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), uint16_t{3}));
        return w.EndContainer(outer);
    };
    // A 3-second identify calls start once. At 2.5 s stop has not run; at 3.1 s it has, and
    // IdentifyTime is back to 0.
    EXPECT_EQ(Invoke(1, Clusters::Identify::Id, 0, seconds).status, uint8_t{0});
    EXPECT_EQ(starts, 1);
    layer_.AdvanceBy(System::Clock::Milliseconds64(2500));
    EXPECT_EQ(stops, 0);
    layer_.AdvanceBy(System::Clock::Milliseconds64(600));
    EXPECT_EQ(stops, 1);
    // Starts at 9, so Get must write the 0.
    uint16_t remaining = 9;
    ASSERT_EQ(Clusters::Identify::Attributes::IdentifyTime::Get(1, &remaining), Status::Success);
    EXPECT_EQ(remaining, 0);
}

TEST_F(DataModelTest, FailSafeRollsBackOnExpiryWithinTheCumulativeLimit) {
    // Records each expiry's fabric and AddNOC flag, and counts disarms.
    struct Recorder : FailSafeContext::Delegate {
        void OnFailSafeTimerExpired(FabricIndex fabric, bool addNoc, bool) override {
            expired.push_back({fabric, addNoc});
        }
        void OnFailSafeDisarmed(FabricIndex) override { disarmed++; }
        std::vector<std::pair<FabricIndex, bool>> expired;
        int disarmed = 0;
    } recorder;
    FailSafeContext failSafe;
    failSafe.Init(layer_);
    ASSERT_EQ(failSafe.AddDelegate(&recorder), CHIP_NO_ERROR);

    ASSERT_EQ(failSafe.ArmFailSafe(0, System::Clock::Seconds16(60)), CHIP_NO_ERROR);
    // Ties the armed fail-safe to fabric 3, so the expiry reports 3 with addNoc set to true.
    failSafe.SetAddNocCommandInvoked(3);
    // At 59 s of 60 it is still armed for fabric 3; the last second makes it expire.
    layer_.AdvanceBy(System::Clock::Milliseconds64(59'000));
    EXPECT_TRUE(failSafe.IsFailSafeArmed(3));
    layer_.AdvanceBy(System::Clock::Milliseconds64(1'000));
    ASSERT_EQ(recorder.expired.size(), 1u);
    EXPECT_EQ(recorder.expired[0], (std::pair<FabricIndex, bool>{3, true}));
    EXPECT_FALSE(failSafe.IsFailSafeArmed());

    // Re-arming keeps to 900 s from the first arming.
    ASSERT_EQ(failSafe.ArmFailSafe(0, System::Clock::Seconds16(800)), CHIP_NO_ERROR);
    // The first arming allows 800 s. Re-arming at 700 s for another 800 s would end at 1500 s, but
    // the 900 s limit from the first arming ends it at 900 s. So after 199 s more it is still
    // armed, and 1 s later it expires.
    layer_.AdvanceBy(System::Clock::Milliseconds64(700'000));
    ASSERT_EQ(failSafe.ArmFailSafe(0, System::Clock::Seconds16(800)), CHIP_NO_ERROR);
    layer_.AdvanceBy(System::Clock::Milliseconds64(199'000));
    EXPECT_TRUE(failSafe.IsFailSafeArmed());
    layer_.AdvanceBy(System::Clock::Milliseconds64(1'000));
    EXPECT_FALSE(failSafe.IsFailSafeArmed());
    EXPECT_EQ(recorder.expired.size(), 2u);

    // Disarming before expiry calls OnFailSafeDisarmed and cancels the timer, so no expiry is
    // added 61 s later.
    ASSERT_EQ(failSafe.ArmFailSafe(0, System::Clock::Seconds16(60)), CHIP_NO_ERROR);
    failSafe.DisarmFailSafe();
    layer_.AdvanceBy(System::Clock::Milliseconds64(61'000));
    EXPECT_EQ(recorder.expired.size(), 2u);
    EXPECT_EQ(recorder.disarmed, 1);
}

// The host platform's configuration manager (a fresh store per test binary run).
DeviceLayer::ConfigurationManager& HostConfiguration() {
    // Runs once per process. It makes a temp directory named with the process id, removes it at
    // exit, points host storage at it and starts the stack; later calls only check the stored
    // result.
    static const bool ready = [] {
        static const auto directory = std::filesystem::temp_directory_path() /
                                      ("k40_chip_im_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory);
        // The directory is a function-local static, so the captureless lambda given to atexit can
        // still reach it.
        std::atexit([] { std::filesystem::remove_all(directory); });
        DeviceLayer::HostPlatform::SetStorageDirectory(directory.c_str());
        return DeviceLayer::PlatformMgr().InitChipStack() == CHIP_NO_ERROR;
    }();
    // Checked on every call, so each test that uses the configuration fails if start-up failed.
    EXPECT_TRUE(ready);
    return DeviceLayer::ConfigurationMgr();
}

TEST_F(DataModelTest, GeneralCommissioningArmsAndCompletesOnlyOverCaseOfThatFabric) {
    namespace GC = Clusters::GeneralCommissioning;
    using Error = GC::CommissioningErrorEnum;
    FailSafeContext failSafe;
    failSafe.Init(layer_);
    FabricTable fabrics;
    // Static for the captureless completion callback, and reset on each run.
    static FabricIndex completed = 0;
    completed = 0;
    // Registered with the engine so invokes of GC::Id reach this server; it is unregistered at the
    // end.
    GeneralCommissioningServer server(failSafe, fabrics, HostConfiguration(), nullptr,
                                      [](FabricIndex fabric) { completed = fabric; });
    ASSERT_EQ(InteractionModelEngine::GetInstance()->RegisterCommandHandler(&server),
              CHIP_NO_ERROR);

    // The arm fields are the expiry in seconds at tag 0 and breadcrumb 7 at tag 1.
    auto arm = [](uint16_t seconds) {
        return [seconds](TLV::TLVWriter& w, TLV::Tag tag) -> CHIP_ERROR {
            TLV::TLVType outer;
            ReturnErrorOnFailure(w.StartContainer(tag, TLV::kTLVType_Structure, outer));
            ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), seconds));
            ReturnErrorOnFailure(w.Put(TLV::ContextTag(1), uint64_t{7}));
            return w.EndContainer(outer);
        };
    };
    // The location at tag 0, the country string at tag 1 and breadcrumb 8 at tag 2.
    auto regulatory = [](uint8_t location, const char* country) {
        return [location, country](TLV::TLVWriter& w, TLV::Tag tag) -> CHIP_ERROR {
            TLV::TLVType outer;
            ReturnErrorOnFailure(w.StartContainer(tag, TLV::kTLVType_Structure, outer));
            ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), location));
            ReturnErrorOnFailure(w.PutString(TLV::ContextTag(1), country));
            ReturnErrorOnFailure(w.Put(TLV::ContextTag(2), uint64_t{8}));
            return w.EndContainer(outer);
        };
    };
    // The ErrorCode of a response command.
    auto errorOf = [](const InvokeResult& result) {
        TLV::TLVReader reader;
        reader.Init(result.fields.data(), result.fields.size());
        TLV::TLVType outer;
        uint8_t code = 0xFF;
        EXPECT_EQ(reader.Next(), CHIP_NO_ERROR);
        EXPECT_EQ(reader.EnterContainer(outer), CHIP_NO_ERROR);
        EXPECT_EQ(reader.Next(TLV::ContextTag(0)), CHIP_NO_ERROR);
        EXPECT_EQ(reader.Get(code), CHIP_NO_ERROR);
        return static_cast<Error>(code);
    };
    const auto caseOf = [](FabricIndex fabric) { return CaseSubject(fabric, kAdmin); };
    const Access::AccessControl::Entry otherAdmin = AdminEntry(kAdmin);
    // Gives fabric 2 an admin entry, so its CASE requests pass access control and reach the
    // server's own checks.
    ASSERT_EQ(Access::GetAccessControl().SetEntries(2, {&otherAdmin, 1}), CHIP_NO_ERROR);

    // Completing with nothing armed is answered by an error code inside a response command, not by
    // a status.
    EXPECT_EQ(errorOf(Invoke(0, GC::Id, 4, EmptyFields, caseOf(kFabric))), Error::kNoFailSafe);
    // Arming over PASE succeeds and stores breadcrumb 7.
    const InvokeResult armed = Invoke(0, GC::Id, 0, arm(60), PaseSubject());
    ASSERT_EQ(armed.responseCommand, GC::Commands::ArmFailSafeResponse::Id);
    EXPECT_EQ(errorOf(armed), Error::kOk);
    uint64_t breadcrumb = 0;
    ASSERT_EQ(GC::Attributes::Breadcrumb::Get(0, &breadcrumb), Status::Success);
    EXPECT_EQ(breadcrumb, 7u);
    // While the PASE session holds the fail-safe, an arm from fabric 2 is refused as busy.
    EXPECT_EQ(errorOf(Invoke(0, GC::Id, 0, arm(60), caseOf(2))), Error::kBusyWithOtherAdmin);
    // A three-letter country is refused with a status and no response command; the two-letter one
    // is accepted.
    EXPECT_EQ(Invoke(0, GC::Id, 2, regulatory(0, "USA"), PaseSubject()).status, uint8_t{0x87});
    EXPECT_EQ(errorOf(Invoke(0, GC::Id, 2, regulatory(0, "US"), PaseSubject())), Error::kOk);

    // Before AddNOC the fail-safe belongs to no fabric: completion over PASE or another fabric
    // is refused; after it, CASE on the new fabric completes.
    EXPECT_EQ(errorOf(Invoke(0, GC::Id, 4, EmptyFields, PaseSubject())),
              Error::kInvalidAuthentication);
    // Binds the fail-safe to fabric 1, as AddNOC would.
    failSafe.SetAddNocCommandInvoked(kFabric);
    EXPECT_EQ(errorOf(Invoke(0, GC::Id, 4, EmptyFields, caseOf(2))), Error::kInvalidAuthentication);
    // Completing on fabric 1 disarms the fail-safe, calls the completion callback with 1 and
    // resets the breadcrumb to 0.
    EXPECT_EQ(errorOf(Invoke(0, GC::Id, 4, EmptyFields, caseOf(kFabric))), Error::kOk);
    EXPECT_FALSE(failSafe.IsFailSafeArmed());
    EXPECT_EQ(completed, kFabric);
    ASSERT_EQ(GC::Attributes::Breadcrumb::Get(0, &breadcrumb), Status::Success);
    EXPECT_EQ(breadcrumb, 0u);

    // Expiry 0 ends an armed fail-safe at once.
    EXPECT_EQ(errorOf(Invoke(0, GC::Id, 0, arm(60), PaseSubject())), Error::kOk);
    // Arming with expiry 0 while armed disarms the fail-safe and still answers kOk.
    EXPECT_EQ(errorOf(Invoke(0, GC::Id, 0, arm(0), PaseSubject())), Error::kOk);
    EXPECT_FALSE(failSafe.IsFailSafeArmed());
    InteractionModelEngine::GetInstance()->UnregisterCommandHandler(&server);
}

// The data model started as a device starts it: a fail-safe that expires after AddNOC takes the
// new fabric's ACL entries with it and is reported; Revoke of a window that is not open fails
// with WindowNotOpen.
TEST(DataModelInit, FailSafeExpiryAfterAddNocDropsTheFabricsAclEntries) {
    // A window stub that reports status 0 and no opener; the Revoke below then fails with
    // WindowNotOpen.
    struct Window : AdministratorCommissioningWindow {
        CHIP_ERROR OpenEnhancedCommissioningWindow(System::Clock::Seconds32, uint16_t, ByteSpan,
                                                   uint32_t, ByteSpan, FabricIndex,
                                                   VendorId) override {
            return CHIP_NO_ERROR;
        }
        void CloseCommissioningWindow() override {}
        uint8_t WindowStatus() const override { return 0; }
        DataModel::Nullable<FabricIndex> OpenerFabricIndex() const override { return {}; }
        DataModel::Nullable<VendorId> OpenerVendorId() const override { return {}; }
    } window;
    System::ManualSystemLayer layer;
    SeededRandomSource random(9);
    Transport::SessionManager sessions;
    Messaging::ExchangeManager exchanges;
    ASSERT_EQ(sessions.Init(layer, nullptr, random), CHIP_NO_ERROR);
    ASSERT_EQ(exchanges.Init(sessions), CHIP_NO_ERROR);
    MemoryStorage storage;
    FabricTable fabrics;
    // The fabric table persists into the same MemoryStorage that is passed to the data model.
    ASSERT_EQ(fabrics.Init({&storage}), CHIP_NO_ERROR);
    FailSafeContext failSafe;
    DeviceLayer::HostDeviceInstanceInfoProvider info;
    // Static for the captureless onFailSafeExpired callback, and reset on each run.
    static FabricIndex expired = 0;
    expired = 0;

    DataModelInitParams params;
    params.storage = &storage;
    params.fabricTable = &fabrics;
    params.failSafe = &failSafe;
    params.exchangeManager = &exchanges;
    params.systemLayer = &layer;
    params.window = &window;
    params.endpoints = PlugUnitEndpoints();
    params.instanceInfo = &info;
    params.configuration = &HostConfiguration();
    params.onFailSafeExpired = [](FabricIndex fabric) { expired = fabric; };
    // Starts the data model with these parts. The global ACL then stores into this storage, as the
    // f/3/ac checks below show.
    ASSERT_EQ(InitDataModel(params), CHIP_NO_ERROR);

    ASSERT_EQ(failSafe.ArmFailSafe(0, System::Clock::Seconds16(60)), CHIP_NO_ERROR);
    // Adds fabric 3's entry after arming, and it is stored right away under f/3/ac.
    ASSERT_EQ(Access::GetAccessControl().AppendEntry(3, AdminEntry(kAdmin)), CHIP_NO_ERROR);
    failSafe.SetAddNocCommandInvoked(3);
    EXPECT_EQ(storage.values.count("f/3/ac"), 1u);
    // The 60 s expiry after AddNOC for fabric 3 calls the callback with 3 and removes fabric 3's
    // entries from both memory and storage.
    layer.AdvanceBy(System::Clock::Milliseconds64(60'000));
    EXPECT_EQ(expired, 3);
    EXPECT_EQ(Access::GetAccessControl().GetEntryCount(3), 0u);
    EXPECT_EQ(storage.values.count("f/3/ac"), 0u);

    // Timed in both the request and the session, so the timed check passes.
    const Bytes revoke =
        InvokeRequest(0, Clusters::AdministratorCommissioning::Id, 0x02, EmptyFields, true);
    uint8_t buffer[kMaxResponseSize];
    const RequestOutcome outcome =
        ProcessInvokeRequest(PaseSubject(), true, nullptr, revoke, buffer);
    ASSERT_EQ(outcome.status, Status::Success);
    InvokeResult result;
    ASSERT_EQ(ParseInvokeResponse({buffer, outcome.responseLength}, result), CHIP_NO_ERROR);
    // The command fails with a status plus a cluster-specific status rather than a response
    // command.
    EXPECT_EQ(result.status, uint8_t{0x01});
    EXPECT_EQ(result.clusterStatus, uint8_t{4});  // WindowNotOpen

    // Shuts down the data model before the exchanges and sessions it was given.
    ShutdownDataModel();
    exchanges.Shutdown();
    sessions.Shutdown();
}

}  // namespace
}  // namespace chip::app::testing
