/*
 * Keeps one process-wide CTR-DRBG, seeded through mbedtls from the entropy callback given to
 * DRBG_Init, and hands out its bytes either as a CHIP_ERROR call or in mbedtls's f_rng shape.
 * DRBG_Init must succeed before any draw; until then draws return CHIP_ERROR_INCORRECT_STATE.
 */
#include "chip/crypto/random.h"

#include "mbedtls/ctr_drbg.h"

namespace chip::Crypto {
namespace {

// The DRBG context and the source it pulls from live together so PullEntropy can reach both
// through the one pointer mbedtls passes back during seeding.
struct DrbgState {
    mbedtls_ctr_drbg_context drbg;
    EntropySource source = nullptr;
    void* sourceContext = nullptr;
    bool initialized = false;
};

DrbgState& State() {
    static DrbgState state;
    return state;
}

int PullEntropy(void* stateRaw, unsigned char* out, size_t length) {
    auto* state = static_cast<DrbgState*>(stateRaw);
    return state->source(state->sourceContext, out, length);
}

}  // namespace

CHIP_ERROR DRBG_Init(EntropySource source, void* context) {
    if (source == nullptr) {
        return CHIP_ERROR_INVALID_ARGUMENT;
    }
    DrbgState& state = State();
    // Reseeding first releases the old context and clears the flag, so a failed reseed leaves the
    // DRBG reported as uninitialized rather than half-seeded.
    if (state.initialized) {
        mbedtls_ctr_drbg_free(&state.drbg);
        state.initialized = false;
    }
    state.source = source;
    state.sourceContext = context;
    mbedtls_ctr_drbg_init(&state.drbg);
    static constexpr unsigned char kPersonalization[] = "chip drbg";
    // The personalization string's trailing NUL is not fed in, hence the minus one.
    if (mbedtls_ctr_drbg_seed(&state.drbg, PullEntropy, &state, kPersonalization,
                              sizeof(kPersonalization) - 1) != 0) {
        mbedtls_ctr_drbg_free(&state.drbg);
        return CHIP_ERROR_INTERNAL;
    }
    state.initialized = true;
    return CHIP_NO_ERROR;
}

bool DRBG_IsInitialized() {
    return State().initialized;
}

CHIP_ERROR DRBG_get_bytes(std::span<uint8_t> out) {
    if (out.data() == nullptr || out.empty()) {
        return CHIP_ERROR_INVALID_ARGUMENT;
    }
    DrbgState& state = State();
    if (!state.initialized) {
        return CHIP_ERROR_INCORRECT_STATE;
    }
    if (mbedtls_ctr_drbg_random(&state.drbg, out.data(), out.size()) != 0) {
        return CHIP_ERROR_INTERNAL;
    }
    return CHIP_NO_ERROR;
}

int DRBG_mbedtls_rng(void* /*unused*/, unsigned char* out, size_t length) {
    // mbedtls may ask for zero bytes; DRBG_get_bytes rejects an empty span, so that case is
    // answered with success here instead of turning into -1.
    if (length == 0) {
        return 0;
    }
    return DRBG_get_bytes(std::span<uint8_t>(out, length)) == CHIP_NO_ERROR ? 0 : -1;
}

}  // namespace chip::Crypto
