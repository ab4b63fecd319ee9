// The bench socket against k40-sim in virtual time: the clock waits for the bench, requests get
// one reply line each, bad lines get error replies and the run goes on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "sim_process.h"

namespace {

// Client for the simulator's line-based bench socket. It owns the descriptor and closes it on
// destruction.
class Bench {
public:
    ~Bench() {
        if (fd_ >= 0)
            close(fd_);
    }

    bool connect_to(const std::string& path) {
        fd_ = k40test::connect_unix(path);
        return fd_ >= 0;
    }

    // Appends the newline terminator. MSG_NOSIGNAL makes a closed peer return an error instead of
    // raising SIGPIPE. A short or failed send yields an empty string, which fails the comparison
    // that follows.
    std::string request(const std::string& line) {
        const std::string out = line + "\n";
        if (send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
            return "";
        }
        return reply();
    }

    std::string reply() { return k40test::read_line(fd_, buffer_, 5000); }

private:
    int fd_ = -1;
    std::string buffer_;
};

TEST(BenchControl, HoldsVirtualTimeAndDrivesTheBench) {
    // The socket path carries the test's pid so each test process gets its own.
    const std::string path = testing::TempDir() + "k40_bench_" + std::to_string(getpid());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string control = "unix:" + path;
        // The child becomes the simulator in virtual time with the control socket at that path.
        // _exit(127) runs only if execl fails.
        execl(K40_SIM, K40_SIM, "--time", "virtual", "--control", control.c_str(), "--log",
              "/dev/null", nullptr);
        _exit(127);
    }
    Bench bench;
    ASSERT_TRUE(bench.connect_to(path));
    EXPECT_EQ(bench.request(R"({"cmd":"hello","id":7})"),
              R"({"ok":true,"id":7,"protocol":"k40-bench/1","clock":"virtual","now_us":0})");
    // Virtual time waits for the bench, so nothing has moved the clock yet.
    EXPECT_EQ(bench.request(R"({"cmd":"now"})"), R"({"ok":true,"now_us":0})") << "held at 0";
    // 250 ms advances the clock to 250000 µs.
    EXPECT_EQ(bench.request(R"({"cmd":"advance","ms":250})"), R"({"ok":true,"now_us":250000})");

    EXPECT_EQ(bench.request(R"({"cmd":"button","name":"ok","pressed":true})"), R"({"ok":true})");
    EXPECT_EQ(bench.request(R"({"cmd":"pin_get","pin":"sw_ok"})"),
              R"({"ok":true,"level":0,"chip_drives_low":false})");
    EXPECT_EQ(bench.request(R"({"cmd":"switch","position":"apps"})"), R"({"ok":true})");
    EXPECT_EQ(bench.request(R"({"cmd":"pin_get","pin":"ulp:6"})"),
              R"({"ok":true,"level":0,"chip_drives_low":false})");
    EXPECT_EQ(bench.request(R"({"cmd":"encoder_turn","counts":-30,"speed":100})"),
              R"({"ok":true,"duration_us":300000})");
    // Only the LED fields are checked, as a substring of the longer reply.
    EXPECT_NE(bench.request(R"({"cmd":"pwm_get"})").find(R"("led":{"red":0,"green":0,"blue":0})"),
              std::string::npos);

    // Bad input: each line gets an error reply and nothing else changes.
    const char* bad[] = {"not json",
                         R"({"cmd":"warp"})",
                         R"({"cmd":"advance","ms":-1})",
                         R"({"cmd":"pin_set","pin":"hp:999","drive":"low"})",
                         R"({"cmd":"encoder_turn","counts":0})",
                         R"({"nested":{"a":1}})",
                         R"({"cmd":"button","name":"ok"})",
                         "{\"cmd\":\"now\"\x01}"};
    for (const char* line : bad) {
        // rfind with position 0 is a starts-with test on the error prefix.
        EXPECT_EQ(bench.request(line).rfind(R"({"ok":false,"error":)", 0), 0u) << line;
    }
    // An overlong line is rejected without pinning the error text.
    EXPECT_EQ(bench.request(std::string(5000, 'x')).rfind(R"({"ok":false,)", 0), 0u);
    // 250000 + 50000 = 300000 µs shows the bad lines left the clock where it was.
    EXPECT_EQ(bench.request(R"({"cmd":"advance","ms":50})"), R"({"ok":true,"now_us":300000})");

    // The stop code becomes the simulator's exit status, checked after waitpid.
    EXPECT_EQ(bench.request(R"({"cmd":"stop","code":5})"), R"({"ok":true})");
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
    // Removes the socket file left at the path.
    unlink(path.c_str());
}

}  // namespace
