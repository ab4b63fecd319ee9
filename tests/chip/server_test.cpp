// The server on the host platform, in-process: start-up wiring, the commissioning window's
// states, limits and events, factory reset. Timers run on a manual clock.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "chip/app/fail_safe_context.h"
#include "chip/app/zap/plug_unit_endpoints.h"
#include "chip/credentials/fabric_table.h"
#include "chip/device_layer/device_layer.h"
#include "chip/device_layer/key_value_store_manager.h"
#include "chip/host/host_platform_manager.h"
#include "chip/host/host_providers.h"
#include "chip/server/onboarding_codes_util.h"
#include "chip/server/server.h"
#include "chip/setup_payload/manual_setup_payload.h"
#include "chip/setup_payload/qr_code_setup_payload.h"
#include "chip/system/manual_system_layer.h"

// The test binary's definition of GeneratedEndpointTables; it returns the plug unit's endpoint
// tables.
std::span<const EmberAfEndpointDefinition> chip::GeneratedEndpointTables() {
    return chip::app::PlugUnitEndpoints();
}

namespace {

using namespace chip;
using namespace chip::DeviceLayer;
using System::Clock::Seconds32;
using WindowStatus = CommissioningWindowManager::WindowStatus;

// Given to the commissionable data provider at suite set-up; tests compare the window's
// discriminator and the onboarding codes against it.
constexpr uint16_t kDiscriminator = 3840;

// Runs the event loop until every event posted so far has been handled.
void DrainEvents() {
    // Shared between the test thread and the event loop thread; done is read and written only
    // under lock.
    struct Done {
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
    } done;
    // The loop task runs only while draining, so events posted between drains wait until the next
    // call.
    ASSERT_EQ(PlatformMgr().StartEventLoopTask(), CHIP_NO_ERROR);
    // The marker work item runs on the event loop thread and sets done under the mutex before
    // notifying, so the waiter cannot miss the wake-up.
    ASSERT_EQ(PlatformMgr().ScheduleWork(
                  [](intptr_t arg) {
                      auto* d = reinterpret_cast<Done*>(arg);
                      std::lock_guard<std::mutex> guard(d->lock);
                      d->done = true;
                      d->cv.notify_all();
                  },
                  reinterpret_cast<intptr_t>(&done)),
              CHIP_NO_ERROR);
    {
        std::unique_lock<std::mutex> guard(done.lock);
        // The predicate form of wait_for ignores spurious wake-ups, and the 10 s bound turns a
        // stuck loop into a failure instead of a hang.
        ASSERT_TRUE(done.cv.wait_for(guard, std::chrono::seconds(10), [&] { return done.done; }));
    }
    ASSERT_EQ(PlatformMgr().StopEventLoopTask(), CHIP_NO_ERROR);
}

class ServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array; the
        // storage directory is set before InitChipStack so the stack's storage uses the fresh
        // directory.
        char pattern[] = "/tmp/chip_server_test_XXXXXX";
        sDirectory = mkdtemp(pattern);
        HostPlatform::SetStorageDirectory(sDirectory.c_str());
        ASSERT_EQ(PlatformMgr().InitChipStack(), CHIP_NO_ERROR);
        // Installed after InitChipStack, so the timers the server starts run on sClock and advance
        // only when a test calls AdvanceBy.
        SetSystemLayerForTesting(&sClock);
        const uint8_t salt[] = "SPAKE2P Key Salt";
        // The string literal holds 17 bytes with its terminator; ByteSpan(salt, 16) passes the 16
        // characters only.
        ASSERT_EQ(sCommissionable.Init(20202021, kDiscriminator, 1000, ByteSpan(salt, 16)),
                  CHIP_NO_ERROR);
        SetCommissionableDataProvider(&sCommissionable);
        sInstanceInfo.Init({});
        SetDeviceInstanceInfoProvider(&sInstanceInfo);
        // The handler is added before Server::Init, so start-up events are recorded too;
        // DrainEvents then handles them and SetUp clears them before each test.
        PlatformMgr().AddEventHandler(RecordEvent);
        ASSERT_EQ(sParams.InitializeStaticResourcesBeforeServerInit(), CHIP_NO_ERROR);
        sParams.operationalServicePort = 0;  // any free port
        ASSERT_EQ(Server::GetInstance().Init(sParams), CHIP_NO_ERROR);
        DrainEvents();  // start-up's own events
    }
    // Shuts the server down, detaches the manual clock and deletes the temporary storage
    // directory.
    static void TearDownTestSuite() {
        Server::GetInstance().Shutdown();
        SetSystemLayerForTesting(nullptr);
        std::filesystem::remove_all(sDirectory);
    }
    // The server and the window persist across tests, so each test starts from a known window
    // state by closing it first, while sEvents only shows that test's events.
    void SetUp() override { sEvents.clear(); }

    // Keeps every event type in order, plus a full copy of the last event, so tests can read its
    // payload fields.
    static void RecordEvent(const ChipDeviceEvent* event, intptr_t) {
        sEvents.push_back(event->Type);
        sLastEvent = *event;
    }
    static CommissioningWindowManager& Window() {
        return Server::GetInstance().GetCommissioningWindowManager();
    }

    static std::string sDirectory;
    static System::ManualSystemLayer sClock;
    static HostCommissionableDataProvider sCommissionable;
    static HostDeviceInstanceInfoProvider sInstanceInfo;
    static CommonCaseDeviceServerInitParams sParams;
    static std::vector<uint16_t> sEvents;
    static ChipDeviceEvent sLastEvent;
};
std::string ServerTest::sDirectory;
System::ManualSystemLayer ServerTest::sClock;
HostCommissionableDataProvider ServerTest::sCommissionable;
HostDeviceInstanceInfoProvider ServerTest::sInstanceInfo;
CommonCaseDeviceServerInitParams ServerTest::sParams;
std::vector<uint16_t> ServerTest::sEvents;
ChipDeviceEvent ServerTest::sLastEvent;

