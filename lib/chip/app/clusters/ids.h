// Cluster, attribute, command and event identifiers of the clusters this stack serves.
#pragma once

#include "chip/app/data_model_types.h"

namespace chip::app::Clusters {

namespace Identify {
// Identifiers are grouped by cluster. Attribute and command ids are unique only within their
// cluster, which is why IdentifyTime and Groups' NameSupport can both be 0x0000.
constexpr ClusterId Id = 0x0003;
namespace Attributes::IdentifyTime {
// The attribute-changed callback filters on this id; only writes to it start, count down or stop
// identification.
constexpr AttributeId Id = 0x0000;
}
namespace Attributes::IdentifyType {
// Written from the Identify object's type at endpoint init.
constexpr AttributeId Id = 0x0001;
}
namespace Commands::Identify {
constexpr CommandId Id = 0x00;
}
namespace Commands::TriggerEffect {
// Command ids need not be contiguous: TriggerEffect sits at 0x40, apart from Identify at 0x00.
constexpr CommandId Id = 0x40;
}
}  // namespace Identify

namespace Groups {
// Groups response ids are not listed here; the server takes them from each response type's
// GetCommandId.
constexpr ClusterId Id = 0x0004;
namespace Attributes::NameSupport {
// Set to 0 on every endpoint at Groups init.
constexpr AttributeId Id = 0x0000;
}
namespace Commands::AddGroup {
constexpr CommandId Id = 0x00;
}
namespace Commands::ViewGroup {
constexpr CommandId Id = 0x01;
}
namespace Commands::GetGroupMembership {
constexpr CommandId Id = 0x02;
}
namespace Commands::RemoveGroup {
constexpr CommandId Id = 0x03;
}
namespace Commands::RemoveAllGroups {
constexpr CommandId Id = 0x04;
}
namespace Commands::AddGroupIfIdentifying {
constexpr CommandId Id = 0x05;
}
}  // namespace Groups

namespace OnOff {
// OnOff attribute ids fall in two ranges: OnOff at 0x0000, and the other four from 0x4000 upward.
constexpr ClusterId Id = 0x0006;
namespace Attributes::OnOff {
constexpr AttributeId Id = 0x0000;
}
namespace Attributes::GlobalSceneControl {
constexpr AttributeId Id = 0x4000;
}
namespace Attributes::OnTime {
constexpr AttributeId Id = 0x4001;
}
namespace Attributes::OffWaitTime {
constexpr AttributeId Id = 0x4002;
}
namespace Attributes::StartUpOnOff {
constexpr AttributeId Id = 0x4003;
}
namespace Commands::Off {
constexpr CommandId Id = 0x00;
}
namespace Commands::On {
constexpr CommandId Id = 0x01;
}
namespace Commands::Toggle {
constexpr CommandId Id = 0x02;
}
namespace Commands::OffWithEffect {
// The three extended commands start at 0x40, separate from Off, On and Toggle at 0x00 to 0x02.
constexpr CommandId Id = 0x40;
}
namespace Commands::OnWithRecallGlobalScene {
constexpr CommandId Id = 0x41;
}
namespace Commands::OnWithTimedOff {
constexpr CommandId Id = 0x42;
}
}  // namespace OnOff

namespace Descriptor {
// The four Descriptor list attributes take consecutive ids 0x0000 to 0x0003.
constexpr ClusterId Id = 0x001D;
namespace Attributes::DeviceTypeList {
constexpr AttributeId Id = 0x0000;
}
namespace Attributes::ServerList {
constexpr AttributeId Id = 0x0001;
}
namespace Attributes::ClientList {
constexpr AttributeId Id = 0x0002;
}
namespace Attributes::PartsList {
constexpr AttributeId Id = 0x0003;
}
}  // namespace Descriptor

namespace AccessControl {
// No AccessControl attribute 0x0001 is declared; the three per-entry and per-fabric limits take
// 0x0002 to 0x0004.
constexpr ClusterId Id = 0x001F;
namespace Attributes::Acl {
constexpr AttributeId Id = 0x0000;
}
namespace Attributes::SubjectsPerAccessControlEntry {
constexpr AttributeId Id = 0x0002;
}
namespace Attributes::TargetsPerAccessControlEntry {
constexpr AttributeId Id = 0x0003;
}
namespace Attributes::AccessControlEntriesPerFabric {
constexpr AttributeId Id = 0x0004;
}
namespace Events::AccessControlEntryChanged {
// Event ids are a separate space from attribute ids, so this 0x00 does not clash with Acl.
constexpr EventId Id = 0x00;
}
}  // namespace AccessControl

namespace BasicInformation {
// BasicInformation ids run consecutively from 0x0000 to 0x0010; after that, 0x0011 and 0x0014 are
// not declared.
constexpr ClusterId Id = 0x0028;
namespace Attributes::DataModelRevision {
constexpr AttributeId Id = 0x0000;
}
namespace Attributes::VendorName {
constexpr AttributeId Id = 0x0001;
}
namespace Attributes::VendorID {
constexpr AttributeId Id = 0x0002;
}
namespace Attributes::ProductName {
constexpr AttributeId Id = 0x0003;
}
namespace Attributes::ProductID {
constexpr AttributeId Id = 0x0004;
}
namespace Attributes::NodeLabel {
constexpr AttributeId Id = 0x0005;
}
namespace Attributes::Location {
constexpr AttributeId Id = 0x0006;
}
namespace Attributes::HardwareVersion {
constexpr AttributeId Id = 0x0007;
}
namespace Attributes::HardwareVersionString {
constexpr AttributeId Id = 0x0008;
}
namespace Attributes::SoftwareVersion {
constexpr AttributeId Id = 0x0009;
}
namespace Attributes::SoftwareVersionString {
constexpr AttributeId Id = 0x000A;
}
namespace Attributes::ManufacturingDate {
constexpr AttributeId Id = 0x000B;
}
namespace Attributes::PartNumber {
constexpr AttributeId Id = 0x000C;
}
namespace Attributes::ProductURL {
constexpr AttributeId Id = 0x000D;
}
namespace Attributes::ProductLabel {
constexpr AttributeId Id = 0x000E;
}
namespace Attributes::SerialNumber {
constexpr AttributeId Id = 0x000F;
}
namespace Attributes::LocalConfigDisabled {
constexpr AttributeId Id = 0x0010;
}
namespace Attributes::UniqueID {
constexpr AttributeId Id = 0x0012;
}
namespace Attributes::CapabilityMinima {
constexpr AttributeId Id = 0x0013;
}
namespace Attributes::SpecificationVersion {
constexpr AttributeId Id = 0x0015;
}
namespace Attributes::MaxPathsPerInvoke {
constexpr AttributeId Id = 0x0016;
}
}  // namespace BasicInformation

namespace GeneralCommissioning {
// These attribute ids are the cases of GeneralCommissioningServer::Read, except Breadcrumb, which
// the commands write through its accessor.
constexpr ClusterId Id = 0x0030;
namespace Attributes::Breadcrumb {
constexpr AttributeId Id = 0x0000;
}
namespace Attributes::BasicCommissioningInfo {
// The Read case that encodes the two fail-safe limits as one structure.
constexpr AttributeId Id = 0x0001;
}
namespace Attributes::RegulatoryConfig {
constexpr AttributeId Id = 0x0002;
}
namespace Attributes::LocationCapability {
constexpr AttributeId Id = 0x0003;
}
namespace Attributes::SupportsConcurrentConnection {
constexpr AttributeId Id = 0x0004;
}
namespace Commands::ArmFailSafe {
// Each request here is even and its response the next odd id, for example ArmFailSafe 0x00 and
// ArmFailSafeResponse 0x01.
constexpr CommandId Id = 0x00;
}
namespace Commands::ArmFailSafeResponse {
constexpr CommandId Id = 0x01;
}
namespace Commands::SetRegulatoryConfig {
constexpr CommandId Id = 0x02;
}
namespace Commands::SetRegulatoryConfigResponse {
constexpr CommandId Id = 0x03;
}
namespace Commands::CommissioningComplete {
// InvokeCommand dispatches only the three even request ids; the odd response ids are only ever
// sent.
constexpr CommandId Id = 0x04;
}
namespace Commands::CommissioningCompleteResponse {
constexpr CommandId Id = 0x05;
}
}  // namespace GeneralCommissioning

namespace GeneralDiagnostics {
// GeneralDiagnostics attribute ids jump from 0x0002 to 0x0008. Read handles exactly these four,
// plus the global FeatureMap and ClusterRevision.
constexpr ClusterId Id = 0x0033;
namespace Attributes::NetworkInterfaces {
constexpr AttributeId Id = 0x0000;
}
namespace Attributes::RebootCount {
constexpr AttributeId Id = 0x0001;
}
namespace Attributes::UpTime {
constexpr AttributeId Id = 0x0002;
}
namespace Attributes::TestEventTriggersEnabled {
constexpr AttributeId Id = 0x0008;
}
namespace Commands::TestEventTrigger {
constexpr CommandId Id = 0x00;
}
namespace Commands::TimeSnapshot {
constexpr CommandId Id = 0x01;
}
namespace Commands::TimeSnapshotResponse {
// TimeSnapshotResponse takes the id after the two requests instead of sharing one of theirs.
constexpr CommandId Id = 0x02;
}
}  // namespace GeneralDiagnostics

namespace AdministratorCommissioning {
// ArmFailSafe reads the window state through window_->WindowStatus(), not through the WindowStatus
// id declared below.
constexpr ClusterId Id = 0x003C;
namespace Attributes::WindowStatus {
constexpr AttributeId Id = 0x0000;
}
namespace Attributes::AdminFabricIndex {
constexpr AttributeId Id = 0x0001;
}
namespace Attributes::AdminVendorId {
constexpr AttributeId Id = 0x0002;
}
namespace Commands::OpenCommissioningWindow {
constexpr CommandId Id = 0x00;
}
namespace Commands::OpenBasicCommissioningWindow {
constexpr CommandId Id = 0x01;
}
namespace Commands::RevokeCommissioning {
constexpr CommandId Id = 0x02;
}
}  // namespace AdministratorCommissioning

namespace OperationalCredentials {
// Only the cluster id is declared for OperationalCredentials.
constexpr ClusterId Id = 0x003E;
}  // namespace OperationalCredentials

namespace GroupKeyManagement {
// Write accepts only GroupKeyMap, and Read answers all four attributes declared here.
constexpr ClusterId Id = 0x003F;
namespace Attributes::GroupKeyMap {
constexpr AttributeId Id = 0x0000;
}
namespace Attributes::GroupTable {
constexpr AttributeId Id = 0x0001;
}
namespace Attributes::MaxGroupsPerFabric {
constexpr AttributeId Id = 0x0002;
}
namespace Attributes::MaxGroupKeysPerFabric {
constexpr AttributeId Id = 0x0003;
}
namespace Commands::KeySetWrite {
// KeySetWrite and KeySetRemove have no response id. KeySetRead and KeySetReadAllIndices are each
// followed by their response id.
constexpr CommandId Id = 0x00;
}
namespace Commands::KeySetRead {
constexpr CommandId Id = 0x01;
}
namespace Commands::KeySetReadResponse {
constexpr CommandId Id = 0x02;
}
namespace Commands::KeySetRemove {
constexpr CommandId Id = 0x03;
}
namespace Commands::KeySetReadAllIndices {
constexpr CommandId Id = 0x04;
}
namespace Commands::KeySetReadAllIndicesResponse {
// The only key management response the handlers send, listing just key set 0.
constexpr CommandId Id = 0x05;
}
}  // namespace GroupKeyManagement

}  // namespace chip::app::Clusters
