// The commissioning fail-safe: armed by General Commissioning's ArmFailSafe, it bounds the time a
// commissioner has to finish; when it expires (or is forced to) everything done under it is
// rolled back by the delegates (pending fabric, trusted root, operational key, ACL entries).
// CommissioningComplete disarms it and keeps the changes.
#pragma once

#include <array>
#include <cstdint>

#include "chip/core/chip_error.h"
#include "chip/core/types.h"
#include "chip/system/clock.h"
#include "chip/system/system_layer.h"

namespace chip::app {

class FailSafeContext {
public:
    class Delegate {
    public:
        virtual ~Delegate() = default;
        // The fail-safe ended without CommissioningComplete: undo what was done under it.
        virtual void OnFailSafeTimerExpired(FabricIndex fabricIndex, bool addNocCommandInvoked,
                                            bool updateNocCommandInvoked) = 0;
        // CommissioningComplete: commit what was done under it.
        virtual void OnFailSafeDisarmed(FabricIndex fabricIndex) { (void)fabricIndex; }
    };

    static constexpr System::Clock::Seconds16 kDefaultFailSafeExpiry{60};
    static constexpr System::Clock::Seconds16 kMaxCumulativeFailSafe{900};
    static constexpr size_t kMaxDelegates = 4;

    void Init(System::Layer& layer) { layer_ = &layer; }
    CHIP_ERROR AddDelegate(Delegate* delegate);

    // Arms (or re-arms) for `expiry`, bounded by what is left of the cumulative limit counted from
    // the first arming. An expiry of 0 ends the fail-safe at once (rolled back).
    CHIP_ERROR ArmFailSafe(FabricIndex accessingFabricIndex, System::Clock::Seconds16 expiry);
    // Ends the fail-safe keeping its changes (CommissioningComplete).
    void DisarmFailSafe();
    // Ends the fail-safe now and rolls back.
    void ForceFailSafeTimerExpiry();

    bool IsFailSafeArmed() const { return armed_; }
    bool IsFailSafeArmed(FabricIndex fabric) const { return armed_ && MatchesFabricIndex(fabric); }
    bool MatchesFabricIndex(FabricIndex fabric) const { return fabric == fabric_index_; }
    FabricIndex GetFabricIndex() const { return fabric_index_; }

    bool AddTrustedRootCertHasBeenInvoked() const { return add_trusted_root_invoked_; }
    bool AddNocCommandHasBeenInvoked() const { return add_noc_invoked_; }
    bool UpdateNocCommandHasBeenInvoked() const { return update_noc_invoked_; }
    bool IsCsrRequestForUpdateNoc() const { return csr_for_update_noc_; }
    void SetAddTrustedRootCertInvoked() { add_trusted_root_invoked_ = true; }
    // After AddNOC the fail-safe belongs to the new fabric.
    void SetAddNocCommandInvoked(FabricIndex nocFabricIndex) {
        add_noc_invoked_ = true;
        fabric_index_ = nocFabricIndex;
    }
    void SetUpdateNocCommandInvoked() { update_noc_invoked_ = true; }
    void SetCsrRequestForUpdateNoc(bool isForUpdateNoc) { csr_for_update_noc_ = isForUpdateNoc; }

private:
    static void OnTimer(System::Layer* layer, void* context);
    void Expire();
    void Reset();

    System::Layer* layer_ = nullptr;
    std::array<Delegate*, kMaxDelegates> delegates_{};
    bool armed_ = false;
    FabricIndex fabric_index_ = kUndefinedFabricIndex;
    System::Clock::Timestamp cumulative_deadline_{};
    bool add_trusted_root_invoked_ = false;
    bool add_noc_invoked_ = false;
    bool update_noc_invoked_ = false;
    bool csr_for_update_noc_ = false;
};

}  // namespace chip::app
