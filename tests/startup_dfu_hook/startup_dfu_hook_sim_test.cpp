// The DFU indication in the whole firmware image: k40-sim with Start held from power-up, the LED
// watched on the bench, and k40-host bringing the link up.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "sim_process.h"

namespace {

struct Change {
    uint64_t t_us;
    int red, green, blue;

    bool is(int r, int g, int b) const { return red == r && green == g && blue == b; }
};

std::vector<Change> led_changes(k40test::SimProcess& sim) {
    const std::string reply = sim.request(R"({"cmd":"led_changes"})");
    const std::regex change(
        R"(\{"t_us":([0-9]+),"red":([0-9]+),"green":([0-9]+),"blue":([0-9]+)\})");
    std::vector<Change> changes;
    for (auto it = std::sregex_iterator(reply.begin(), reply.end(), change);
         it != std::sregex_iterator(); ++it) {
        changes.push_back(
            {std::stoull((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4])});
    }
    return changes;
}

TEST(StartupDfuHookSim, StartHeldAtPowerUpWarnsThenShowsRedUntilAHostBringsTheLinkUp) {
#if defined(K40_SANITIZE)
    // k40-host runs in real time beside a clock the test moves: too slow under the sanitizers.
    GTEST_SKIP() << "real-time host process; covered by the default build";
#endif
    k40test::SimProcess sim;
    ASSERT_TRUE(sim.start(K40_SIM, {"--hold", "start"}));
    sim.request(R"({"cmd":"led_watch","every_ms":1})");
    sim.advance(4000);

    const std::vector<Change> warning = led_changes(sim);
    // Dark at power-up, orange and dark in turn 500 ms apart, then red.
    ASSERT_GE(warning.size(), 8u);
    EXPECT_TRUE(warning[0].is(0, 0, 0));
    const uint64_t lit = warning[1].t_us;
    EXPECT_LT(lit, 200'000u) << "shown at start-up";
    for (size_t i = 1; i < 7; ++i) {
        EXPECT_TRUE(i % 2 == 1 ? warning[i].is(255, 165, 0) : warning[i].is(0, 0, 0)) << i;
        EXPECT_NEAR(static_cast<double>(warning[i].t_us - lit), (i - 1) * 500'000.0, 2000.0) << i;
    }
    EXPECT_TRUE(warning[7].is(255, 0, 0));
    EXPECT_NEAR(static_cast<double>(warning[7].t_us - lit), 3'000'000.0, 2000.0);
    EXPECT_EQ(warning.size(), 8u) << "red stays while the host is silent";

    k40test::HostProcess host;
    ASSERT_TRUE(host.start(K40_HOST, sim.link_address(), {"monitor"}));
    std::vector<Change> after;
    for (int step = 0; step < 1000 && after.empty(); ++step) {
        sim.advance(10);
        after = led_changes(sim);
    }
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(after[0].is(0, 0, 0)) << "off once the link is in sync";
    host.terminate();
    EXPECT_EQ(sim.stop(), 0);
}

}  // namespace
