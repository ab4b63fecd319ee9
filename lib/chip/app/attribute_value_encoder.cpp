/*
 * Writes the framing around one attribute report in two calls that must be paired. StartReport
 * opens the report and data structures, writes the data version and the path, and leaves the data
 * structure open. The caller writes the value in between, and then EndReport closes both
 * structures. outer_report_ and outer_data_ carry the saved container types from the first call to
 * the second.
 */
#include "chip/app/attribute_access_interface.h"

namespace chip::app {

CHIP_ERROR AttributeValueEncoder::StartReport(bool listItem) {
    // AttributeReportIB { AttributeData: AttributeDataIB { DataVersion, Path, Data } }
    ReturnErrorOnFailure(
        writer_->StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer_report_));
    ReturnErrorOnFailure(
        writer_->StartContainer(TLV::ContextTag(1), TLV::kTLVType_Structure, outer_data_));
    ReturnErrorOnFailure(writer_->Put(TLV::ContextTag(0), version_));
    TLV::TLVType outer_path;
    ReturnErrorOnFailure(
        writer_->StartContainer(TLV::ContextTag(1), TLV::kTLVType_List, outer_path));
    ReturnErrorOnFailure(writer_->Put(TLV::ContextTag(2), path_.mEndpointId));
    ReturnErrorOnFailure(writer_->Put(TLV::ContextTag(3), path_.mClusterId));
    ReturnErrorOnFailure(writer_->Put(TLV::ContextTag(4), path_.mAttributeId));
    if (listItem) {
        // A null list index tells the reader that the value is a single item appended to the list
        // rather than the whole list.
        ReturnErrorOnFailure(writer_->PutNull(TLV::ContextTag(5)));
    }
    // Only the path list is closed here; outer_data_ stays open so the value lands inside the data
    // structure.
    return writer_->EndContainer(outer_path);
}

CHIP_ERROR AttributeValueEncoder::EndReport() {
    // Containers must be closed innermost first, reversing the order StartReport opened them.
    ReturnErrorOnFailure(writer_->EndContainer(outer_data_));
    ReturnErrorOnFailure(writer_->EndContainer(outer_report_));
    return CheckLimit();
}

}  // namespace chip::app
