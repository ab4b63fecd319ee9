// Per-endpoint labels and localisation choices (Fixed Label, User Label, Localization
// Configuration, Time Format Localization). User labels are stored through the storage delegate
// the server hands over with SetStorageDelegate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "chip/app/data_model_types.h"
#include "chip/core/chip_error.h"
#include "chip/core/persistent_storage_delegate.h"
#include "chip/core/types.h"

namespace chip::DeviceLayer {

// The user-label list operations are non-virtual and fixed here, while a platform supplies the
// iterators and the per-index storage hooks.
class DeviceInfoProvider {
public:
    // Label names and values are limited to 16 characters each, and each endpoint keeps at most 10
    // user labels.
    static constexpr size_t kMaxLabelNameLength = 16;
    static constexpr size_t kMaxLabelValueLength = 16;
    static constexpr size_t kMaxActiveLocaleLength = 35;
    static constexpr size_t kMaxUserLabelListLength = 10;

    // Both spans refer to the caller's characters and are not copies.
    struct LabelType {
        CharSpan label;
        CharSpan value;
    };
    using FixedLabelType = LabelType;
    using UserLabelType = LabelType;
    // The numbers are explicit because they are the values reported for each calendar.
    enum class CalendarType : uint8_t {
        kBuddhist = 0,
        kChinese = 1,
        kCoptic = 2,
        kEthiopian = 3,
        kGregorian = 4,
        kHebrew = 5,
        kIndian = 6,
        kIslamic = 7,
        kJapanese = 8,
        kKorean = 9,
        kPersian = 10,
        kTaiwanese = 11,
    };

    // Heap-allocated by the provider; the caller calls Release() when done.
    template <typename T>
    class Iterator {
    public:
        virtual ~Iterator() = default;
        // Gives the number of items the iteration yields.
        virtual size_t Count() = 0;
        // Fills `item` and returns true while items remain, and returns false at the end.
        virtual bool Next(T& item) = 0;
        // Called instead of delete, so the provider decides how the iterator's storage is freed.
        virtual void Release() = 0;
    };
    using FixedLabelIterator = Iterator<FixedLabelType>;
    using UserLabelIterator = Iterator<UserLabelType>;
    using SupportedLocalesIterator = Iterator<CharSpan>;
    using SupportedCalendarTypesIterator = Iterator<CalendarType>;

    virtual ~DeviceInfoProvider() = default;

    // Keeps the pointer only; the storage must outlive this provider.
    void SetStorageDelegate(PersistentStorageDelegate* storage) { mStorage = storage; }

    // Replaces the endpoint's user labels (at most kMaxUserLabelListLength).
    CHIP_ERROR SetUserLabelList(EndpointId endpoint, std::span<const UserLabelType> labelList);
    CHIP_ERROR ClearUserLabelList(EndpointId endpoint);
    CHIP_ERROR AppendUserLabel(EndpointId endpoint, const UserLabelType& label);

    virtual FixedLabelIterator* IterateFixedLabel(EndpointId endpoint) = 0;
    virtual UserLabelIterator* IterateUserLabel(EndpointId endpoint) = 0;
    virtual SupportedLocalesIterator* IterateSupportedLocales() = 0;
    virtual SupportedCalendarTypesIterator* IterateSupportedCalendarTypes() = 0;

protected:
    // These hooks are called by SetUserLabelList, ClearUserLabelList and AppendUserLabel. The list
    // length is kept through SetUserLabelLength and GetUserLabelLength, separately from the
    // entries.
    virtual CHIP_ERROR SetUserLabelAt(EndpointId endpoint, size_t index,
                                      const UserLabelType& userLabel) = 0;
    virtual CHIP_ERROR DeleteUserLabelAt(EndpointId endpoint, size_t index) = 0;
    virtual CHIP_ERROR SetUserLabelLength(EndpointId endpoint, size_t val) = 0;
    // When this fails, the list operations treat the length as 0.
    virtual CHIP_ERROR GetUserLabelLength(EndpointId endpoint, size_t& val) = 0;

    // Stays null until SetStorageDelegate is called.
    PersistentStorageDelegate* mStorage = nullptr;
};

// Returns null until a provider is set with SetDeviceInfoProvider.
DeviceInfoProvider* GetDeviceInfoProvider();
void SetDeviceInfoProvider(DeviceInfoProvider* provider);

}  // namespace chip::DeviceLayer
