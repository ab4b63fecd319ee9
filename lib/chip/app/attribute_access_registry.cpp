/*
 * Keeps a process-wide singly linked list of attribute access overrides, linked through each
 * override's own next pointer rather than any separate storage. Registering pushes onto the head
 * and unregistering unlinks in place. Lookup walks from the head, so the most recently registered
 * override that matches an endpoint and cluster wins. The file also maps a CHIP_ERROR to an
 * Interaction Model status.
 */
#include "chip/app/attribute_access_interface.h"

namespace chip::app {
namespace {

AttributeAccessInterface* gOverrides = nullptr;

}  // namespace

bool registerAttributeAccessOverride(AttributeAccessInterface* override) {
    // Rejecting an already linked object keeps it from being pushed twice, which would point it at
    // itself and make every walk loop forever.
    for (AttributeAccessInterface* cur = gOverrides; cur != nullptr; cur = cur->GetNext()) {
        if (cur == override) {
            return false;
        }
    }
    override->SetNext(gOverrides);
    gOverrides = override;
    return true;
}

void unregisterAttributeAccessOverride(AttributeAccessInterface* override) {
    // Removing the head needs the global itself updated; other nodes are unlinked through their
    // predecessor.
    if (gOverrides == override) {
        gOverrides = override->GetNext();
        override->SetNext(nullptr);
        return;
    }
    // An override that is not in the list falls through and nothing changes.
    for (AttributeAccessInterface* cur = gOverrides; cur != nullptr; cur = cur->GetNext()) {
        if (cur->GetNext() == override) {
            cur->SetNext(override->GetNext());
            override->SetNext(nullptr);
            return;
        }
    }
}

AttributeAccessInterface* GetAttributeAccessOverride(EndpointId endpoint, ClusterId cluster) {
    for (AttributeAccessInterface* cur = gOverrides; cur != nullptr; cur = cur->GetNext()) {
        if (cur->Matches(endpoint, cluster)) {
            return cur;
        }
    }
    return nullptr;
}

Protocols::InteractionModel::Status ErrorToStatus(CHIP_ERROR error) {
    if (error.IsSuccess()) {
        return Protocols::InteractionModel::Status::Success;
    }
    if (error.IsPart(ChipError::SdkPart::kIMGlobalStatus)) {
        // Only the low byte of the code is kept as the status, so a code of 0x1C3 would yield
        // status 0xC3.
        return static_cast<Protocols::InteractionModel::Status>(error.GetCode() & 0xFF);
    }
    return Protocols::InteractionModel::Status::Failure;
}

}  // namespace chip::app
