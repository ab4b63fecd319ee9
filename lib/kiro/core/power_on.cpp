#include "kiro/core/power_on.h"

namespace {

// Constant-initialised, so it is ready before any module's entry is constructed.
KiroPowerOnReset* first_reset = nullptr;

}  // namespace

KiroPowerOnReset::KiroPowerOnReset(void (*reset)()) : reset_(reset), next_(first_reset) {
    first_reset = this;
}

void KiroPowerOnReset::reset_all() {
    for (const KiroPowerOnReset* entry = first_reset; entry != nullptr; entry = entry->next_)
        entry->reset_();
}
