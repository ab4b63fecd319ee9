/*
 * Backs the stack's device-info queries. User labels live in the persistent storage reached
 * through mStorage. Each endpoint has a count key "g/userlbl/<endpoint hex>" holding 4
 * little-endian bytes, and each label has a key "g/userlbl/<endpoint hex>/<index hex>" holding a
 * TLV structure. The Set/Get/Delete methods read and write those keys, and fail with
 * CHIP_ERROR_INCORRECT_STATE while mStorage is null. Iterators are created with Platform::New by
 * the Iterate* methods and free themselves in Release. The user-label iterator reads the count
 * when it is built and reads each label on demand. Fixed labels are empty, locales come from a
 * constant table, and the only calendar is Gregorian.
 */
#include "pyx_device_info_provider.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "chip/core/tlv_reader.h"
#include "chip/core/tlv_writer.h"
#include "chip/platform/memory.h"

namespace chip::DeviceLayer {
namespace {

// Count and Next both use kSupportedLocaleCount, so adding a table entry is enough to publish
// another locale.
constexpr const char* kSupportedLocales[] = {"en-US", "zh-CN", "ru-RU"};
constexpr size_t kSupportedLocaleCount = sizeof(kSupportedLocales) / sizeof(kSupportedLocales[0]);
// The count is stored as exactly 4 bytes whatever the width of size_t.
constexpr uint16_t kUserLabelLengthSize = 4;

using StorageKey = char[PersistentStorageDelegate::kKeyLengthMax + 1];

// Endpoint 0x1A gives "g/userlbl/1a". snprintf cuts the key to kKeyLengthMax characters plus NUL.
void UserLabelLengthKey(StorageKey& key, EndpointId endpoint) {
    std::snprintf(key, sizeof key, "g/userlbl/%x", static_cast<unsigned>(endpoint));
}

// Endpoint 1, index 10 gives "g/userlbl/1/a". Both numbers are in lowercase hex.
void UserLabelKey(StorageKey& key, EndpointId endpoint, size_t index) {
    std::snprintf(key, sizeof key, "g/userlbl/%x/%lx", static_cast<unsigned>(endpoint),
                  static_cast<unsigned long>(index));
}

// Copies at most `capacity - 1` characters of `text` into `buffer`, NUL-terminated; returns the
// number copied.
size_t CopyTruncated(CharSpan text, char* buffer, size_t capacity) {
    // capacity must be at least 1, because capacity - 1 is unsigned. Example: "en-US" with
    // capacity 4 copies "en-" and puts the NUL at buffer[3].
    const size_t length = std::min(text.size(), capacity - 1);
    // memcpy is skipped for an empty span, whose data pointer may be null.
    if (length > 0) {
        std::memcpy(buffer, text.data(), length);
    }
    buffer[length] = '\0';
    return length;
}

// Reverses the encoding done by SetUserLabelAt. label and value point into `encoded`, so they are
// valid only while that buffer lives. ReadUserLabelAt copies them out before returning.
CHIP_ERROR DecodeUserLabel(ByteSpan encoded, CharSpan& label, CharSpan& value) {
    TLV::TLVReader reader;
    reader.Init(encoded);
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    ReturnErrorOnFailure(reader.Next(TLV::ContextTag(0)));
    ReturnErrorOnFailure(reader.Get(label));
    ReturnErrorOnFailure(reader.Next(TLV::ContextTag(1)));
    ReturnErrorOnFailure(reader.Get(value));
    // After tag 1 the structure must end. An extra element becomes
    // CHIP_ERROR_UNEXPECTED_TLV_ELEMENT, and any other reader error is passed through unchanged.
    const CHIP_ERROR end = reader.Next();
    VerifyOrReturnError(end == CHIP_ERROR_END_OF_TLV,
                        end == CHIP_NO_ERROR ? CHIP_ERROR_UNEXPECTED_TLV_ELEMENT : end);
    return reader.ExitContainer(outer);
}

}  // namespace

// Together with Count() == 0, this reports no fixed labels for any endpoint.
bool DeviceInfoProviderImpl::FixedLabelIteratorImpl::Next(FixedLabelType&) {
    return false;
}

void DeviceInfoProviderImpl::FixedLabelIteratorImpl::Release() {
    // Iterators are heap objects made in the Iterate* methods, and this is where they are freed.
    // The caller must call Release exactly once and must not touch the iterator afterwards.
    Platform::Delete(this);
}

DeviceInfoProviderImpl::UserLabelIteratorImpl::UserLabelIteratorImpl(
    DeviceInfoProviderImpl& provider, EndpointId endpoint)
    : mProvider(provider), mEndpoint(endpoint) {
    // A missing count, an unreadable count or a null mStorage gives an empty iteration rather than
    // a failed construction.
    if (mProvider.GetUserLabelLength(mEndpoint, mTotal) != CHIP_NO_ERROR) {
        mTotal = 0;
    }
}

bool DeviceInfoProviderImpl::UserLabelIteratorImpl::Next(UserLabelType& output) {
    if (mIndex >= mTotal) {
        return false;
    }
    // A failed read ends the iteration early. mIndex is not advanced, so a later Next tries the
    // same index again.
    if (mProvider.ReadUserLabelAt(mEndpoint, mIndex, mUserLabelNameBuf, mUserLabelValueBuf) !=
        CHIP_NO_ERROR) {
        return false;
    }
    // The spans point into this iterator's buffers. The next call to Next overwrites them, and
    // Release invalidates them.
    output.label = CharSpan(mUserLabelNameBuf, std::strlen(mUserLabelNameBuf));
    output.value = CharSpan(mUserLabelValueBuf, std::strlen(mUserLabelValueBuf));
    ++mIndex;
    return true;
}

void DeviceInfoProviderImpl::UserLabelIteratorImpl::Release() {
    Platform::Delete(this);
}

size_t DeviceInfoProviderImpl::SupportedLocalesIteratorImpl::Count() {
    return kSupportedLocaleCount;
}

bool DeviceInfoProviderImpl::SupportedLocalesIteratorImpl::Next(CharSpan& output) {
    if (mIndex >= kSupportedLocaleCount) {
        return false;
    }
    const char* locale = kSupportedLocales[mIndex++];
    // The copy is capped at kMaxActiveLocaleLength characters by the buffer size.
    const size_t length = CopyTruncated(CharSpan(locale, std::strlen(locale)), mActiveLocaleBuf,
                                        sizeof mActiveLocaleBuf);
    output = CharSpan(mActiveLocaleBuf, length);
    return true;
}

void DeviceInfoProviderImpl::SupportedLocalesIteratorImpl::Release() {
    Platform::Delete(this);
}

bool DeviceInfoProviderImpl::SupportedCalendarTypesIteratorImpl::Next(CalendarType& output) {
    // Yields kGregorian once, which matches Count() == 1.
    if (mIndex > 0) {
        return false;
    }
    output = CalendarType::kGregorian;
    ++mIndex;
    return true;
}

void DeviceInfoProviderImpl::SupportedCalendarTypesIteratorImpl::Release() {
    Platform::Delete(this);
}

DeviceInfoProvider::FixedLabelIterator* DeviceInfoProviderImpl::IterateFixedLabel(
    EndpointId endpoint) {
    return Platform::New<FixedLabelIteratorImpl>(endpoint);
}

DeviceInfoProvider::UserLabelIterator* DeviceInfoProviderImpl::IterateUserLabel(
    EndpointId endpoint) {
    // The iterator keeps a reference to this provider, so the provider must outlive it. The static
    // one from GetDeviceInfoProvider does.
    return Platform::New<UserLabelIteratorImpl>(*this, endpoint);
}

DeviceInfoProvider::SupportedLocalesIterator* DeviceInfoProviderImpl::IterateSupportedLocales() {
    return Platform::New<SupportedLocalesIteratorImpl>();
}

DeviceInfoProvider::SupportedCalendarTypesIterator*
DeviceInfoProviderImpl::IterateSupportedCalendarTypes() {
    return Platform::New<SupportedCalendarTypesIteratorImpl>();
}

CHIP_ERROR DeviceInfoProviderImpl::SetUserLabelLength(EndpointId endpoint, size_t val) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    StorageKey key;
    UserLabelLengthKey(key, endpoint);
    // Narrowed to 32 bits and written little-endian. For example, 3 is stored as 03 00 00 00.
    const uint32_t length = static_cast<uint32_t>(val);
    const uint8_t bytes[kUserLabelLengthSize] = {
        static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
        static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    return mStorage->SyncSetKeyValue(key, bytes, sizeof bytes);
}

CHIP_ERROR DeviceInfoProviderImpl::GetUserLabelLength(EndpointId endpoint, size_t& val) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    StorageKey key;
    UserLabelLengthKey(key, endpoint);
    uint8_t bytes[kUserLabelLengthSize] = {};
    uint16_t size = sizeof bytes;
    // size is the buffer capacity going in and the stored length coming out.
    ReturnErrorOnFailure(mStorage->SyncGetKeyValue(key, bytes, size));
    // A stored value of any other width is rejected rather than partly decoded.
    VerifyOrReturnError(size == sizeof bytes, CHIP_ERROR_INVALID_INTEGER_VALUE);
    val = static_cast<size_t>(bytes[0]) | (static_cast<size_t>(bytes[1]) << 8) |
          (static_cast<size_t>(bytes[2]) << 16) | (static_cast<size_t>(bytes[3]) << 24);
    return CHIP_NO_ERROR;
}

