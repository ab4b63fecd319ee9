/*
 * Keeps one Identify object per endpoint in a file-level linked list: constructors push onto it
 * and destructors unlink from it. Identification is driven by the IdentifyTime attribute. Every
 * change to that attribute reaches Refresh through the attribute-changed callback. Refresh runs
 * the start or stop callback when the value crosses between zero and non-zero, and keeps a
 * one-second timer running while time remains. Each timer tick writes IdentifyTime minus one, so
 * the countdown and the final stop both come from attribute writes. The Identify and TriggerEffect
 * commands likewise act only by writing IdentifyTime or by calling the effect callback.
 */
#include "chip/app/clusters/identify_server.h"

#include "chip/app/clusters/callbacks.h"
#include "chip/app/interaction_model_engine.h"

using chip::EndpointId;
using Status = chip::Protocols::InteractionModel::Status;
namespace IdentifyCluster = chip::app::Clusters::Identify;

namespace {

// New objects go to the front, so for an endpoint with two objects, GetIdentifyForEndpoint returns
// the one built most recently.
Identify* gIdentifyList = nullptr;
// One tick per second, so IdentifyTime 3 reaches 0 after three ticks.
constexpr chip::System::Clock::Timeout kSecond{1000};

// May return null; callers then skip all timer work.
chip::System::Layer* SystemLayer() {
    return chip::app::InteractionModelEngine::GetInstance()->GetSystemLayer();
}

void OnCountdown(chip::System::Layer* layer, void* context);

// Brings the indication in line with IdentifyTime: start/stop callbacks and the countdown.
void Refresh(Identify& identify) {
    // If the Get fails, remaining stays 0 and the indication is treated as stopped.
    uint16_t remaining = 0;
    (void)IdentifyCluster::Attributes::IdentifyTime::Get(identify.mEndpoint, &remaining);
    // mActive remembers the last transition, so each callback runs once per transition rather than
    // on every write. For example, writing 10 and then 8 starts identification only once.
    if (remaining > 0 && !identify.mActive) {
        identify.mActive = true;
        if (identify.mOnIdentifyStart != nullptr) {
            identify.mOnIdentifyStart(&identify);
        }
    } else if (remaining == 0 && identify.mActive) {
        identify.mActive = false;
        if (identify.mOnIdentifyStop != nullptr) {
            identify.mOnIdentifyStop(&identify);
        }
    }
    chip::System::Layer* layer = SystemLayer();
    if (layer == nullptr) {
        return;
    }
    if (remaining > 0) {
        // A timer that is already active is left alone, so rewriting IdentifyTime does not restart
        // the current tick.
        if (!layer->IsTimerActive(OnCountdown, &identify)) {
            (void)layer->StartTimer(kSecond, OnCountdown, &identify);
        }
    } else {
        layer->CancelTimer(OnCountdown, &identify);
    }
}

// Only decrements; starting the next tick and stopping at zero are left to Refresh.
void OnCountdown(chip::System::Layer*, void* context) {
    auto* identify = static_cast<Identify*>(context);
    uint16_t remaining = 0;
    (void)IdentifyCluster::Attributes::IdentifyTime::Get(identify->mEndpoint, &remaining);
    if (remaining > 0) {
        // The attribute-changed callback refreshes the indication.
        (void)IdentifyCluster::Attributes::IdentifyTime::Set(identify->mEndpoint, remaining - 1);
    }
}

}  // namespace

// The object links itself in at the head. The list and any pending timer hold its pointer, so it
// must stay at one address until it is destroyed.
Identify::Identify(EndpointId endpoint, onIdentifyStartCb onIdentifyStart,
                   onIdentifyStopCb onIdentifyStop, IdentifyCluster::IdentifyTypeEnum identifyType,
                   onEffectIdentifierCb onEffectIdentifier,
                   IdentifyCluster::EffectIdentifierEnum effectIdentifier,
                   IdentifyCluster::EffectVariantEnum effectVariant)
    : mEndpoint(endpoint),
      mOnIdentifyStart(onIdentifyStart),
      mOnIdentifyStop(onIdentifyStop),
      mIdentifyType(identifyType),
      mOnEffectIdentifier(onEffectIdentifier),
      mCurrentEffectIdentifier(effectIdentifier),
      mEffectVariant(effectVariant),
      mNext(gIdentifyList) {
    gIdentifyList = this;
}

