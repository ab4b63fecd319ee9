// What the input and status-lights services spend per timer tick, on the host: one debounce pass
// over the eight keys (every 2 ms, only while a key settles) and one light tick with the
// brightness curve (every 10 ms while fading).
#include <benchmark/benchmark.h>

#include "input/input_debounce.h"
#include "status_lights/presets/status_lights_preset.h"
#include "status_lights/status_lights_brightness.h"

namespace {

void BM_DebouncePassOneKeySettling(benchmark::State& state) {
    InputKeyState keys[kInputPinCount] = {};
    for (size_t i = 0; i < kInputPinCount; ++i)
        keys[i].pin = &input_pins[i];
    bool active = false;
    const InputDebounceIo io = {
        [](const InputKeyState* key, void* context) {
            return key->pin == &input_pins[0] && *static_cast<bool*>(context);
        },
        [](InputKeyState*, void*) {},
        &active,
    };
    for (auto _ : state) {
        active = !active;  // the first key bounces, the others rest
        benchmark::DoNotOptimize(input_debounce_pass(keys, kInputPinCount, io));
    }
}
BENCHMARK(BM_DebouncePassOneKeySettling);

void BM_FadeTickWithBrightness(benchmark::State& state) {
    void* fade = status_lights_preset_fade.alloc(Color{100, 200, 255, 255});
    Color active = {};
    float brightness = 0.7f;
    for (auto _ : state) {
        status_lights_preset_fade.run(fade, &active);
        benchmark::DoNotOptimize(status_lights_apply_brightness(active, brightness));
    }
    status_lights_preset_fade.free(fade);
}
BENCHMARK(BM_FadeTickWithBrightness);

}  // namespace

BENCHMARK_MAIN();
