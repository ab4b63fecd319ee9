// Callbacks the application may define; these do nothing.
#include "chip/app/clusters/callbacks.h"
#include "chip/app/util/attribute_storage.h"

// Each cluster's init callback takes the endpoint id and ignores it. These are strong definitions,
// so the application cannot supply its own alongside them without a duplicate symbol.
void emberAfIdentifyClusterInitCallback(chip::EndpointId) {}
void emberAfGroupsClusterInitCallback(chip::EndpointId) {}
void emberAfOnOffClusterInitCallback(chip::EndpointId) {}
void emberAfDescriptorClusterInitCallback(chip::EndpointId) {}
void emberAfAccessControlClusterInitCallback(chip::EndpointId) {}
void emberAfBasicInformationClusterInitCallback(chip::EndpointId) {}
void emberAfGeneralCommissioningClusterInitCallback(chip::EndpointId) {}
void emberAfGeneralDiagnosticsClusterInitCallback(chip::EndpointId) {}
void emberAfAdministratorCommissioningClusterInitCallback(chip::EndpointId) {}
void emberAfOperationalCredentialsClusterInitCallback(chip::EndpointId) {}
void emberAfGroupKeyManagementClusterInitCallback(chip::EndpointId) {}

// Declared weak, so an application definition replaces it. This default ignores every attribute
// change.
__attribute__((weak)) void MatterPostAttributeChangeCallback(
    const chip::app::ConcreteAttributePath&, uint8_t, uint16_t, uint8_t*) {}
