/*
 * Implements four host-side providers that answer the device layer's identity queries from values
 * kept in memory or in the persistent storage delegate. The commissionable-data provider checks
 * the setup parameters once in Init and stores a SPAKE2+ verifier derived from them. Each of its
 * getters returns INCORRECT_STATE until Init has succeeded. The attestation provider turns the DAC
 * private key into a P-256 keypair at Init and returns its stored certificate blobs through the
 * shared CopyOut helper. The instance-info provider copies Identity fields into caller buffers.
 * The info provider stores user labels as one count key plus one TLV entry key per index, and
 * reads them back through heap-allocated iterators.
 */
#include "chip/host/host_providers.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "chip/core/tlv_reader.h"
#include "chip/core/tlv_writer.h"
#include "chip/platform/memory.h"
#include "chip/secure_channel/pase_messages.h"
#include "chip/setup_payload/setup_payload.h"
#include "mbedtls/ecp.h"
#include "mbedtls/pk.h"

namespace chip::DeviceLayer {
namespace {

// Copies a stored blob into the caller's span, then shrinks the span to the copied length so the
// caller sees the exact size. For example, a 300-byte buffer that receives a 245-byte certificate
// comes back as a 245-byte span. An empty source counts as absent (NOT_FOUND), not as a
// zero-length success. A span that is too short is left untouched.
CHIP_ERROR CopyOut(const std::vector<uint8_t>& data, MutableByteSpan& out) {
    VerifyOrReturnError(!data.empty(), CHIP_ERROR_NOT_FOUND);
    VerifyOrReturnError(out.size() >= data.size(), CHIP_ERROR_BUFFER_TOO_SMALL);
    std::copy(data.begin(), data.end(), out.begin());
    out = out.first(data.size());
    return CHIP_NO_ERROR;
}

// Copies the characters and the terminating NUL. The strict less-than leaves room for the
// terminator, so an 8-character string needs a bufSize of at least 9. A null buf is also reported
// as BUFFER_TOO_SMALL.
CHIP_ERROR CopyString(const std::string& value, char* buf, size_t bufSize) {
    VerifyOrReturnError(buf != nullptr && value.size() < bufSize, CHIP_ERROR_BUFFER_TOO_SMALL);
    std::memcpy(buf, value.c_str(), value.size() + 1);
    return CHIP_NO_ERROR;
}

// Reads a P-256 private key in DER or PEM into the 97-byte serialized form.
CHIP_ERROR ParsePrivateKey(const std::vector<uint8_t>& input,
                           Crypto::P256SerializedKeypair& serialized) {
    // Input of exactly the serialized-keypair length is treated as already serialized: it is
    // copied byte for byte, with no parsing and no curve check.
    if (input.size() == Crypto::kP256_SerializedKeypair_Length) {
        std::memcpy(serialized.Bytes(), input.data(), input.size());
        return serialized.SetLength(input.size());
    }
    std::vector<uint8_t> buffer(input);
    // Input that starts with '-' is treated as PEM. mbedtls only accepts PEM when the length it is
    // given includes a trailing NUL, so one is appended unless already present. DER input passes
    // through unchanged.
    if (!buffer.empty() && buffer.back() != 0 && buffer.front() == '-') {
        buffer.push_back(0);  // PEM must be NUL-terminated for mbedtls
    }
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    // The result stays INVALID_ARGUMENT unless every step below succeeds. A parse failure, a
    // non-EC key, a curve other than P-256 and an encoding failure therefore all return the same
    // error.
    CHIP_ERROR err = CHIP_ERROR_INVALID_ARGUMENT;
    if (mbedtls_pk_parse_key(&pk, buffer.data(), buffer.size(), nullptr, 0) == 0 &&
        mbedtls_pk_get_type(&pk) == MBEDTLS_PK_ECKEY) {
        const mbedtls_ecp_keypair* ec = mbedtls_pk_ec(pk);
        size_t publicLength = 0;
        // Builds the serialized form in place. The uncompressed public point fills the first
        // kP256_PublicKey_Length bytes, and the private scalar is written big-endian, zero-padded,
        // into the kP256_PrivateKey_Length bytes after it. The length check rejects a point
        // encoding of any other size.
        if (ec->grp.id == MBEDTLS_ECP_DP_SECP256R1 &&
            mbedtls_ecp_point_write_binary(&ec->grp, &ec->Q, MBEDTLS_ECP_PF_UNCOMPRESSED,
                                           &publicLength, serialized.Bytes(),
                                           Crypto::kP256_PublicKey_Length) == 0 &&
            publicLength == Crypto::kP256_PublicKey_Length &&
            mbedtls_mpi_write_binary(&ec->d, serialized.Bytes() + Crypto::kP256_PublicKey_Length,
                                     Crypto::kP256_PrivateKey_Length) == 0) {
            err = serialized.SetLength(Crypto::kP256_SerializedKeypair_Length);
        }
    }
    // Freed on the success path and the failure path alike, because err is only returned after
    // this line.
    mbedtls_pk_free(&pk);
    return err;
}

}  // namespace

// ---- commissionable data ----

CHIP_ERROR HostCommissionableDataProvider::Init(uint32_t passcode, uint16_t discriminator,
                                                uint32_t iterations, ByteSpan salt) {
    // The discriminator must fit in 12 bits, so 0xFFF (4095) is the largest value accepted. The
    // passcode check follows the setup-payload rules.
    VerifyOrReturnError(SetupPayload::IsValidSetupPIN(passcode) && discriminator <= 0xFFF,
                        CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(salt.size() >= SecureChannel::kPbkdfMinSaltLength &&
                            salt.size() <= SecureChannel::kPbkdfMaxSaltLength,
                        CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(iterations >= SecureChannel::kPbkdfMinIterations &&
                            iterations <= SecureChannel::kPbkdfMaxIterations,
                        CHIP_ERROR_INVALID_ARGUMENT);
    // The verifier is generated before any member is assigned. A failed Generate therefore leaves
    // the provider exactly as it was: either still uninitialized or holding its previous values.
    Crypto::Spake2pVerifier verifier;
    ReturnErrorOnFailure(verifier.Generate(passcode, salt, iterations));
    verifier.Serialize(mVerifier);
    mPasscode = passcode;
    mDiscriminator = discriminator;
    mIterations = iterations;
    mSalt.assign(salt.begin(), salt.end());
    // Set last, after every field is stored. Until this point each getter fails with
    // INCORRECT_STATE.
    mInitialized = true;
    return CHIP_NO_ERROR;
}

CHIP_ERROR HostCommissionableDataProvider::GetSetupDiscriminator(uint16_t& setupDiscriminator) {
    VerifyOrReturnError(mInitialized, CHIP_ERROR_INCORRECT_STATE);
    setupDiscriminator = mDiscriminator;
    return CHIP_NO_ERROR;
}

CHIP_ERROR HostCommissionableDataProvider::GetSpake2pIterationCount(uint32_t& iterationCount) {
    VerifyOrReturnError(mInitialized, CHIP_ERROR_INCORRECT_STATE);
    iterationCount = mIterations;
    return CHIP_NO_ERROR;
}

CHIP_ERROR HostCommissionableDataProvider::GetSpake2pSalt(MutableByteSpan& saltBuf) {
    VerifyOrReturnError(mInitialized, CHIP_ERROR_INCORRECT_STATE);
    return CopyOut(mSalt, saltBuf);
}

CHIP_ERROR HostCommissionableDataProvider::GetSpake2pVerifier(MutableByteSpan& verifierBuf,
                                                              size_t& outVerifierLen) {
    VerifyOrReturnError(mInitialized, CHIP_ERROR_INCORRECT_STATE);
    // Goes through a temporary vector so that CopyOut's size check and span trimming apply.
    // outVerifierLen then repeats the trimmed span size, which is the full serialized verifier
    // length.
    ReturnErrorOnFailure(
        CopyOut(std::vector<uint8_t>(std::begin(mVerifier), std::end(mVerifier)), verifierBuf));
    outVerifierLen = verifierBuf.size();
    return CHIP_NO_ERROR;
}

CHIP_ERROR HostCommissionableDataProvider::GetSetupPasscode(uint32_t& setupPasscode) {
    VerifyOrReturnError(mInitialized, CHIP_ERROR_INCORRECT_STATE);
    setupPasscode = mPasscode;
    return CHIP_NO_ERROR;
}

// ---- attestation ----

CHIP_ERROR HostDeviceAttestationCredentialsProvider::Init(std::vector<uint8_t> dac,
                                                          std::vector<uint8_t> pai,
                                                          std::vector<uint8_t> cd,
                                                          const std::vector<uint8_t>& dacKey) {
    // The key is parsed and loaded before the certificates are moved in. If the key fails, no
    // member changes and mHasKey stays false. The certificate getters do not check mHasKey; while
    // their blobs are empty they report NOT_FOUND through CopyOut.
    Crypto::P256SerializedKeypair serialized;
    ReturnErrorOnFailure(ParsePrivateKey(dacKey, serialized));
    ReturnErrorOnFailure(mKey.Deserialize(serialized));
    mHasKey = true;
    mDac = std::move(dac);
    mPai = std::move(pai);
    mCd = std::move(cd);
    return CHIP_NO_ERROR;
}

CHIP_ERROR HostDeviceAttestationCredentialsProvider::GetCertificationDeclaration(
    MutableByteSpan& outBuffer) {
    return CopyOut(mCd, outBuffer);
}

CHIP_ERROR HostDeviceAttestationCredentialsProvider::GetFirmwareInformation(
    MutableByteSpan& outBuffer) {
    // Reports no firmware information: it returns a zero-length span together with success.
    outBuffer = outBuffer.first(0);
    return CHIP_NO_ERROR;
}

CHIP_ERROR HostDeviceAttestationCredentialsProvider::GetDeviceAttestationCert(
    MutableByteSpan& outBuffer) {
    return CopyOut(mDac, outBuffer);
}

CHIP_ERROR HostDeviceAttestationCredentialsProvider::GetProductAttestationIntermediateCert(
    MutableByteSpan& outBuffer) {
    return CopyOut(mPai, outBuffer);
}

CHIP_ERROR HostDeviceAttestationCredentialsProvider::SignWithDeviceAttestationKey(
    const ByteSpan& messageToSign, MutableByteSpan& outSignBuffer) {
    VerifyOrReturnError(mHasKey, CHIP_ERROR_INCORRECT_STATE);
    // The caller's buffer is checked for the fixed raw signature length before any signing work is
    // done.
    VerifyOrReturnError(outSignBuffer.size() >= Crypto::kP256_ECDSA_Signature_Length_Raw,
                        CHIP_ERROR_BUFFER_TOO_SMALL);
    Crypto::P256ECDSASignature signature;
    ReturnErrorOnFailure(
        mKey.ECDSA_sign_msg(messageToSign.data(), messageToSign.size(), signature));
    // A signature of any other length is reported as an internal error instead of being copied. On
    // success, the output span therefore always has exactly the raw length.
    VerifyOrReturnError(signature.Length() == Crypto::kP256_ECDSA_Signature_Length_Raw,
                        CHIP_ERROR_INTERNAL);
    std::memcpy(outSignBuffer.data(), signature.ConstBytes(), signature.Length());
    outSignBuffer = outSignBuffer.first(signature.Length());
    return CHIP_NO_ERROR;
}

// ---- descriptive identity ----

CHIP_ERROR HostDeviceInstanceInfoProvider::GetVendorName(char* buf, size_t bufSize) {
    return CopyString(mIdentity.vendorName, buf, bufSize);
}
CHIP_ERROR HostDeviceInstanceInfoProvider::GetVendorId(uint16_t& vendorId) {
    vendorId = mIdentity.vendorId;
    return CHIP_NO_ERROR;
}
CHIP_ERROR HostDeviceInstanceInfoProvider::GetProductName(char* buf, size_t bufSize) {
    return CopyString(mIdentity.productName, buf, bufSize);
}
CHIP_ERROR HostDeviceInstanceInfoProvider::GetProductId(uint16_t& productId) {
    productId = mIdentity.productId;
    return CHIP_NO_ERROR;
}
CHIP_ERROR HostDeviceInstanceInfoProvider::GetPartNumber(char* buf, size_t bufSize) {
    return CopyString(mIdentity.partNumber, buf, bufSize);
}
CHIP_ERROR HostDeviceInstanceInfoProvider::GetProductURL(char* buf, size_t bufSize) {
    return CopyString(mIdentity.productUrl, buf, bufSize);
}
CHIP_ERROR HostDeviceInstanceInfoProvider::GetProductLabel(char* buf, size_t bufSize) {
    return CopyString(mIdentity.productLabel, buf, bufSize);
}
CHIP_ERROR HostDeviceInstanceInfoProvider::GetSerialNumber(char* buf, size_t bufSize) {
    return CopyString(mIdentity.serialNumber, buf, bufSize);
}
CHIP_ERROR HostDeviceInstanceInfoProvider::GetManufacturingDate(uint16_t& year, uint8_t& month,
                                                                uint8_t& day) {
    year = mIdentity.year;
    month = mIdentity.month;
    day = mIdentity.day;
    return CHIP_NO_ERROR;
}
CHIP_ERROR HostDeviceInstanceInfoProvider::GetHardwareVersion(uint16_t& hardwareVersion) {
    hardwareVersion = mIdentity.hardwareVersion;
    return CHIP_NO_ERROR;
}
CHIP_ERROR HostDeviceInstanceInfoProvider::GetHardwareVersionString(char* buf, size_t bufSize) {
    return CopyString(mIdentity.hardwareVersionString, buf, bufSize);
}
CHIP_ERROR HostDeviceInstanceInfoProvider::GetRotatingDeviceIdUniqueId(
    MutableByteSpan& uniqueIdSpan) {
    // No unique ID is supplied: the span is cut to zero length and success is returned.
    uniqueIdSpan = uniqueIdSpan.first(0);
    return CHIP_NO_ERROR;
}

// ---- labels and locales ----

namespace {

// Size of the stack buffer that both encodes and reads back one stored label entry. SetUserLabelAt
// fails if the encoded entry does not fit, and ReadUserLabel offers storage only this many bytes.
constexpr size_t kUserLabelTlvSize = 42;
constexpr const char* kSupportedLocales[] = {"en-US", "zh-CN", "ru-RU"};

// Key that holds the label count of one endpoint, with the endpoint number written in hex; for
// example, endpoint 10 gives g/userlbl/a.
void LengthKey(char (&key)[PersistentStorageDelegate::kKeyLengthMax + 1], EndpointId endpoint) {
    std::snprintf(key, sizeof(key), "g/userlbl/%x", endpoint);
}
// Key for one entry, with both the endpoint and the index written in hex; for example, endpoint 1
// and index 11 give g/userlbl/1/b.
void LabelKey(char (&key)[PersistentStorageDelegate::kKeyLengthMax + 1], EndpointId endpoint,
              size_t index) {
    std::snprintf(key, sizeof(key), "g/userlbl/%x/%lx", endpoint,
                  static_cast<unsigned long>(index));
}

// The fixed-label list is empty: Count is zero and the first Next already reports the end.
class FixedLabelIteratorImpl final : public DeviceInfoProvider::FixedLabelIterator {
public:
    size_t Count() override { return 0; }
    bool Next(DeviceInfoProvider::FixedLabelType&) override { return false; }
    void Release() override { Platform::Delete(this); }
};

// Walks kSupportedLocales in order. Each Next copies the next locale into this iterator's own
// buffer, so the span it returns stays valid until the following Next or Release.
class SupportedLocalesIteratorImpl final : public DeviceInfoProvider::SupportedLocalesIterator {
public:
    size_t Count() override { return std::size(kSupportedLocales); }
    bool Next(CharSpan& output) override {
        VerifyOrReturnValue(mIndex < std::size(kSupportedLocales), false);
        std::snprintf(mActiveLocaleBuf, sizeof(mActiveLocaleBuf), "%s",
                      kSupportedLocales[mIndex++]);
        output = CharSpan(mActiveLocaleBuf, std::strlen(mActiveLocaleBuf));
        return true;
    }
    void Release() override { Platform::Delete(this); }

private:
    size_t mIndex = 0;
    char mActiveLocaleBuf[DeviceInfoProvider::kMaxActiveLocaleLength + 1] = {};
};

// Yields the Gregorian calendar once. The first Next moves mIndex from 0 to 1, and every later
// call returns false.
class SupportedCalendarTypesIteratorImpl final
    : public DeviceInfoProvider::SupportedCalendarTypesIterator {
public:
    size_t Count() override { return 1; }
    bool Next(DeviceInfoProvider::CalendarType& output) override {
        VerifyOrReturnValue(mIndex == 0, false);
        ++mIndex;
        output = DeviceInfoProvider::CalendarType::kGregorian;
        return true;
    }
    void Release() override { Platform::Delete(this); }

private:
    size_t mIndex = 0;
};

}  // namespace

// Reads labels lazily, with one storage read per Next, into fixed buffers the iterator owns. It
// keeps a reference to the provider, so it must be released before the provider is destroyed.
class UserLabelIteratorImpl final : public DeviceInfoProvider::UserLabelIterator {
public:
    UserLabelIteratorImpl(HostDeviceInfoProvider& provider, EndpointId endpoint)
        : mProvider(provider), mEndpoint(endpoint) {
        // A missing or invalid count key is treated as an empty list, because Count has no way to
        // report an error.
        if (mProvider.GetUserLabelLength(mEndpoint, mTotal) != CHIP_NO_ERROR) {
            mTotal = 0;
        }
    }
    size_t Count() override { return mTotal; }
    bool Next(DeviceInfoProvider::UserLabelType& output) override {
        VerifyOrReturnValue(mIndex < mTotal, false);
        if (mProvider.ReadUserLabel(mEndpoint, mIndex, mUserLabelNameBuf, mUserLabelValueBuf) !=
            CHIP_NO_ERROR) {
            mIndex = mTotal;  // a damaged entry ends the list
            return false;
        }
        ++mIndex;
        // These spans point into this iterator's buffers, so the next call overwrites them.
        output.label = CharSpan(mUserLabelNameBuf, std::strlen(mUserLabelNameBuf));
        output.value = CharSpan(mUserLabelValueBuf, std::strlen(mUserLabelValueBuf));
        return true;
    }
    void Release() override { Platform::Delete(this); }

private:
    HostDeviceInfoProvider& mProvider;
    EndpointId mEndpoint;
    size_t mIndex = 0;
    size_t mTotal = 0;
    char mUserLabelNameBuf[DeviceInfoProvider::kMaxLabelNameLength + 1] = {};
    char mUserLabelValueBuf[DeviceInfoProvider::kMaxLabelValueLength + 1] = {};
};

// Each Iterate call allocates a new iterator with Platform::New and hands it to the caller; its
// Release deletes it.
DeviceInfoProvider::FixedLabelIterator* HostDeviceInfoProvider::IterateFixedLabel(EndpointId) {
    return Platform::New<FixedLabelIteratorImpl>();
}
DeviceInfoProvider::UserLabelIterator* HostDeviceInfoProvider::IterateUserLabel(
    EndpointId endpoint) {
    return Platform::New<UserLabelIteratorImpl>(*this, endpoint);
}
DeviceInfoProvider::SupportedLocalesIterator* HostDeviceInfoProvider::IterateSupportedLocales() {
    return Platform::New<SupportedLocalesIteratorImpl>();
}
DeviceInfoProvider::SupportedCalendarTypesIterator*
HostDeviceInfoProvider::IterateSupportedCalendarTypes() {
    return Platform::New<SupportedCalendarTypesIteratorImpl>();
}

CHIP_ERROR HostDeviceInfoProvider::SetUserLabelLength(EndpointId endpoint, size_t val) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    char key[PersistentStorageDelegate::kKeyLengthMax + 1];
    LengthKey(key, endpoint);
    // The count is stored as a four-byte uint32_t, which lets GetUserLabelLength check the stored
    // size exactly.
    const uint32_t length = static_cast<uint32_t>(val);
    return mStorage->SyncSetKeyValue(key, &length, sizeof(length));
}

CHIP_ERROR HostDeviceInfoProvider::GetUserLabelLength(EndpointId endpoint, size_t& val) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    char key[PersistentStorageDelegate::kKeyLengthMax + 1];
    LengthKey(key, endpoint);
    uint32_t length = 0;
    // size works both ways: it offers four bytes and comes back as the number of bytes stored. A
    // stored value of any other length fails the check below even when the read itself succeeded.
    uint16_t size = sizeof(length);
    ReturnErrorOnFailure(mStorage->SyncGetKeyValue(key, &length, size));
    // A count above kMaxUserLabelListLength is treated as corrupt state. This also keeps the
    // iterator from walking an unbounded range of indexes.
    VerifyOrReturnError(size == sizeof(length) && length <= kMaxUserLabelListLength,
                        CHIP_ERROR_INCORRECT_STATE);
    val = length;
    return CHIP_NO_ERROR;
}

CHIP_ERROR HostDeviceInfoProvider::SetUserLabelAt(EndpointId endpoint, size_t index,
                                                  const UserLabelType& userLabel) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // Encodes an anonymous structure with the label under context tag 0 and the value under tag 1,
    // which is the exact layout ReadUserLabel requires.
    uint8_t buffer[kUserLabelTlvSize];
    TLV::TLVWriter writer;
    writer.Init(buffer, sizeof(buffer));
    TLV::TLVType outer;
    ReturnErrorOnFailure(
        writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), userLabel.label));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), userLabel.value));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    char key[PersistentStorageDelegate::kKeyLengthMax + 1];
    LabelKey(key, endpoint, index);
    // Only the bytes the writer actually produced are stored, not the whole buffer.
    return mStorage->SyncSetKeyValue(key, buffer, static_cast<uint16_t>(writer.GetLengthWritten()));
}

