// The counting debounce on its own: which pass reports what, for sample sequences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/input_debounce.h"

namespace {

// samples[pass][key]: whether the key reads active in that pass.
struct Passes {
    std::vector<std::string> changes;  // "pass:key:press|release"
    std::vector<bool> still_changing;  // per pass
};

struct Io {
    const std::vector<std::vector<bool>>* samples;
    InputKeyState* keys;
    size_t pass;
    Passes* run;
};

Passes debounce(const std::vector<std::vector<bool>>& samples, size_t key_count,
                std::vector<InputKeyState> keys = {}) {
    if (keys.empty()) {
        keys.resize(key_count);
    }
    for (size_t i = 0; i < key_count; ++i) {
        keys[i].pin = &input_pins[i];
    }
    Passes run;
    Io io{&samples, keys.data(), 0, &run};
    const InputDebounceIo callbacks = {
        [](const InputKeyState* key, void* context) {
            const Io* io = static_cast<Io*>(context);
            return (*io->samples)[io->pass][static_cast<size_t>(key - io->keys)];
        },
        [](InputKeyState* key, void* context) {
            Io* io = static_cast<Io*>(context);
            io->run->changes.push_back(std::to_string(io->pass) + ":" +
                                       std::to_string(key - io->keys) + ":" +
                                       (key->level ? "press" : "release"));
        },
        &io};
    for (io.pass = 0; io.pass < samples.size(); ++io.pass) {
        run.still_changing.push_back(input_debounce_pass(keys.data(), key_count, callbacks));
    }
    return run;
}

// `count` passes of the same samples.
void repeat(std::vector<std::vector<bool>>* samples, size_t count, std::vector<bool> row) {
    samples->insert(samples->end(), count, row);
}

TEST(InputDebounce, PressAfterTenActiveSamplesAndOneMorePassThenTheTimerMayStop) {
    std::vector<std::vector<bool>> samples;
    repeat(&samples, 12, {true});
    const Passes run = debounce(samples, 1);
    EXPECT_EQ(run.changes, std::vector<std::string>{"10:0:press"});
    for (size_t pass = 0; pass < 10; ++pass) {
        EXPECT_TRUE(run.still_changing[pass]) << pass;
    }
    EXPECT_FALSE(run.still_changing[10]);
    EXPECT_FALSE(run.still_changing[11]);
}

TEST(InputDebounce, ReleaseOnceTheCounterHasRunBackToZero) {
    std::vector<std::vector<bool>> samples;
    repeat(&samples, 15, {true});
    repeat(&samples, 12, {false});
    EXPECT_EQ(debounce(samples, 1).changes,
              (std::vector<std::string>{"10:0:press", "25:0:release"}));
}

// Short glitches and bounces only move the counter.
TEST(InputDebounce, GlitchesAndBouncesOnlyMoveTheCounter) {
    struct Case {
        const char* what;
        std::vector<bool> pattern;
        std::vector<std::string> changes;
    };
    const Case cases[] = {
        {"5 samples active", {1, 1, 1, 1, 1}, {}},
        {"9 samples active", {1, 1, 1, 1, 1, 1, 1, 1, 1}, {}},
        {"bounce then 9 active", {1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {}},
        {"bounce then held",
         {1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         {"14:0:press", "26:0:release"}},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<bool>> samples;
        for (bool active : c.pattern)
            samples.push_back({active});
        repeat(&samples, 20, {false});
        EXPECT_EQ(debounce(samples, 1).changes, c.changes) << c.what;
    }
}

// Key 1 settles first but is reported only in the pass where key 0, before it in the table,
// has stopped counting; both then in table order.
TEST(InputDebounce, ASettledKeyWaitsWhileAKeyBeforeItIsCounting) {
    std::vector<std::vector<bool>> samples;
    repeat(&samples, 3, {false, true});
    repeat(&samples, 12, {true, true});
    const Passes run = debounce(samples, 2);
    EXPECT_EQ(run.changes, (std::vector<std::string>{"13:0:press", "13:1:press"}));
}

// A key before the counting one is reported at once.
TEST(InputDebounce, ASettledKeyBeforeACountingOneIsReportedAtOnce) {
    std::vector<std::vector<bool>> samples;
    repeat(&samples, 3, {true, false});
    repeat(&samples, 12, {true, true});
    EXPECT_EQ(debounce(samples, 2).changes, (std::vector<std::string>{"10:0:press", "13:1:press"}));
}

// A key found down at start counts as settled there: nothing to report, nothing to count.
TEST(InputDebounce, AKeyFoundDownAtStartIsSettled) {
    std::vector<InputKeyState> keys(1);
    keys[0].level = true;
    keys[0].debounce_count = kInputDebounceCountMax;
    std::vector<std::vector<bool>> samples;
    repeat(&samples, 3, {true});
    const Passes run = debounce(samples, 1, keys);
    EXPECT_TRUE(run.changes.empty());
    EXPECT_FALSE(run.still_changing[0]);
}

}  // namespace
