/*
 * Decodes the IM responses the device sends (report data, write responses and invoke responses)
 * into the fixture's plain structures so tests can check them. Each public parser resets its
 * output and then walks the TLV with a reader, from the anonymous top-level structure down through
 * the nested containers. Each returns the first reader error it meets. The loops call Next until
 * it fails and pass the result through End, which turns the normal end-of-container code into
 * success.
 */
#include "chip_im_fixture.h"

namespace chip::app::testing {
namespace {

// Next returns CHIP_ERROR_END_OF_TLV once a container is exhausted, so that code means the loop
// ended normally; any other error passes through unchanged.
CHIP_ERROR End(CHIP_ERROR err) {
    return err == CHIP_ERROR_END_OF_TLV ? CHIP_NO_ERROR : err;
}

// Reads an attribute path: tag 2 is the endpoint, 3 the cluster and 4 the attribute. Tag 5 only
// marks the report as a list item, and its value is not read; other tags are ignored.
CHIP_ERROR ParsePath(TLV::TLVReader& reader, Report& report) {
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        switch (reader.GetTag().Number()) {
            case 2:
                ReturnErrorOnFailure(reader.Get(report.endpoint));
                break;
            case 3:
                ReturnErrorOnFailure(reader.Get(report.cluster));
                break;
            case 4:
                ReturnErrorOnFailure(reader.Get(report.attribute));
                break;
            case 5:
                report.listItem = true;
                break;
            default:
                break;
        }
    }
    ReturnErrorOnFailure(End(err));
    return reader.ExitContainer(outer);
}

// Re-encodes the current element, tag included, into a 2048-byte scratch buffer and keeps just the
// bytes written, so tests can compare or decode report data and command fields later.
CHIP_ERROR CopyElement(TLV::TLVReader& reader, Bytes& out) {
    Bytes buffer(2048);
    TLV::TLVWriter writer;
    writer.Init(buffer.data(), buffer.size());
    ReturnErrorOnFailure(writer.CopyElement(reader));
    out.assign(buffer.begin(), buffer.begin() + writer.GetLengthWritten());
    return CHIP_NO_ERROR;
}

// Reads every element of a status IB as a single byte. Tag 0 becomes status; any other tag goes to
// clusterStatus when the caller passes it and is dropped otherwise.
CHIP_ERROR ParseStatusIB(TLV::TLVReader& reader, std::optional<uint8_t>& status,
                         std::optional<uint8_t>* clusterStatus = nullptr) {
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        uint8_t value;
        ReturnErrorOnFailure(reader.Get(value));
        if (reader.GetTag() == TLV::ContextTag(0)) {
            status = value;
        } else if (clusterStatus != nullptr) {
            *clusterStatus = value;
        }
    }
    ReturnErrorOnFailure(End(err));
    return reader.ExitContainer(outer);
}

// An attribute report IB holds one element, and its tag picks the layout inside. Tag 0 means a
// status, with the path at tag 0 and the status IB at tag 1; any other tag means data, with the
// path at tag 1 and the value at tag 2.
CHIP_ERROR ParseAttributeReport(TLV::TLVReader& reader, Report& report) {
    TLV::TLVType outer, inner;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    ReturnErrorOnFailure(reader.Next());
    const bool isStatus = reader.GetTag() == TLV::ContextTag(0);
    ReturnErrorOnFailure(reader.EnterContainer(inner));
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        const uint32_t tag = reader.GetTag().Number();
        if (isStatus) {
            if (tag == 0)
                ReturnErrorOnFailure(ParsePath(reader, report));
            if (tag == 1)
                ReturnErrorOnFailure(ParseStatusIB(reader, report.status));
        } else if (tag == 1) {
            ReturnErrorOnFailure(ParsePath(reader, report));
        } else if (tag == 2) {
            // The value's TLV type is saved before CopyElement so tests can tell how the value was
            // encoded.
            report.dataType = reader.GetType();
            ReturnErrorOnFailure(CopyElement(reader, report.data));
        }
    }
    ReturnErrorOnFailure(End(err));
    ReturnErrorOnFailure(reader.ExitContainer(inner));
    return reader.ExitContainer(outer);
}

}  // namespace

