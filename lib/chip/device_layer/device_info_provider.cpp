/*
 * Maintains each endpoint's user-label list on top of the four protected hooks: entries are stored
 * by index, and the list length is stored separately. Each operation writes entries first and
 * updates the stored length last. A length that cannot be read is treated as 0.
 */
#include "chip/device_layer/device_info_provider.h"

namespace chip::DeviceLayer {

CHIP_ERROR DeviceInfoProvider::SetUserLabelList(EndpointId endpoint,
                                                std::span<const UserLabelType> labelList) {
    // The limit is checked before anything is written, so an oversized list leaves the stored
    // labels untouched.
    VerifyOrReturnError(labelList.size() <= kMaxUserLabelListLength, CHIP_ERROR_NO_MEMORY);
    size_t previous = 0;
    // `previous` is needed only to delete leftover entries when the new list is shorter.
    if (GetUserLabelLength(endpoint, previous) != CHIP_NO_ERROR) {
        previous = 0;
    }
    for (size_t index = 0; index < labelList.size(); ++index) {
        ReturnErrorOnFailure(SetUserLabelAt(endpoint, index, labelList[index]));
    }
    // Example: with 5 old labels and 3 new, indices 0–2 are overwritten, 3 and 4 are deleted, and
    // the length becomes 3. Delete failures are ignored.
    for (size_t index = labelList.size(); index < previous; ++index) {
        (void)DeleteUserLabelAt(endpoint, index);
    }
    // The length changes only after every entry write has succeeded.
    return SetUserLabelLength(endpoint, labelList.size());
}

CHIP_ERROR DeviceInfoProvider::ClearUserLabelList(EndpointId endpoint) {
    size_t length = 0;
    // With no readable length there are no known entries to delete, but the length is still set to
    // 0.
    if (GetUserLabelLength(endpoint, length) == CHIP_NO_ERROR) {
        for (size_t index = 0; index < length; ++index) {
            (void)DeleteUserLabelAt(endpoint, index);
        }
    }
    return SetUserLabelLength(endpoint, 0);
}

CHIP_ERROR DeviceInfoProvider::AppendUserLabel(EndpointId endpoint, const UserLabelType& label) {
    size_t length = 0;
    if (GetUserLabelLength(endpoint, length) != CHIP_NO_ERROR) {
        length = 0;
    }
    // `length` is also the new entry's index. With 10 stored labels the append fails with
    // CHIP_ERROR_NO_MEMORY.
    VerifyOrReturnError(length < kMaxUserLabelListLength, CHIP_ERROR_NO_MEMORY);
    ReturnErrorOnFailure(SetUserLabelAt(endpoint, length, label));
    return SetUserLabelLength(endpoint, length + 1);
}

}  // namespace chip::DeviceLayer
