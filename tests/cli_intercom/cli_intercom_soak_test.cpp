// A randomized soak of the link within its contract: pastes, slow commands (`top`, `log`),
// holds of the chip's transmitter under a second, frames a service rejects, and resyncs at any
// moment, mixed by a seed. After each run a last resync succeeds and a command round-trips.
//
// K40_SOAK_SEEDS sets the number of seeds (default 24).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cli_system.h"
#include "k40host/link.h"

namespace {

using cli_system::CliSystem;

constexpr const char* kPrompt = "\r\n917>: ";
constexpr uint8_t kStatusLightsChannel = 3;
constexpr char kCtrlC = '\003';
constexpr int kDefaultSeeds = 24;
constexpr int kActions = 12;
constexpr uint64_t kMaxHoldMs = 800;

int seed_count() {
    const char* text = std::getenv("K40_SOAK_SEEDS");
    const int seeds = text ? std::atoi(text) : 0;
    return seeds > 0 ? seeds : kDefaultSeeds;
}

// Printable keys and line ends, with a Ctrl+C early so a running command ends soon.
std::string random_paste(std::mt19937& random) {
    std::string text(1 + random() % 40, 'k');
    text += kCtrlC;
    const size_t size = 50 + random() % 1950;
    while (text.size() < size) {
        const uint32_t pick = random() % 16;
        text += pick == 0 ? '\r' : static_cast<char>('a' + random() % 26);
    }
    return text + "\r";
}

void add_random_action(CliSystem& system, std::mt19937& random) {
    switch (random() % 7) {
        case 0:
            system.send(random_paste(random));
            break;
        case 1:
            system.send(random() % 2 ? "top 200\r" : "log\r");
            break;
        case 2: {
            const uint64_t hold_ms = 1 + random() % kMaxHoldMs;
            system.on_host([](k40host::Link& link) { link.hold(true); });
            system.wait_ms(hold_ms);
            system.on_host([](k40host::Link& link) { link.hold(false); });
            break;
        }
        case 3: {
            const size_t frames = 1 + random() % 30;
            system.on_host([frames](k40host::Link& link) {
                for (size_t i = 0; i < frames; i++)
                    link.send(kStatusLightsChannel, std::vector<uint8_t>(1 + i % 11, 0));
            });
            break;
        }
        case 4:
            system.on_host([](k40host::Link& link) { link.request_resync(); });
            break;
        case 5:
            system.on_host([](k40host::Link& link) { link.resync_now(); });
            break;
        case 6:
            system.send(std::string(1, kCtrlC));
            break;
    }
    system.wait_ms(random() % 400);
}

class CliIntercomSoak : public testing::TestWithParam<int> {};

TEST_P(CliIntercomSoak, LinkRecoversAndServes) {
    std::mt19937 random(static_cast<uint32_t>(GetParam()));
    CliSystem system;
    system.spawn();
    system.expect_output(kPrompt);
    for (int i = 0; i < kActions; i++)
        add_random_action(system, random);
    // Stop whatever runs, let the input drain, then a last resync and a round trip.
    system.wait_ms(1200);
    system.send(std::string(1, kCtrlC));
    system.wait_ms(2000);
    system.send(std::string(1, kCtrlC));
    auto syncs_before = std::make_shared<uint64_t>(0);
    system.on_host([syncs_before](k40host::Link& link) {
        *syncs_before = link.stats().syncs_succeeded;
        link.request_resync();
    });
    system.wait_until([&system, syncs_before] {
        return system.link().in_sync() && system.link().stats().syncs_succeeded > *syncs_before;
    });
    const std::string marker = "round-trip-" + std::to_string(GetParam());
    system.send("\recho " + marker + "\r");
    system.expect_output(marker + "\r\n");
    system.expect_output(kPrompt);
    ASSERT_TRUE(system.run(600000)) << "seed " << GetParam() << ": " << system.report();

    const std::string log = CliSystem::log();
    EXPECT_EQ(log.find("sync failed"), std::string::npos) << "seed " << GetParam();
    EXPECT_EQ(log.find("Other side has died"), std::string::npos) << "seed " << GetParam();
    EXPECT_EQ(system.disconnects(), 0u) << "seed " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Seeds, CliIntercomSoak, testing::Range(1, seed_count() + 1));

}  // namespace