CHIP_ERROR ParseReportData(ByteSpan message, ReportMessage& out) {
    // Resets the output first, so fields absent from the message keep their defaults instead of
    // values left by an earlier parse.
    out = ReportMessage();
    TLV::TLVReader reader;
    reader.Init(message);
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        switch (reader.GetTag().Number()) {
            case 0:
                // Tests use the mere presence of the subscription id to tell a subscription report
                // from a read report.
                ReturnErrorOnFailure(reader.Get(out.subscriptionId.emplace()));
                break;
            // Tag 1 is the list of attribute report IBs; each one is parsed into one Report, kept
            // in message order.
            case 1: {
                TLV::TLVType list;
                ReturnErrorOnFailure(reader.EnterContainer(list));
                while ((err = reader.Next()) == CHIP_NO_ERROR) {
                    Report report;
                    ReturnErrorOnFailure(ParseAttributeReport(reader, report));
                    out.reports.push_back(report);
                }
                // The inner list must end with end-of-container; any other error aborts the whole
                // parse.
                ReturnErrorOnFailure(End(err));
                ReturnErrorOnFailure(reader.ExitContainer(list));
                break;
            }
            case 3:
                ReturnErrorOnFailure(reader.Get(out.moreChunks));
                break;
            case 4:
                ReturnErrorOnFailure(reader.Get(out.suppressResponse));
                break;
            default:
                break;
        }
    }
    ReturnErrorOnFailure(End(err));
    return reader.ExitContainer(outer);
}

// Requires an array at tag 0 inside the top-level structure. Each entry contributes one status per
// element tagged 1, and 0xFF is recorded when that status IB has no tag-0 status.
CHIP_ERROR ParseWriteResponse(ByteSpan message, std::vector<uint8_t>& statuses) {
    statuses.clear();
    TLV::TLVReader reader;
    reader.Init(message);
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    TLV::TLVType outer, list, item;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Array, TLV::ContextTag(0)));
    ReturnErrorOnFailure(reader.EnterContainer(list));
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        ReturnErrorOnFailure(reader.EnterContainer(item));
        while ((err = reader.Next()) == CHIP_NO_ERROR) {
            if (reader.GetTag() == TLV::ContextTag(1)) {
                std::optional<uint8_t> status;
                ReturnErrorOnFailure(ParseStatusIB(reader, status));
                statuses.push_back(status.value_or(0xFF));
            }
        }
        ReturnErrorOnFailure(End(err));
        ReturnErrorOnFailure(reader.ExitContainer(item));
    }
    ReturnErrorOnFailure(End(err));
    ReturnErrorOnFailure(reader.ExitContainer(list));
    return reader.ExitContainer(outer);
}

// Requires a boolean at tag 0, then reads only the first invoke response in the array at tag 1.
// Its single element's tag picks the variant. Tag 1 means a status, whose IB at tag 1 fills status
// and clusterStatus. Any other tag means a command: the tag-2 value of its path at tag 0 becomes
// responseCommand, and the fields at tag 1 are copied.
CHIP_ERROR ParseInvokeResponse(ByteSpan message, InvokeResult& out) {
    out = InvokeResult();
    TLV::TLVReader reader;
    reader.Init(message);
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    TLV::TLVType outer, list, response, inner;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Boolean, TLV::ContextTag(0)));
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Array, TLV::ContextTag(1)));
    ReturnErrorOnFailure(reader.EnterContainer(list));
    ReturnErrorOnFailure(reader.Next());
    ReturnErrorOnFailure(reader.EnterContainer(response));
    ReturnErrorOnFailure(reader.Next());
    const bool isStatus = reader.GetTag() == TLV::ContextTag(1);
    ReturnErrorOnFailure(reader.EnterContainer(inner));
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        const uint32_t tag = reader.GetTag().Number();
        if (tag == 0) {
            Report path;
            TLV::TLVType pathOuter;
            ReturnErrorOnFailure(reader.EnterContainer(pathOuter));
            while ((err = reader.Next()) == CHIP_NO_ERROR) {
                if (reader.GetTag() == TLV::ContextTag(2) && !isStatus) {
                    ReturnErrorOnFailure(reader.Get(out.responseCommand.emplace()));
                }
            }
            ReturnErrorOnFailure(End(err));
            ReturnErrorOnFailure(reader.ExitContainer(pathOuter));
        } else if (tag == 1 && isStatus) {
            ReturnErrorOnFailure(ParseStatusIB(reader, out.status, &out.clusterStatus));
        } else if (tag == 1) {
            ReturnErrorOnFailure(CopyElement(reader, out.fields));
        }
    }
    return End(err);
}

}  // namespace chip::app::testing
