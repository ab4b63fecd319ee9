// k40-host ble and the bench's central against k40-sim as programs, in virtual time: a bond made
// in one run is kept in the state directory and recognised in the next, until it is forgotten.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sim_process.h"

namespace {

// Starts k40-host with args against the simulator's link. Because the simulator only moves when
// told, it advances it 10 ms at a time while poll_exit reports the host still running, for up to
// 1000 steps (10 s of simulated time). The host must then end with status 0, and its whole output
// is returned.
std::string run_host(k40test::SimProcess& sim, const std::vector<std::string>& args) {
    k40test::HostProcess host;
    EXPECT_TRUE(host.start(K40_HOST, sim.link_address(), args));
    for (int step = 0; step < 1000 && host.poll_exit() < 0; ++step)
        sim.advance(10);
    EXPECT_EQ(host.terminate(), 0) << host.output();
    return host.output();
}

// A string field of a bench reply, as it appears there (with its quotes).
std::string field(const std::string& reply, const std::string& key) {
    // The value starts right after the quoted key and its colon and ends at the next comma or
    // closing brace. For {"name":"TAVO Hub","x":1} and key name it is "TAVO Hub" with its quotes.
    // A missing key gives an empty string, and a value with neither terminator runs to the end of
    // the reply.
    const std::string start = "\"" + key + "\":";
    const size_t at = reply.find(start);
    if (at == std::string::npos)
        return "";
    const size_t from = at + start.size();
    const size_t to = reply.find_first_of(",}", from);
    return reply.substr(from, to - from);
}

std::string read_file(const std::filesystem::path& path) {
    // The whole file is read into one string; a file that cannot be opened yields an empty one.
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each argument list is incomplete, malformed or has extra words, and exit status 2 is expected
// for all of them. The link names a socket that does not exist, so the host must refuse them from
// the arguments alone.
TEST(BleHost, BadUsageIsRefusedBeforeConnecting) {
    const std::string host = K40_HOST;
    for (const char* args :
         {"ble", "ble start", "ble service init 5 0100", "ble service update 1 0",
          "ble service update 1 0 zz", "ble name", "ble status extra"}) {
        const std::string command = host + " --link unix:/nonexistent " + args + " 2>/dev/null";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2) << args;
    }
}

TEST(BleHost, WatchPrintsNoticesAndWritesAndAcknowledgesThem) {
#if defined(K40_SANITIZE)
    GTEST_SKIP() << "real-time host process; covered by the default build";
#endif
    k40test::SimProcess sim;
    ASSERT_TRUE(sim.start(K40_SIM));
    sim.advance(1000);
    EXPECT_EQ(run_host(sim, {"ble", "init"}), "init: ok\n");
    EXPECT_EQ(run_host(sim, {"ble", "enable"}), "enable: ok\n");
    // Service 3 gets its starting values, given as hex service data, before the watch starts.
    EXPECT_EQ(run_host(sim, {"ble", "service", "init", "3", "02000141010142"}),
              "service init: ok\n");
    k40test::HostProcess watch;
    ASSERT_TRUE(watch.start(K40_HOST, sim.link_address(), {"ble", "watch"}));
    // The watch prints "until interrupted" once it is listening. Waiting for that, for at most 5 s
    // of simulated time, keeps the central's write from arriving before anything watches.
    for (int step = 0; step < 500 && !has(watch.output(), "until interrupted"); ++step)
        sim.advance(10);
    EXPECT_TRUE(has(sim.request(R"({"cmd":"ble_connect"})"), "\"ok\":true"));
    sim.advance(1000);
    const std::string db = sim.request(R"({"cmd":"ble_discover"})");
    // The handle is taken from the text after this UUID, so field finds the first handle that
    // follows it, the one of that characteristic.
    const size_t rx = db.find("\"uuid\":\"0000ffe2-0000-1000-8000-00805f9b34fb\"");
    ASSERT_NE(rx, std::string::npos) << db;
    const std::string handle = field(db.substr(rx), "handle");
    // Five bytes are written with a write request; the watch must print them as spaced hex under
    // service 3 characteristic 0.
    EXPECT_TRUE(has(
        sim.request("{\"cmd\":\"ble_write\",\"handle\":" + handle + ",\"data\":\"68656c6c6f\"}"),
        "\"ok\":true"));
    // The watch acknowledges in real time: its answer reaches the central at some step.
    const std::string answered = "\"handle\":" + handle + ",\"error\":0";
    std::string results;
    // Each step advances the simulator 10 ms and re-reads the central's write results, for up to
    // 500 steps, until the entry for this handle with error 0 appears.
    for (int step = 0; step < 500 && !has(results, answered); ++step) {
        sim.advance(10);
        results = sim.request(R"({"cmd":"ble_write_results"})");
    }
    EXPECT_TRUE(has(results, answered)) << results;
    // Terminating first means the output checked below is complete.
    watch.terminate();
    const std::string out = watch.output();
    EXPECT_TRUE(has(out, "notice: connected, not paired, central C6:55:44:33:22:11\n")) << out;
    EXPECT_TRUE(has(out, "write: service 3 characteristic 0: 68 65 6c 6c 6f\n")) << out;
    EXPECT_EQ(sim.stop(), 0);
}

TEST(BleHost, BondSurvivesARestartWithStateUntilForgotten) {
#if defined(K40_SANITIZE)
    GTEST_SKIP() << "real-time host process; covered by the default build";
#endif
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the path of the created
    // directory.
    char pattern[] = "/tmp/k40-ble-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path state = pattern;
    const std::string first_log = (state / "first.log").string();
    const std::string second_log = (state / "second.log").string();
    std::string keys;
    {
        // This simulator lives in its own block so it is stopped and destroyed before the second
        // one opens the same state directory.
        k40test::SimProcess sim;
        ASSERT_TRUE(sim.start(K40_SIM, {"--state", state.string(), "--log", first_log}));
        sim.advance(1000);
        EXPECT_EQ(run_host(sim, {"ble", "init"}), "init: ok\n");
        EXPECT_EQ(run_host(sim, {"ble", "enable"}), "enable: ok\n");
        EXPECT_EQ(run_host(sim, {"ble", "service", "init", "1", "01000132"}), "service init: ok\n");
        EXPECT_EQ(field(sim.request(R"({"cmd":"ble_scan"})"), "name"), "\"TAVO Hub\"");
        EXPECT_TRUE(has(sim.request(R"({"cmd":"ble_connect"})"), "\"ok\":true"));
        sim.advance(500);
        EXPECT_TRUE(has(sim.request(R"({"cmd":"ble_pair"})"), "\"ok\":true"));
        sim.advance(1500);
        EXPECT_TRUE(has(run_host(sim, {"ble", "status"}), "connected, paired, central"));
        // The central's keys are kept as reply text so the second run can hand them back through
        // ble_set_keys.
        keys = sim.request(R"({"cmd":"ble_keys"})");
        EXPECT_EQ(field(keys, "bonded"), "true");
        EXPECT_TRUE(has(sim.request(R"({"cmd":"ble_disconnect"})"), "\"ok\":true"));
        sim.advance(200);
        EXPECT_EQ(sim.stop(), 0);
    }
    k40test::SimProcess sim;
    ASSERT_TRUE(sim.start(K40_SIM, {"--state", state.string(), "--log", second_log}));
    sim.advance(1000);
    // The phone kept its keys while the device restarted.
    const std::string set_keys = "{\"cmd\":\"ble_set_keys\",\"ltk\":" + field(keys, "ltk") +
                                 ",\"rand\":" + field(keys, "rand") +
                                 ",\"ediv\":" + field(keys, "ediv") +
                                 ",\"peripheral_irk\":" + field(keys, "peripheral_irk") +
                                 ",\"irk\":" + field(keys, "irk") + "}";
    // Each key field is copied with its quotes, as field returns it, so the assembled JSON stays
    // valid.
    EXPECT_TRUE(has(sim.request(set_keys), "\"ok\":true")) << set_keys;
    EXPECT_EQ(run_host(sim, {"ble", "init"}), "init: ok\n");
    EXPECT_EQ(run_host(sim, {"ble", "enable"}), "enable: ok\n");
    const std::string directed = sim.request(R"({"cmd":"ble_scan"})");
    // 132 (0x84) is the directed advertisement expected while the state directory holds the bond;
    // after forget it must be 128 (0x80) again.
    EXPECT_EQ(field(directed, "adv_type"), "132") << directed;
    EXPECT_TRUE(has(sim.request(R"({"cmd":"ble_connect"})"), "\"ok\":true"));
    sim.advance(1500);
    const std::string central = sim.request(R"({"cmd":"ble_central"})");
    EXPECT_EQ(field(central, "encrypted"), "true") << central;
    EXPECT_TRUE(
        has(run_host(sim, {"ble", "status"}), "connected, paired, central C6:55:44:33:22:11"));
    EXPECT_EQ(run_host(sim, {"ble", "forget"}), "forget: ok\n");
    EXPECT_TRUE(has(sim.request(R"({"cmd":"ble_disconnect"})"), "\"ok\":true"));
    sim.advance(300);
    EXPECT_EQ(field(sim.request(R"({"cmd":"ble_scan"})"), "adv_type"), "128");
    EXPECT_EQ(sim.stop(), 0);

    // The second run's log must show that address resolution was set up, that the bond was
    // recognised and, after forget, that the security data was removed.
    const std::string log = read_file(second_log);
    EXPECT_TRUE(has(log, "RPA init done")) << log;
    EXPECT_TRUE(has(log, "[BleWorker] \x1b[0mPaired device\r\n")) << log;
    EXPECT_TRUE(has(log, "Security data removed")) << log;
    std::filesystem::remove_all(state);
}

}  // namespace
