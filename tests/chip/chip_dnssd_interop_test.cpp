// The responder on host sockets against an independent resolver: BIND's dig, in another network
// namespace joined to the responder's by a veth pair that the test creates and removes.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "chip/dnssd/advertiser.h"
#include "chip/host/host_udp_endpoint.h"

namespace chip::Dnssd {
namespace {

// Runs the command through the shell with all of its output discarded. Returns true only when the
// shell exits with status 0, so a missing program and a failed step both count as failure.
bool RunQuietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Two namespaces, "<prefix>a" with veth "<prefix>a" and "<prefix>b" with "<prefix>b", and the
// ULAs fd00:40::1 and fd00:40::2 on them (no duplicate address detection, so they work at once).
class VethPair {
public:
    // The prefix takes the pid modulo 100000, so a name is at most "k40d", five digits and a side
    // letter: ten characters, under the kernel's interface name limit. Concurrent test processes
    // also get distinct names.
    VethPair() : mPrefix("k40d" + std::to_string(getpid() % 100000)) {
        const std::string a = mPrefix + "a";
        const std::string b = mPrefix + "b";
        // Duplicate address detection is switched off in each namespace's default settings before
        // the veth is created, so the new interfaces inherit the setting; this order matters.
        const std::vector<std::string> setup = {
            "ip netns add " + a,
            "ip netns add " + b,
            "ip netns exec " + a + " sysctl -qw net.ipv6.conf.default.accept_dad=0",
            "ip netns exec " + b + " sysctl -qw net.ipv6.conf.default.accept_dad=0",
            "ip link add " + a + " netns " + a + " type veth peer name " + b + " netns " + b,
            "ip -n " + a + " link set " + a + " up",
            "ip -n " + b + " link set " + b + " up",
            "ip -n " + a + " addr add fd00:40::1/64 dev " + a + " nodad",
            "ip -n " + b + " addr add fd00:40::2/64 dev " + b + " nodad",
        };
        for (const std::string& command : setup) {
            // Setup stops at the first failing command, which Failed() then reports; an empty
            // string means every step worked.
            if (!RunQuietly(command)) {
                mFailed = command;
                return;
            }
        }
    }
    // Runs even after a partial setup; deleting a namespace that was never created just fails
    // quietly.
    ~VethPair() {
        RunQuietly("ip netns del " + mPrefix + "a");
        RunQuietly("ip netns del " + mPrefix + "b");
    }

    const std::string& Failed() const { return mFailed; }
    std::string Name(char side) const { return mPrefix + side; }

private:
    std::string mPrefix;
    std::string mFailed;
};

// Runs the calling thread in another network namespace until destroyed; sockets opened meanwhile
// stay in that namespace.
class InNamespace {
public:
    // The current namespace is opened first so the destructor can return to it.
    // /var/run/netns/<name> is where ip netns add leaves a handle for the named namespace.
    explicit InNamespace(const std::string& name)
        : mOriginal(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)) {
        int target = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        // False if the handle could not be opened or setns failed; in that case the thread stays
        // in its original namespace.
        mEntered = target >= 0 && setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) {
            close(target);
        }
    }
    ~InNamespace() {
        // Aborts when the thread cannot get back, since everything the test does afterwards would
        // otherwise run inside the veth namespace.
        if (mEntered && setns(mOriginal, CLONE_NEWNET) != 0) {
            std::abort();
        }
        close(mOriginal);
    }
    bool Entered() const { return mEntered; }

private:
    int mOriginal;
    bool mEntered = false;
};

// Fills the buffer with 0xA0, 0xA1, ... so the advertiser's random instance name is predictable:
// for eight bytes it becomes A0A1A2A3A4A5A6A7, the name the test expects.
CHIP_ERROR FixedRandom(std::span<uint8_t> out) {
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<uint8_t>(0xA0 + i);
    }
    return CHIP_NO_ERROR;
}

// Starts `argv`, keeps the responder's loop running while it works, returns its output.
std::string RunWhileServing(Host::HostSystemLayer& layer, const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return "pipe failed";
    }
    pid_t child = fork();
    if (child == 0) {
        // The child sends both stdout and stderr into the pipe, so a failing assertion prints
        // whatever dig wrote, error messages included.
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only if execvp fails; 127 is the shell's usual status for a command that could
        // not be run.
        _exit(127);
    }
    // The parent closes its write end so that read sees end of file once the child, the last
    // writer, has exited.
    close(pipeFds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    // The responder runs on this same thread, so the layer must keep turning in 20 ms steps while
    // the child lives or dig's queries would go unanswered. After the 20 s deadline the child is
    // killed and the loop goes on until waitpid reaps it.
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
        }
        layer.RunOnce(System::Clock::Timeout(20));
    }
    std::string output;
    char buffer[4096];
    ssize_t n;
    // The output is read only after the child has exited, draining whatever the pipe holds.
    while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0) {
        output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    return output;
}