// With no fabric, start-up left the basic window open; a second Init is refused as incorrect
// state, even with empty params.
TEST_F(ServerTest, StartsWithTheBasicWindowOpenWhenNoFabricExists) {
    EXPECT_EQ(Server::GetInstance().GetFabricTable().FabricCount(), 0);
    EXPECT_EQ(Window().CommissioningWindowStatusForCluster(), WindowStatus::kBasicWindowOpen);
    EXPECT_EQ(Window().GetDiscriminator(), kDiscriminator);
    EXPECT_TRUE(Window().GetOpenerFabricIndex().IsNull());
    EXPECT_EQ(Server::GetInstance().Init(sParams), CHIP_ERROR_INCORRECT_STATE);
    ServerInitParams empty;
    EXPECT_EQ(Server::GetInstance().Init(empty), CHIP_ERROR_INCORRECT_STATE);
}

TEST_F(ServerTest, WindowLimitsAndTimeout) {
    Window().CloseCommissioningWindow();
    EXPECT_FALSE(Window().IsCommissioningWindowOpen());
    // 901 s is one second over the accepted maximum; 900 s is accepted, and a second open while
    // the window is open is refused.
    EXPECT_EQ(Window().OpenBasicCommissioningWindow(Seconds32(901)), CHIP_ERROR_INVALID_ARGUMENT);
    ASSERT_EQ(Window().OpenBasicCommissioningWindow(Seconds32(900)), CHIP_NO_ERROR);
    EXPECT_EQ(Window().OpenBasicCommissioningWindow(), CHIP_ERROR_INCORRECT_STATE);

    // At 899 s the window is still open; the next second reaches 900 s and the timeout closes it.
    sClock.AdvanceBy(System::Clock::Timeout(899'000));
    EXPECT_TRUE(Window().IsCommissioningWindowOpen());
    sClock.AdvanceBy(System::Clock::Timeout(1'000));
    EXPECT_FALSE(Window().IsCommissioningWindowOpen());
    DrainEvents();
    // Expected: closed from this test's first call, opened, then closed by the timeout; they show
    // up only after DrainEvents runs the loop.
    EXPECT_EQ(sEvents, (std::vector<uint16_t>{DeviceEventType::kCommissioningWindowClosed,
                                              DeviceEventType::kCommissioningWindowOpened,
                                              DeviceEventType::kCommissioningWindowClosed}));
}

TEST_F(ServerTest, EnhancedWindowRemembersItsOpenerUntilTheFabricGoes) {
    Window().CloseCommissioningWindow();
    // A verifier from its own passcode and salt; the window only stores it, so it need not match
    // the provider's setup data.
    Crypto::Spake2pVerifier verifier;
    const uint8_t salt[16] = {1, 2, 3};
    ASSERT_EQ(verifier.Generate(12345679, ByteSpan(salt), 1000), CHIP_NO_ERROR);
    struct Case {
        uint32_t timeout;
        uint16_t discriminator;
        size_t saltLength;
        uint32_t iterations;
    };
    // Each case breaks one rule: a timeout of 179 s or 901 s, discriminator 0x1000, a 15-byte
    // salt, or 999 iterations; all must be invalid arguments.
    for (const Case& bad :
         {Case{179, 100, 16, 1000}, Case{901, 100, 16, 1000}, Case{300, 0x1000, 16, 1000},
          Case{300, 100, 15, 1000}, Case{300, 100, 16, 999}}) {
        EXPECT_EQ(Window().OpenEnhancedCommissioningWindow(
                      Seconds32(bad.timeout), bad.discriminator, verifier, bad.iterations,
                      ByteSpan(salt, bad.saltLength), 2, 0xFFF1),
                  CHIP_ERROR_INVALID_ARGUMENT)
            << bad.timeout << " " << bad.discriminator << " " << bad.saltLength;
    }
    // None of the refused calls may leave a window open.
    EXPECT_FALSE(Window().IsCommissioningWindowOpen());
    ASSERT_EQ(Window().OpenEnhancedCommissioningWindow(Seconds32(300), 100, verifier, 1000,
                                                       ByteSpan(salt), 2, 0xFFF1),
              CHIP_NO_ERROR);
    EXPECT_EQ(Window().CommissioningWindowStatusForCluster(), WindowStatus::kEnhancedWindowOpen);
    EXPECT_EQ(Window().GetDiscriminator(), 100);
    ASSERT_FALSE(Window().GetOpenerFabricIndex().IsNull());
    EXPECT_EQ(Window().GetOpenerFabricIndex().Value(), 2);
    EXPECT_EQ(Window().GetOpenerVendorId().Value(), 0xFFF1);
    // Removing fabric 3 leaves the opener in place; only removing the opener's fabric 2 clears
    // both the fabric index and the vendor id.
    Window().OnFabricRemoved(3);
    EXPECT_FALSE(Window().GetOpenerFabricIndex().IsNull());
    Window().OnFabricRemoved(2);
    EXPECT_TRUE(Window().GetOpenerFabricIndex().IsNull());
    EXPECT_TRUE(Window().GetOpenerVendorId().IsNull());
    Window().CloseCommissioningWindow();
}

TEST_F(ServerTest, CommissioningCompleteClosesTheWindow) {
    Window().CloseCommissioningWindow();
    ASSERT_EQ(Window().OpenBasicCommissioningWindow(), CHIP_NO_ERROR);
    ChipDeviceEvent complete;
    complete.Type = DeviceEventType::kCommissioningComplete;
    complete.CommissioningComplete.fabricIndex = 1;
    // The window closes only when the posted event is handled, so the drain must come before the
    // check.
    ASSERT_EQ(PlatformMgr().PostEvent(&complete), CHIP_NO_ERROR);
    DrainEvents();
    EXPECT_FALSE(Window().IsCommissioningWindowOpen());
}

TEST_F(ServerTest, FailSafeExpiryIsReportedWithWhatItRolledBack) {
    app::FailSafeContext& failSafe = Server::GetInstance().GetFailSafeContext();
    // Arms for 60 s; SetAddNocCommandInvoked records fabric 3 as the one whose pending state
    // expiry must roll back.
    ASSERT_EQ(failSafe.ArmFailSafe(kUndefinedFabricIndex, System::Clock::Seconds16(60)),
              CHIP_NO_ERROR);
    failSafe.SetAddNocCommandInvoked(3);
    // Exactly 60 000 ms reaches the deadline, so the fail-safe is disarmed before the event is
    // even handled.
    sClock.AdvanceBy(System::Clock::Timeout(60'000));
    EXPECT_FALSE(failSafe.IsFailSafeArmed());
    DrainEvents();
    ASSERT_FALSE(sEvents.empty());
    ASSERT_EQ(sEvents.back(), DeviceEventType::kFailSafeTimerExpired);
    // The expiry event carries the fabric index and which commands had run, so that handlers know
    // what to undo.
    EXPECT_EQ(sLastEvent.FailSafeTimerExpired.fabricIndex, 3);
    EXPECT_TRUE(sLastEvent.FailSafeTimerExpired.addNocCommandHasBeenInvoked);
    EXPECT_FALSE(sLastEvent.FailSafeTimerExpired.updateNocCommandHasBeenInvoked);
}

TEST_F(ServerTest, FactoryResetClearsStoredState) {
    ASSERT_EQ(PersistedStorage::KeyValueStoreMgr().Put("g/x", "1", 1), CHIP_NO_ERROR);
    // The reboot count must be readable before the reset, so that its later absence shows the
    // reset removed it.
    uint32_t boots = 0;
    ASSERT_EQ(ConfigurationMgr().GetRebootCount(boots), CHIP_NO_ERROR);
    Server::ScheduleFactoryReset();
    DrainEvents();  // the reset, and the configuration manager's work it schedules
    DrainEvents();
    uint8_t byte = 0;
    EXPECT_EQ(PersistedStorage::KeyValueStoreMgr().Get("g/x", &byte, 1),
              CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    // After the reset both the test key and the stored reboot count are gone, and no fabric is
    // left.
    EXPECT_EQ(ConfigurationMgr().GetRebootCount(boots), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    EXPECT_EQ(Server::GetInstance().GetFabricTable().FabricCount(), 0);
}

}  // namespace

TEST_F(ServerTest, OnboardingCodesCarryTheProvidersSetupData) {
    const RendezvousInformationFlags onNetwork(RendezvousInformationFlag::kOnNetwork);
    char qrBuffer[256];
    MutableCharSpan qr(qrBuffer);
    // On success GetQRCode shrinks qr to the characters written and NUL-terminates the buffer, so
    // strlen and size agree.
    ASSERT_EQ(GetQRCode(qr, onNetwork), CHIP_NO_ERROR);
    EXPECT_EQ(qr.size(), std::strlen(qrBuffer));
    SetupPayload fromQr;
    // Parses the code back and checks that the passcode, long discriminator and rendezvous flags
    // from the providers survived.
    ASSERT_EQ(
        QRCodeSetupPayloadParser(std::string_view(qr.data(), qr.size())).populatePayload(fromQr),
        CHIP_NO_ERROR);
    EXPECT_EQ(fromQr.setUpPINCode, 20202021u);
    EXPECT_EQ(fromQr.discriminator.GetLongValue(), kDiscriminator);
    EXPECT_EQ(fromQr.vendorID, 0xFFF1);
    EXPECT_EQ(fromQr.productID, 0x8000);
    EXPECT_EQ(fromQr.rendezvousInformation, onNetwork);

    char manualBuffer[27];
    MutableCharSpan manual(manualBuffer);
    ASSERT_EQ(GetManualPairingCode(manual, onNetwork), CHIP_NO_ERROR);
    // The manual code is 11 characters long; only a short discriminator is carried, so the check
    // is MatchesLongValue rather than an equality.
    EXPECT_EQ(manual.size(), 11u);
    SetupPayload fromManual;
    ASSERT_EQ(ManualSetupPayloadParser(std::string_view(manual.data(), manual.size()))
                  .populatePayload(fromManual),
              CHIP_NO_ERROR);
    EXPECT_EQ(fromManual.setUpPINCode, 20202021u);
    EXPECT_TRUE(fromManual.discriminator.MatchesLongValue(kDiscriminator));

    char small[11];
    MutableCharSpan tooSmall(small);
    // An 11-character buffer is refused even though the code itself has 11 characters, and on
    // failure the span keeps its original size.
    EXPECT_EQ(GetManualPairingCode(tooSmall, onNetwork), CHIP_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(tooSmall.size(), sizeof small);
}

TEST_F(ServerTest, OnboardingCodesNeedSetupData) {
    // Without a provider there is no setup data and code generation fails as incorrect state; the
    // provider is restored afterwards because later tests share the server.
    SetCommissionableDataProvider(nullptr);
    char buffer[256];
    MutableCharSpan qr(buffer);
    EXPECT_EQ(GetQRCode(qr, RendezvousInformationFlag::kOnNetwork), CHIP_ERROR_INCORRECT_STATE);
    SetCommissionableDataProvider(&sCommissionable);
}