// Removes only the entry key. The count key is untouched and is changed separately through
// SetUserLabelLength.
CHIP_ERROR HostDeviceInfoProvider::DeleteUserLabelAt(EndpointId endpoint, size_t index) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    char key[PersistentStorageDelegate::kKeyLengthMax + 1];
    LabelKey(key, endpoint, index);
    return mStorage->SyncDeleteKeyValue(key);
}

// Stored entries are read back strictly: an anonymous structure with tag 0 then tag 1 and
// nothing else; label and value are cut to 16 characters.
CHIP_ERROR HostDeviceInfoProvider::ReadUserLabel(EndpointId endpoint, size_t index, char* label,
                                                 char* value) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    char key[PersistentStorageDelegate::kKeyLengthMax + 1];
    LabelKey(key, endpoint, index);
    uint8_t buffer[kUserLabelTlvSize];
    // Goes in as the buffer capacity and comes back as the stored length, which then bounds the
    // TLV reader.
    uint16_t size = sizeof(buffer);
    ReturnErrorOnFailure(mStorage->SyncGetKeyValue(key, buffer, size));
    TLV::TLVReader reader;
    reader.Init(buffer, size);
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CharSpan text;
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_UTF8String, TLV::ContextTag(0)));
    ReturnErrorOnFailure(reader.Get(text));
    // The TLV string is not NUL-terminated, so the %.*s precision is what limits the read. A
    // 20-character label keeps only its first kMaxLabelNameLength characters, followed by a NUL.
    std::snprintf(label, kMaxLabelNameLength + 1, "%.*s",
                  static_cast<int>(std::min(text.size(), kMaxLabelNameLength)), text.data());
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_UTF8String, TLV::ContextTag(1)));
    ReturnErrorOnFailure(reader.Get(text));
    std::snprintf(value, kMaxLabelValueLength + 1, "%.*s",
                  static_cast<int>(std::min(text.size(), kMaxLabelValueLength)), text.data());
    // Any further element inside the structure makes the entry invalid. ExitContainer then checks
    // that the structure closes properly.
    VerifyOrReturnError(reader.Next() == CHIP_ERROR_END_OF_TLV, CHIP_ERROR_INVALID_TLV_ELEMENT);
    return reader.ExitContainer(outer);
}

}  // namespace chip::DeviceLayer