// The countdown timer is cancelled first, so no tick reaches a destroyed object. Walking
// pointer-to-link then unlinks the object without a special case for the head.
Identify::~Identify() {
    if (chip::System::Layer* layer = SystemLayer()) {
        layer->CancelTimer(OnCountdown, this);
    }
    for (Identify** link = &gIdentifyList; *link != nullptr; link = &(*link)->mNext) {
        if (*link == this) {
            *link = mNext;
            break;
        }
    }
}

// Linear search from the head; returns null when no object has this endpoint.
Identify* GetIdentifyForEndpoint(EndpointId endpoint) {
    for (Identify* cur = gIdentifyList; cur != nullptr; cur = cur->mNext) {
        if (cur->mEndpoint == endpoint) {
            return cur;
        }
    }
    return nullptr;
}

// Copies the object's IdentifyType into the attribute. An endpoint initialized before its Identify
// object exists keeps the stored value.
void emberAfIdentifyClusterServerInitCallback(EndpointId endpoint) {
    if (Identify* identify = GetIdentifyForEndpoint(endpoint)) {
        (void)IdentifyCluster::Attributes::IdentifyType::Set(endpoint, identify->mIdentifyType);
    }
}

void MatterIdentifyClusterServerAttributeChangedCallback(
    const chip::app::ConcreteAttributePath& path) {
    // Only IdentifyTime writes affect the indication.
    if (path.mAttributeId != IdentifyCluster::Attributes::IdentifyTime::Id) {
        return;
    }
    if (Identify* identify = GetIdentifyForEndpoint(path.mEndpointId)) {
        Refresh(*identify);
    }
}

K40_COMMAND_CALLBACK(Identify, Identify) {
    // The command only writes IdentifyTime. Starting, counting down and stopping then follow
    // through the changed callback, and the write's status becomes the command's status.
    commandObj->AddStatus(path, IdentifyCluster::Attributes::IdentifyTime::Set(
                                    path.mEndpointId, commandData.identifyTime));
    return true;
}

K40_COMMAND_CALLBACK(Identify, TriggerEffect) {
    using Effect = IdentifyCluster::EffectIdentifierEnum;
    Identify* identify = GetIdentifyForEndpoint(path.mEndpointId);
    const Effect effect = commandData.effectIdentifier;
    // Effect and variant are checked before the missing-object case, so a bad value gives
    // ConstraintError even on an endpoint with no Identify object.
    const bool known = effect == Effect::kBlink || effect == Effect::kBreathe ||
                       effect == Effect::kOkay || effect == Effect::kChannelChange ||
                       effect == Effect::kFinishEffect || effect == Effect::kStopEffect;
    if (!known || commandData.effectVariant != IdentifyCluster::EffectVariantEnum::kDefault) {
        commandObj->AddStatus(path, Status::ConstraintError);
        return true;
    }
    if (identify == nullptr) {
        commandObj->AddStatus(path, Status::Failure);
        return true;
    }
    // The effect is stored before the callback runs, so the handler can read it from the object.
    identify->mCurrentEffectIdentifier = effect;
    identify->mEffectVariant = commandData.effectVariant;
    if (identify->mOnEffectIdentifier != nullptr) {
        identify->mOnEffectIdentifier(identify);
    } else if (effect == Effect::kFinishEffect || effect == Effect::kStopEffect) {
        (void)IdentifyCluster::Attributes::IdentifyTime::Set(path.mEndpointId, 0);
    } else {
        // Without an effect handler an effect is shown as a short identification.
        (void)IdentifyCluster::Attributes::IdentifyTime::Set(path.mEndpointId, 1);
    }
    commandObj->AddStatus(path, Status::Success);
    return true;
}
