#pragma once
// Labels and localisation for the Matter stack: no fixed labels, user labels kept in the stack's
// persistent storage (one key per label and one for each endpoint's count), three supported
// locales and the Gregorian calendar.
#include "chip/device_layer/device_info_provider.h"

namespace chip::DeviceLayer {

class DeviceInfoProviderImpl final : public DeviceInfoProvider {
public:
    FixedLabelIterator* IterateFixedLabel(EndpointId endpoint) override;
    UserLabelIterator* IterateUserLabel(EndpointId endpoint) override;
    SupportedLocalesIterator* IterateSupportedLocales() override;
    SupportedCalendarTypesIterator* IterateSupportedCalendarTypes() override;

    // A label as stored: a TLV anonymous structure of the label (context tag 0) and its value
    // (context tag 1), both UTF-8 strings.
    static constexpr size_t kUserLabelTLVMaxSize = 42;

protected:
    class FixedLabelIteratorImpl final : public FixedLabelIterator {
    public:
        explicit FixedLabelIteratorImpl(EndpointId endpoint) : mEndpoint(endpoint) {}
        size_t Count() override { return 0; }
        bool Next(FixedLabelType& output) override;
        void Release() override;

    private:
        EndpointId mEndpoint = 0;
        size_t mIndex = 0;
        char mFixedLabelNameBuf[kMaxLabelNameLength + 1] = {};
        char mFixedLabelValueBuf[kMaxLabelValueLength + 1] = {};
    };

    class UserLabelIteratorImpl final : public UserLabelIterator {
    public:
        UserLabelIteratorImpl(DeviceInfoProviderImpl& provider, EndpointId endpoint);
        size_t Count() override { return mTotal; }
        bool Next(UserLabelType& output) override;
        void Release() override;

    private:
        DeviceInfoProviderImpl& mProvider;
        EndpointId mEndpoint = 0;
        size_t mIndex = 0;
        size_t mTotal = 0;
        char mUserLabelNameBuf[kMaxLabelNameLength + 1] = {};
        char mUserLabelValueBuf[kMaxLabelValueLength + 1] = {};
    };

    class SupportedLocalesIteratorImpl final : public SupportedLocalesIterator {
    public:
        size_t Count() override;
        bool Next(CharSpan& output) override;
        void Release() override;

    private:
        size_t mIndex = 0;
        char mActiveLocaleBuf[kMaxActiveLocaleLength + 1] = {};
    };

    class SupportedCalendarTypesIteratorImpl final : public SupportedCalendarTypesIterator {
    public:
        size_t Count() override { return 1; }
        bool Next(CalendarType& output) override;
        void Release() override;

    private:
        size_t mIndex = 0;
    };

    CHIP_ERROR SetUserLabelLength(EndpointId endpoint, size_t val) override;
    CHIP_ERROR GetUserLabelLength(EndpointId endpoint, size_t& val) override;
    CHIP_ERROR SetUserLabelAt(EndpointId endpoint, size_t index,
                              const UserLabelType& userLabel) override;
    CHIP_ERROR DeleteUserLabelAt(EndpointId endpoint, size_t index) override;

private:
    // The stored label at `index` into the iterator's buffers.
    CHIP_ERROR ReadUserLabelAt(EndpointId endpoint, size_t index, char* name, char* value);
};

namespace PYX {
DeviceInfoProviderImpl* GetDeviceInfoProvider();
}  // namespace PYX

}  // namespace chip::DeviceLayer
