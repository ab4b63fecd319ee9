/*
 * Routes a cluster's initialization on one endpoint to the matching per-cluster init callback,
 * chosen by cluster id. The switch covers eleven clusters. Each call receives the endpoint
 * unchanged, and the function returns nothing, so callers get no sign of whether an init ran.
 */
#include "chip/app/clusters/callbacks.h"
#include "chip/app/clusters/ids.h"

void emberAfClusterInitCallback(chip::EndpointId endpoint, chip::ClusterId clusterId) {
    namespace Clusters = chip::app::Clusters;
    switch (clusterId) {
        case Clusters::Identify::Id:
            emberAfIdentifyClusterInitCallback(endpoint);
            break;
        case Clusters::Groups::Id:
            emberAfGroupsClusterInitCallback(endpoint);
            break;
        case Clusters::OnOff::Id:
            emberAfOnOffClusterInitCallback(endpoint);
            break;
        case Clusters::Descriptor::Id:
            emberAfDescriptorClusterInitCallback(endpoint);
            break;
        case Clusters::AccessControl::Id:
            emberAfAccessControlClusterInitCallback(endpoint);
            break;
        case Clusters::BasicInformation::Id:
            emberAfBasicInformationClusterInitCallback(endpoint);
            break;
        case Clusters::GeneralCommissioning::Id:
            emberAfGeneralCommissioningClusterInitCallback(endpoint);
            break;
        case Clusters::GeneralDiagnostics::Id:
            emberAfGeneralDiagnosticsClusterInitCallback(endpoint);
            break;
        case Clusters::AdministratorCommissioning::Id:
            emberAfAdministratorCommissioningClusterInitCallback(endpoint);
            break;
        case Clusters::OperationalCredentials::Id:
            emberAfOperationalCredentialsClusterInitCallback(endpoint);
            break;
        case Clusters::GroupKeyManagement::Id:
            emberAfGroupKeyManagementClusterInitCallback(endpoint);
            break;
        // Any other cluster id gets no initialization here, and no error is reported.
        default:
            break;
    }
}
