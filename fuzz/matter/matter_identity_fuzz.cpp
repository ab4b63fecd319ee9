// The Matter identity providers over untrusted stored data: factory items of any size, flags and
// status from the key storage, any DER the crypto engine hands back, and user labels of any
// bytes in the stack's storage.
//
// Input: byte 0 picks the operation, bytes 1-2 the record's claimed size (little-endian), byte 3
// its flags and status, then the record's data (for signing: the engine's DER signature); for the
// user labels the rest is the stored count and entries, each preceded by its length byte.
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "chip/support/logging.h"
#include "kiro_hal/kiro_hal_crypto.h"
#include "kiro_hal/kiro_hal_crypto_storage.h"
#include "pyx_commissionable_data_provider.h"
#include "pyx_device_attestation_creds_provider.h"
#include "pyx_device_info_provider.h"
#include "pyx_device_instance_info_provider.h"

namespace {

// The single record that every storage read and every signature returns, set from each input;
// claimed_size may differ from the real data length.
struct StoredRecord {
    KiroHalCryptoStatus status = KiroHalCryptoStatusOk;
    uint16_t claimed_size = 0;
    uint32_t flags = 0;
    std::vector<uint8_t> data;
} record;

// Only its address is handed out as the signing context; the sign and deinit functions never look
// inside it.
struct KiroHalCryptoEcdsaStandIn {
    int unused;
} ecdsa;

}  // namespace

// Both allocations are zeroed and the data buffer is always KIRO_HAL_CRYPTO_KEY_DATA_SIZE long, so
// bytes past the record's data read as zeros.
KiroHalCryptoKey* kiro_hal_crypto_storage_alloc(KiroHalCryptoPartition partition) {
    auto* key = static_cast<KiroHalCryptoKey*>(calloc(1, sizeof(KiroHalCryptoKey)));
    key->length = KIRO_HAL_CRYPTO_KEY_DATA_SIZE;
    key->data = static_cast<uint8_t*>(calloc(1, KIRO_HAL_CRYPTO_KEY_DATA_SIZE));
    key->partition = partition;
    return key;
}

void kiro_hal_crypto_storage_free(KiroHalCryptoKey* key) {
    free(key->data);
    free(key);
}

// Echoes the requested type and id with the record's flags and claimed size, copies the data only
// up to the buffer's size, and returns the record's status even when it is an error, so callers
// see filled fields with any status.
KiroHalCryptoStatus kiro_hal_crypto_storage_read(KiroHalCryptoKey* key, KiroHalCryptoKeyType type,
                                                 uint32_t id) {
    key->header.type = type;
    key->header.id = id;
    key->header.flags = record.flags;
    key->header.size = record.claimed_size;
    if (!record.data.empty())
        std::memcpy(key->data, record.data.data(),
                    std::min<size_t>(record.data.size(), KIRO_HAL_CRYPTO_KEY_DATA_SIZE));
    return record.status;
}

KiroHalCryptoEcdsa* kiro_hal_crypto_ecdsa_sign_init(KiroHalCryptoEcdsaMode, uint8_t*, uint32_t,
                                                    KiroHalCryptoWrappingMode) {
    return reinterpret_cast<KiroHalCryptoEcdsa*>(&ecdsa);
}

// Fails when the caller's room is too small; on success output_length becomes the data length,
// which may be zero.
bool kiro_hal_crypto_ecdsa_sign(KiroHalCryptoEcdsa*, uint8_t*, uint16_t, uint8_t* output,
                                size_t* output_length) {
    // The engine's answer: the record's data, as long as the caller has room for it.
    if (record.data.size() > *output_length)
        return false;
    if (!record.data.empty())
        std::memcpy(output, record.data.data(), record.data.size());
    *output_length = record.data.size();
    return true;
}

void kiro_hal_crypto_ecdsa_deinit(KiroHalCryptoEcdsa*) {}

void chip::Logging::Platform::LogV(const char*, uint8_t, const char*, va_list) {}

namespace {

class MapStorage : public chip::PersistentStorageDelegate {
public:
    std::map<std::string, std::vector<uint8_t>> values;