// dig's output with every run of blanks made one space.
std::string Squeezed(const std::string& text) {
    // Example: "a\t\t10  IN" becomes "a 10 IN"; newlines and all other characters are kept as they
    // are.
    std::string out;
    for (char c : text) {
        bool blank = c == ' ' || c == '\t';
        if (!blank || out.empty() || out.back() != ' ') {
            out.push_back(blank ? ' ' : c);
        }
    }
    return out;
}

TEST(ChipDnssdInterop, DigInAnotherNamespaceResolvesTheCommissionableService) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "network namespaces need root";
    }
    if (!RunQuietly("command -v dig")) {
        GTEST_SKIP() << "dig is not installed (scripts/setup.sh installs dnsutils)";
    }
    VethPair veth;
    if (!veth.Failed().empty()) {
        GTEST_SKIP() << "network namespaces unavailable: '" << veth.Failed() << "' failed";
    }

    // The layer and endpoint manager are created in the test's own namespace; only the
    // advertiser's sockets are opened inside the responder namespace.
    Host::HostSystemLayer layer;
    Host::HostEndPointManager network(layer);
    Advertiser advertiser;
    {
        // Init, the interface lookup and the address query must all happen inside this scope. The
        // interface index only exists in namespace a, and sockets opened here stay there after the
        // scope ends.
        InNamespace responderSide(veth.Name('a'));
        ASSERT_TRUE(responderSide.Entered());
        Inet::InterfaceId interface(if_nametoindex(veth.Name('a').c_str()));
        ASSERT_TRUE(interface.IsPresent());
        ASSERT_EQ(advertiser.Init({&layer, &network, interface, FixedRandom}), CHIP_NO_ERROR);
        std::array<Inet::IPAddress, Advertiser::kMaxAddresses> addresses;
        // Whatever addresses the interface has, fd00:40::1 among them, are advertised, up to
        // kMaxAddresses of them.
        size_t count = network.GetInterfaceAddresses(interface, addresses);
        ASSERT_GT(count, 0u);
        ASSERT_EQ(advertiser.SetInterfaceAddresses({addresses.data(), count}), CHIP_NO_ERROR);
    }
    // The hex digits of these bytes form the host name 0200004B3430.local. that the answers are
    // checked against.
    const uint8_t mac[] = {0x02, 0x00, 0x00, 0x4B, 0x34, 0x30};
    CommissionAdvertisingParameters params;
    // 0xFFF1 and 0x8000 appear in the TXT record in decimal, as VP=65521+32768.
    params.SetMac(mac).SetLongDiscriminator(3840).SetVendorId(0xFFF1).SetProductId(0x8000);
    ASSERT_EQ(advertiser.Advertise(params), CHIP_NO_ERROR);

    // dig asks from an ephemeral port, so the responder answers it as a legacy unicast resolver.
    const std::vector<std::string> dig = {
        "ip",   "netns",       "exec",    veth.Name('b'), "dig",    "-6",      "-p",
        "5353", "@fd00:40::1", "+time=2", "+tries=2",     "+noall", "+answer", "+additional"};
    // Runs each query while the responder serves, then squeezes the output so the expectations can
    // use single spaces whatever column alignment dig chose.
    auto ask = [&](const std::string& name, const std::string& type) {
        std::vector<std::string> argv = dig;
        argv.push_back(name);
        argv.push_back(type);
        return Squeezed(RunWhileServing(layer, argv));
    };

    const std::string instance = "A0A1A2A3A4A5A6A7._matterc._udp.local.";
    std::string out = ask("_L3840._sub._matterc._udp.local", "PTR");
    // Every expected answer line carries TTL 10; the SRV record has priority 0, weight 0 and port
    // 5540.
    EXPECT_NE(out.find("_L3840._sub._matterc._udp.local. 10 IN PTR " + instance), std::string::npos)
        << out;
    EXPECT_NE(out.find(instance + " 10 IN SRV 0 0 5540 0200004B3430.local."), std::string::npos)
        << out;
    EXPECT_NE(out.find("\"D=3840\" \"VP=65521+32768\" \"CM=1\""), std::string::npos) << out;
    EXPECT_NE(out.find("0200004B3430.local. 10 IN AAAA fd00:40::1"), std::string::npos) << out;

    out = ask("_services._dns-sd._udp.local", "PTR");
    EXPECT_NE(out.find("IN PTR _matterc._udp.local."), std::string::npos) << out;

    // A discriminator the device does not have gets no answer.
    out = ask("_L3841._sub._matterc._udp.local", "PTR");
    EXPECT_EQ(out.find("IN PTR"), std::string::npos) << out;

    advertiser.Shutdown();
}

}  // namespace
}  // namespace chip::Dnssd