CHIP_ERROR DeviceInfoProviderImpl::SetUserLabelAt(EndpointId endpoint, size_t index,
                                                  const UserLabelType& userLabel) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // The TLV encoding of label plus value must fit in kUserLabelTLVMaxSize (42) bytes. If it does
    // not, a writer call fails and nothing is stored.
    uint8_t encoded[kUserLabelTLVMaxSize];
    TLV::TLVWriter writer;
    writer.Init(encoded, sizeof encoded);
    TLV::TLVType outer;
    ReturnErrorOnFailure(
        writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), userLabel.label));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), userLabel.value));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    // Finalize runs before GetLengthWritten, so the length covers the whole encoding.
    ReturnErrorOnFailure(writer.Finalize());
    StorageKey key;
    UserLabelKey(key, endpoint, index);
    // Only the bytes actually written are stored. At most 42, they fit the uint16_t length.
    return mStorage->SyncSetKeyValue(key, encoded,
                                     static_cast<uint16_t>(writer.GetLengthWritten()));
}

// Removes only the label's key. The endpoint's count is left as it is, and the caller updates it
// through SetUserLabelLength.
CHIP_ERROR DeviceInfoProviderImpl::DeleteUserLabelAt(EndpointId endpoint, size_t index) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    StorageKey key;
    UserLabelKey(key, endpoint, index);
    return mStorage->SyncDeleteKeyValue(key);
}

