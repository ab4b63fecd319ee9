// Device side of PASE in host CPU time: PBKDFParamRequest through Pake3 with the initiator's
// work paused out of the measurement.
//
// A device that keeps a provisioned verifier runs no PBKDF2 during PASE, so the handshake alone
// does not depend on the iteration count; a device that holds only the passcode (as
// k40-matter-probe does) derives the verifier when it opens the window, which does. Both are
// measured at 1000 and 100000 iterations.
#include <benchmark/benchmark.h>

#include <sys/random.h>

#include "chip/crypto/random.h"
#include "chip/secure_channel/pase_session.h"

namespace {

using namespace chip;
using namespace chip::SecureChannel;

constexpr uint32_t kPasscode = 20202021;
constexpr uint8_t kSalt[16] = {'S', 'P', 'A', 'K', 'E', '2', 'P', ' ',
                               'K', 'e', 'y', ' ', 'S', 'a', 'l', 't'};

int HostEntropy(void*, uint8_t* out, size_t length) {
    return getrandom(out, length, 0) == static_cast<ssize_t>(length) ? 0 : -1;
}

// One full handshake; only the device's calls are timed.
void RunHandshake(benchmark::State& state, const Crypto::Spake2pVerifier& verifier,
                  uint32_t iterations) {
    PaseResponder device;
    PaseResponder::Config config;
    config.verifier = &verifier;
    config.salt = ByteSpan(kSalt);
    config.iterations = iterations;
    PaseInitiator controller;
    PaseMessage toDevice, toController;

    state.PauseTiming();
    controller.Start(kPasscode, 0x2222, SessionParameters{}, toDevice);
    state.ResumeTiming();
    device.Start(config, 0x1111);
    PaseOutcome outcome = PaseOutcome::kContinue;
    while (outcome == PaseOutcome::kContinue) {
        outcome = device.HandleMessage(toDevice.type, toDevice.Payload(), toController);
        state.PauseTiming();
        if (outcome == PaseOutcome::kContinue) {
            controller.HandleMessage(toController.type, toController.Payload(), toDevice);
        }
        state.ResumeTiming();
    }
    if (outcome != PaseOutcome::kEstablished) {
        state.SkipWithError("PASE did not complete");
    }
}

void BM_PaseDeviceHandshake(benchmark::State& state) {
    const auto iterations = static_cast<uint32_t>(state.range(0));
    Crypto::DRBG_Init(HostEntropy, nullptr);
    Crypto::Spake2pVerifier verifier;
    verifier.Generate(kPasscode, ByteSpan(kSalt), iterations);
    for (auto _ : state) {
        RunHandshake(state, verifier, iterations);
    }
}
BENCHMARK(BM_PaseDeviceHandshake)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_PaseDeviceVerifierAndHandshake(benchmark::State& state) {
    const auto iterations = static_cast<uint32_t>(state.range(0));
    Crypto::DRBG_Init(HostEntropy, nullptr);
    for (auto _ : state) {
        Crypto::Spake2pVerifier verifier;
        verifier.Generate(kPasscode, ByteSpan(kSalt), iterations);
        RunHandshake(state, verifier, iterations);
    }
}
BENCHMARK(BM_PaseDeviceVerifierAndHandshake)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
