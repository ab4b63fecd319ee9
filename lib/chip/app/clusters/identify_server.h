// The Identify cluster server: an Identify object per endpoint carries the device's start/stop
// (and optional effect) callbacks. IdentifyTime counts down once a second; the start callback
// runs when it becomes non-zero, the stop callback when it reaches zero.
#pragma once

#include "chip/app/clusters/accessors.h"
#include "chip/system/system_layer.h"

struct Identify;

using onIdentifyStartCb = void (*)(Identify* identify);
using onIdentifyStopCb = void (*)(Identify* identify);
using onEffectIdentifierCb = void (*)(Identify* identify);

struct Identify {
    Identify(chip::EndpointId endpoint, onIdentifyStartCb onIdentifyStart,
             onIdentifyStopCb onIdentifyStop,
             chip::app::Clusters::Identify::IdentifyTypeEnum identifyType,
             onEffectIdentifierCb onEffectIdentifier = nullptr,
             chip::app::Clusters::Identify::EffectIdentifierEnum effectIdentifier =
                 chip::app::Clusters::Identify::EffectIdentifierEnum::kBlink,
             chip::app::Clusters::Identify::EffectVariantEnum effectVariant =
                 chip::app::Clusters::Identify::EffectVariantEnum::kDefault);
    ~Identify();
    Identify(const Identify&) = delete;
    Identify& operator=(const Identify&) = delete;

    chip::EndpointId mEndpoint;
    onIdentifyStartCb mOnIdentifyStart;
    onIdentifyStopCb mOnIdentifyStop;
    chip::app::Clusters::Identify::IdentifyTypeEnum mIdentifyType;
    onEffectIdentifierCb mOnEffectIdentifier;
    chip::app::Clusters::Identify::EffectIdentifierEnum mCurrentEffectIdentifier;
    chip::app::Clusters::Identify::EffectVariantEnum mEffectVariant;
    bool mActive = false;
    Identify* mNext = nullptr;
};

// The Identify object of an endpoint (null when none was made).
Identify* GetIdentifyForEndpoint(chip::EndpointId endpoint);