CHIP_ERROR DeviceInfoProviderImpl::ReadUserLabelAt(EndpointId endpoint, size_t index, char* name,
                                                   char* value) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    StorageKey key;
    UserLabelKey(key, endpoint, index);
    uint8_t encoded[kUserLabelTLVMaxSize];
    uint16_t size = sizeof encoded;
    // A stored value larger than the 42-byte buffer makes this call fail, and the error is
    // returned.
    ReturnErrorOnFailure(mStorage->SyncGetKeyValue(key, encoded, size));
    CharSpan label;
    CharSpan text;
    ReturnErrorOnFailure(DecodeUserLabel(ByteSpan(encoded, size), label, text));
    // name and value need room for kMaxLabelNameLength + 1 and kMaxLabelValueLength + 1 bytes, as
    // the iterator's buffers have. Longer stored text is cut short.
    CopyTruncated(label, name, kMaxLabelNameLength + 1);
    CopyTruncated(text, value, kMaxLabelValueLength + 1);
    return CHIP_NO_ERROR;
}

DeviceInfoProviderImpl* PYX::GetDeviceInfoProvider() {
    // One function-local instance is shared by all callers and by the iterators that refer to it.
    static DeviceInfoProviderImpl provider;
    return &provider;
}

}  // namespace chip::DeviceLayer