    // Copies as much as fits and sets size to the copied count; e.g. a 10-byte value read with
    // size 4 copies 4 bytes, leaves size at 4 and returns CHIP_ERROR_BUFFER_TOO_SMALL. A null
    // buffer copies nothing but still reports the count.
    CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) override {
        const auto it = values.find(key);
        if (it == values.end())
            return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
        const size_t copied = std::min<size_t>(size, it->second.size());
        if (buffer != nullptr && copied > 0)
            std::memcpy(buffer, it->second.data(), copied);
        const bool fits = it->second.size() <= size;
        size = static_cast<uint16_t>(copied);
        return fits ? CHIP_NO_ERROR : CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) override {
        const auto* bytes = static_cast<const uint8_t*>(value);
        values[key].assign(bytes, bytes + size);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SyncDeleteKeyValue(const char* key) override {
        // erase returns the number removed, so a missing key reports not found.
        return values.erase(key) ? CHIP_NO_ERROR : CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    }
};

void read_factory_items(uint8_t operation) {
    auto* setup = chip::DeviceLayer::PYX::GetCommissionableDataProvider();
    auto* dac = chip::Credentials::PYX::GetDeviceAttestationCredentialsProvider();
    auto* info = chip::DeviceLayer::PYX::GetDeviceInstanceInfoProvider();
    uint8_t buffer[600];
    // The span runs from 1 to 600 bytes depending on the operation byte; e.g. 0x25 gives 37 % 600
    // + 1 = 38, so providers meet buffers both shorter and longer than the stored item.
    chip::MutableByteSpan span(buffer, operation % sizeof buffer + 1);
    char text[33];
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    size_t length = 0;
    // The same byte also picks the item, modulo 8; e.g. 0x25 selects case 5.
    switch (operation % 8) {
        case 0:
            (void)setup->GetSetupDiscriminator(u16);
            (void)setup->GetSetupPasscode(u32);
            break;
        case 1:
            (void)setup->GetSpake2pVerifier(span, length);
            break;
        case 2:
            (void)dac->GetDeviceAttestationCert(span);
            break;
        case 3: {
            uint8_t signature[64];
            chip::MutableByteSpan out(signature);
            (void)dac->SignWithDeviceAttestationKey(chip::ByteSpan(buffer, 16), out);
            break;
        }
        case 4:
            (void)info->GetSerialNumber(text, operation % sizeof text + 1);
            break;
        case 5:
            (void)info->GetManufacturingDate(u16, month, day);
            break;
        case 6:
            (void)info->GetVendorName(text, sizeof text);
            break;
        default:
            (void)info->GetHardwareVersion(u16);
            break;
    }
}

// Lays out labels from the bytes: the first byte mod 6 gives how many following bytes form the
// stored count, then each entry is a length byte and up to that many bytes, cut at the input's
// end, stored under a key with a hex index. E.g. 07 01 03 'a' 'b' 'c' gives a one-byte count of 01
// and entry 0 holding "abc".
void read_user_labels(const uint8_t* data, size_t size) {
    MapStorage storage;
    size_t at = 0;
    const size_t count_length = size > 0 ? data[at++] % 6 : 0;
    // size - at cannot underflow, since at becomes 1 only when size is at least 1.
    const size_t taken = std::min(count_length, size - at);
    storage.values["g/userlbl/1"].assign(data + at, data + at + taken);
    at += taken;
    for (size_t index = 0; at < size; ++index) {
        const size_t wanted = data[at];
        ++at;
        const size_t length = std::min(wanted, size - at);
        char key[24];
        std::snprintf(key, sizeof key, "g/userlbl/1/%lx", static_cast<unsigned long>(index));
        storage.values[key].assign(data + at, data + at + length);
        at += length;
    }
    auto* provider = chip::DeviceLayer::PYX::GetDeviceInfoProvider();
    provider->SetStorageDelegate(&storage);
    std::vector<std::pair<std::string, std::string>> kept;
    chip::DeviceLayer::DeviceInfoProvider::UserLabelIterator* it = provider->IterateUserLabel(1);
    chip::DeviceLayer::DeviceInfoProvider::UserLabelType label;
    // At most 16 labels are read, whatever count is stored.
    for (size_t n = 0; n < 16 && it->Next(label); ++n)
        kept.emplace_back(std::string(label.label.begin(), label.label.end()),
                          std::string(label.value.begin(), label.value.end()));
    // The labels were copied into owned strings before Release, and the list built below points
    // into those strings, which live until the function returns.
    it->Release();
    // What was read is written back as a list and read again.
    std::vector<chip::DeviceLayer::DeviceInfoProvider::UserLabelType> list;
    for (const auto& [name, value] : kept)
        list.push_back(
            {chip::CharSpan(name.data(), name.size()), chip::CharSpan(value.data(), value.size())});
    // Lists longer than kMaxUserLabelListLength are not written back.
    if (list.size() <= chip::DeviceLayer::DeviceInfoProvider::kMaxUserLabelListLength)
        (void)provider->SetUserLabelList(2, list);
    // storage is a local that ends here, so the provider must not keep pointing at it.
    provider->SetStorageDelegate(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    const uint8_t operation = data[0];
    // Operation bytes 0xF0 to 0xFF select the user labels; every other value sets the record and
    // reads a factory item.
    if (operation >= 0xF0) {
        read_user_labels(data + 1, size - 1);
        return 0;
    }
    // The claimed size is little-endian from bytes 1 and 2, independent of how much data follows.
    record.claimed_size = static_cast<uint16_t>(data[1] | (data[2] << 8));
    // Bit 0 of byte 3 gives the flags and its top three bits the status; e.g. 0x41 gives flags 1
    // and status 2.
    record.flags = data[3] & 1;
    record.status = static_cast<KiroHalCryptoStatus>(data[3] >> 5);
    // The remaining bytes, possibly none, become the record's data.
    record.data.assign(data + 4, data + size);
    read_factory_items(operation);
    return 0;
}
