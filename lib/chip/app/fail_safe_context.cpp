/*
 * Runs the fail-safe timer on the system layer and fans its end out to the registered delegates.
 * ArmFailSafe starts or restarts the timer, DisarmFailSafe cancels it and reports a commit, and
 * expiry, by timer or forced, reports a rollback. Init must supply the layer before arming.
 */
#include "chip/app/fail_safe_context.h"

#include <algorithm>

namespace chip::app {

// Takes the first empty slot, or succeeds without change if the delegate is already there, so a
// delegate is never listed twice; a fifth distinct delegate gets CHIP_ERROR_NO_MEMORY.
CHIP_ERROR FailSafeContext::AddDelegate(Delegate* delegate) {
    for (Delegate*& slot : delegates_) {
        if (slot == nullptr || slot == delegate) {
            slot = delegate;
            return CHIP_NO_ERROR;
        }
    }
    return CHIP_ERROR_NO_MEMORY;
}

CHIP_ERROR FailSafeContext::ArmFailSafe(FabricIndex accessingFabricIndex,
                                        System::Clock::Seconds16 expiry) {
    VerifyOrReturnError(layer_ != nullptr, CHIP_ERROR_INCORRECT_STATE);
    if (expiry.count() == 0) {
        ForceFailSafeTimerExpiry();
        return CHIP_NO_ERROR;
    }
    const System::Clock::Timestamp now = layer_->GetMonotonicTimestamp();
    if (!armed_) {
        Reset();
        armed_ = true;
        fabric_index_ = accessingFabricIndex;
        // The cumulative deadline is fixed at the first arming and is not moved by re-arming.
        cumulative_deadline_ = now + System::Clock::Milliseconds64(kMaxCumulativeFailSafe);
    }
    const System::Clock::Milliseconds64 left =
        cumulative_deadline_ > now ? cumulative_deadline_ - now : System::Clock::Milliseconds64(0);
    const System::Clock::Milliseconds64 wanted(expiry);
    // Example: armed at 0 s for 60 s gives a 60 s timer; re-armed at 880 s for 60 s, only 20 s of
    // the 900 s remain, so the timer is 20 s.
    const auto delay =
        System::Clock::Timeout(static_cast<uint32_t>(std::min(left, wanted).count()));
    return layer_->StartTimer(delay, OnTimer, this);
}

void FailSafeContext::DisarmFailSafe() {
    if (!armed_) {
        return;
    }
    const FabricIndex fabric = fabric_index_;
    layer_->CancelTimer(OnTimer, this);
    Reset();
    for (Delegate* delegate : delegates_) {
        if (delegate != nullptr) {
            delegate->OnFailSafeDisarmed(fabric);
        }
    }
}

void FailSafeContext::ForceFailSafeTimerExpiry() {
    if (armed_) {
        layer_->CancelTimer(OnTimer, this);
        Expire();
    }
}

void FailSafeContext::OnTimer(System::Layer*, void* context) {
    static_cast<FailSafeContext*>(context)->Expire();
}

void FailSafeContext::Expire() {
    // Copied before Reset clears them, so delegates still learn which fabric and which commands to
    // roll back.
    const FabricIndex fabric = fabric_index_;
    const bool addNoc = add_noc_invoked_;
    const bool updateNoc = update_noc_invoked_;
    Reset();
    for (Delegate* delegate : delegates_) {
        if (delegate != nullptr) {
            delegate->OnFailSafeTimerExpired(fabric, addNoc, updateNoc);
        }
    }
}

void FailSafeContext::Reset() {
    armed_ = false;
    fabric_index_ = kUndefinedFabricIndex;
    add_trusted_root_invoked_ = false;
    add_noc_invoked_ = false;
    update_noc_invoked_ = false;
    csr_for_update_noc_ = false;
}

}  // namespace chip::app
