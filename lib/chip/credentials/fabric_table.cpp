/*
 * Keeps up to kMaxValidFabrics fabric records in fixed slots and mirrors each committed one in
 * persistent key-value storage under short "f/<hex index>/<suffix>" keys plus one TLV list of
 * committed indices. Init rebuilds the slots from that list, checking each stored chain again and
 * deriving the compressed fabric id and operational IPK rather than reading them. Commissioning
 * calls build one pending fabric or NOC update in the mPending* members: key and CSR, then root,
 * then AddNOC or UpdateNOC. CommitPendingFabricData writes it out, RevertPendingFabricData drops
 * it, and registered delegates hear of commits, updates and removals.
 */
#include "chip/credentials/fabric_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "chip/core/tlv_reader.h"
#include "chip/core/tlv_writer.h"

namespace chip {

namespace {

// Storage layout: "g/fidx" lists the committed fabric indices (TLV: array of indices); per fabric
// "f/<index hex>/r", "/i", "/n" hold the certificates, "/k" the key pair,
// "/m" vendor id, label and IPK epoch key.
constexpr char kIndexListKey[] = "g/fidx";
// Holds the longest key built here: index 254 with suffix "n" gives "f/fe/n", six characters plus
// the terminator.
constexpr size_t kKeyBufferLength = 16;

// Context tags of the per-fabric "m" structure; LoadFabric expects them in this exact order.
enum MetadataTag : uint8_t { kTagVendorId = 0, kTagLabel = 1, kTagIpkEpochKey = 2 };
enum IndexListTag : uint8_t { kTagIndices = 1 };

// Builds a fabric's storage key in place, e.g. index 10 with suffix "k" gives "f/a/k".
struct FabricKey {
    char text[kKeyBufferLength];
    FabricKey(FabricIndex index, const char* suffix) {
        std::snprintf(text, sizeof(text), "f/%x/%s", static_cast<unsigned>(index), suffix);
    }
};

// The array order matches CertKind (kRoot, kICA, kNOC), so a CertKind cast to int picks its
// storage suffix.
const char* CertSuffix(int kind) {
    static constexpr const char* kSuffixes[] = {"r", "i", "n"};
    return kSuffixes[kind];
}

// Derives the operational IPK by HKDF-SHA256 over the epoch key, salted with the compressed fabric
// id and using the fixed info string below.
CHIP_ERROR DeriveOperationalIpk(ByteSpan epochKey, CompressedFabricId compressedId,
                                uint8_t (&out)[kIPKLength]) {
    uint8_t salt[8];
    // Writes the 64-bit id big-endian: i = 0 shifts by 56 and takes the top byte, i = 7 shifts by
    // 0 and takes the lowest.
    for (size_t i = 0; i < sizeof(salt); ++i) {
        salt[i] = static_cast<uint8_t>(compressedId >> (56 - 8 * i));
    }
    static constexpr uint8_t kInfo[] = {'G', 'r', 'o', 'u', 'p', 'K', 'e',
                                        'y', ' ', 'v', '1', '.', '0'};
    return Crypto::HKDF_SHA256(epochKey, salt, kInfo, out);
}

// Copies a key pair by serializing and deserializing it; a failure in either step is returned and
// `to` may be left unchanged.
CHIP_ERROR CopyKeypair(const Crypto::P256Keypair& from, Crypto::P256Keypair& to) {
    Crypto::P256SerializedKeypair serialized;
    ReturnErrorOnFailure(from.Serialize(serialized));
    return to.Deserialize(serialized);
}

}  // namespace

// Loads only the committed fabrics in the stored index list; a device with no list yet starts with
// an empty table and succeeds.
CHIP_ERROR FabricTable::Init(const InitParams& params) {
    VerifyOrReturnError(params.storage != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    // Clears any earlier pending state and slots, so Init can be called again on a running table.
    Shutdown();
    mStorage = params.storage;

    // For kMaxValidFabrics = 5 this is 23 bytes, the same size StoreIndexList writes with.
    uint8_t buffer[8 + 3 * kMaxValidFabrics];
    uint16_t size = sizeof(buffer);
    const CHIP_ERROR err = mStorage->SyncGetKeyValue(kIndexListKey, buffer, size);
    if (err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) {
        return CHIP_NO_ERROR;
    }
    ReturnErrorOnFailure(err);

    TLV::TLVReader reader;
    reader.Init(buffer, size);
    TLV::TLVType outer;
    TLV::TLVType array;
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Array, TLV::ContextTag(kTagIndices)));
    ReturnErrorOnFailure(reader.EnterContainer(array));
    size_t slot = 0;
    CHIP_ERROR next;
    // Fills slots from 0 in list order and never reads more indices than there are slots.
    while ((next = reader.Next()) == CHIP_NO_ERROR && slot < kMaxValidFabrics) {
        FabricIndex index = kUndefinedFabricIndex;
        ReturnErrorOnFailure(reader.Get(index));
        // A fabric whose records are damaged or missing is left out; the others still load.
        if (index >= kMinValidFabricIndex && index <= kMaxValidFabricIndex &&
            FindSlot(index) == nullptr && LoadFabric(index, mFabrics[slot]) == CHIP_NO_ERROR) {
            mCommitted[slot++] = true;
        } else {
            // A failed load leaves the slot uninitialized and slot is not advanced, so the next
            // index reuses it.
            ClearSlot(mFabrics[slot]);
        }
    }
    return CHIP_NO_ERROR;
}

void FabricTable::Shutdown() {
    RevertPendingFabricData();
    for (size_t i = 0; i < kMaxValidFabrics; ++i) {
        ClearSlot(mFabrics[i]);
        mCommitted[i] = false;
    }
    mStorage = nullptr;
}

// Delegates form an intrusive list through their own next field; adding one already present does
// nothing, and new ones go first, so they are notified first.
CHIP_ERROR FabricTable::AddFabricDelegate(Delegate* delegate) {
    VerifyOrReturnError(delegate != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    for (Delegate* d = mDelegates; d != nullptr; d = d->next) {
        if (d == delegate) {
            return CHIP_NO_ERROR;
        }
    }
    delegate->next = mDelegates;
    mDelegates = delegate;
    return CHIP_NO_ERROR;
}

void FabricTable::RemoveFabricDelegate(Delegate* delegate) {
    // Walking a pointer to each link lets the head and inner nodes be unlinked the same way; a
    // delegate not in the list is ignored.
    for (Delegate** link = &mDelegates; *link != nullptr; link = &(*link)->next) {
        if (*link == delegate) {
            *link = delegate->next;
            delegate->next = nullptr;
            return;
        }
    }
}

template <typename Notify>
void FabricTable::NotifyDelegates(Notify notify) {
    // A delegate may remove itself while being told.
    for (Delegate* d = mDelegates; d != nullptr;) {
        // The successor is read before the callback, so a delegate that unlinks itself does not
        // cut the walk short.
        Delegate* next = d->next;
        notify(*d);
        d = next;
    }
}

uint8_t FabricTable::FabricCount() const {
    // Counts slots marked committed; the pending new fabric is initialized but not committed, so
    // it is left out.
    return static_cast<uint8_t>(std::count(mCommitted, mCommitted + kMaxValidFabrics, true));
}

// Matches any initialized slot, committed or pending; cleared slots hold kUndefinedFabricIndex and
// never match.
FabricInfo* FabricTable::FindSlot(FabricIndex index) {
    for (FabricInfo& fabric : mFabrics) {
        if (fabric.IsInitialized() && fabric.mFabricIndex == index) {
            return &fabric;
        }
    }
    return nullptr;
}

const FabricInfo* FabricTable::FindSlot(FabricIndex index) const {
    // Shares the lookup with the non-const overload; the call does not modify the table.
    return const_cast<FabricTable*>(this)->FindSlot(index);
}

bool FabricTable::IsCommitted(FabricIndex index) const {
    const FabricInfo* fabric = FindSlot(index);
    // Pointer difference from mFabrics gives the slot number, which indexes the parallel
    // mCommitted array.
    return fabric != nullptr && mCommitted[fabric - mFabrics];
}

const FabricInfo* FabricTable::FindFabricWithIndex(FabricIndex index) const {
    // The pending new fabric is also returned here, so CASE can reach it before commit.
    return index == kUndefinedFabricIndex ? nullptr : FindSlot(index);
}

const FabricInfo* FabricTable::FindFabric(const Crypto::P256PublicKey& rootPublicKey,
                                          FabricId fabricId) const {
    for (const FabricInfo& fabric : mFabrics) {
        // Because pending fabrics match too, AddNOC uses this to refuse a second fabric with the
        // same root key and fabric id.
        if (fabric.IsInitialized() && fabric.mFabricId == fabricId &&
            fabric.mRootPublicKey == rootPublicKey) {
            return &fabric;
        }
    }
    return nullptr;
}

const FabricInfo* FabricTable::FindFabricWithCompressedId(CompressedFabricId id) const {
    for (const FabricInfo& fabric : mFabrics) {
        if (fabric.IsInitialized() && fabric.mCompressedFabricId == id) {
            return &fabric;
        }
    }
    return nullptr;
}

// The lowest unused index: indices stay within 1..kMaxValidFabrics, which is what the per-fabric
// tables of other components (access control, groups) size themselves by.
FabricIndex FabricTable::NextFreeIndex() const {
    // Scans upward and returns the first index held by no initialized slot, pending included; e.g.
    // with fabrics 1 and 3 it returns 2.
    for (FabricIndex candidate = kMinValidFabricIndex; candidate <= kMaxValidFabricIndex;
         ++candidate) {
        if (FindSlot(candidate) == nullptr) {
            return candidate;
        }
    }
    return kUndefinedFabricIndex;
}

// Returns a slot to the uninitialized state; the epoch key, operational IPK and key pair are
// wiped, while the label is emptied only by resetting its length.
void FabricTable::ClearSlot(FabricInfo& fabric) {
    fabric.mFabricIndex = kUndefinedFabricIndex;
    fabric.mNodeId = kUndefinedNodeId;
    fabric.mFabricId = 0;
    fabric.mCompressedFabricId = 0;
    fabric.mVendorId = 0;
    fabric.mLabelLength = 0;
    fabric.mRootPublicKey = Crypto::P256PublicKey();
    Crypto::ClearSecretData(fabric.mIpkEpochKey);
    Crypto::ClearSecretData(fabric.mOperationalIpk);
    fabric.mOperationalKey.Clear();
}

// Requires mIpkEpochKey to be set first, since the operational IPK is derived from it and the
// compressed id computed just above.
CHIP_ERROR FabricTable::FillFromChain(FabricInfo& fabric,
                                      const Credentials::ValidatedChain& chain) {
    fabric.mNodeId = chain.nodeId;
    fabric.mFabricId = chain.fabricId;
    fabric.mRootPublicKey = chain.rootPublicKey;
    ReturnErrorOnFailure(Credentials::GenerateCompressedFabricId(
        chain.rootPublicKey, chain.fabricId, fabric.mCompressedFabricId));
    return DeriveOperationalIpk(ByteSpan(fabric.mIpkEpochKey), fabric.mCompressedFabricId,
                                fabric.mOperationalIpk);
}

// --- commissioning steps ---

CHIP_ERROR FabricTable::AllocatePendingOperationalKey(FabricIndex fabricIndex,
                                                      MutableByteSpan& outCsr) {
    // Every commissioning step needs storage, so each fails with CHIP_ERROR_INCORRECT_STATE before
    // Init.
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // Only one fabric is added or updated per fail-safe.
    VerifyOrReturnError(!HasPendingFabricUpdate(), CHIP_ERROR_INCORRECT_STATE);
    // A key is bound either to a new fabric (undefined index) or to a committed one; later steps
    // check mPendingKeyFabric against this value.
    VerifyOrReturnError(fabricIndex == kUndefinedFabricIndex || IsCommitted(fabricIndex),
                        CHIP_ERROR_INVALID_FABRIC_INDEX);
    ReturnErrorOnFailure(mPendingKey.Initialize());
    // csrLength goes in as the buffer capacity and comes back as the length of the written
    // request.
    size_t csrLength = outCsr.size();
    const CHIP_ERROR err = mPendingKey.NewCertificateSigningRequest(outCsr.data(), csrLength);
    // A failed CSR leaves no half-made pending key behind.
    if (err != CHIP_NO_ERROR) {
        mPendingKey.Clear();
        mPendingKeyValid = false;
        return err;
    }
    outCsr = outCsr.first(csrLength);
    mPendingKeyValid = true;
    mPendingKeyFabric = fabricIndex;
    return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::AddNewPendingTrustedRootCert(ByteSpan rcac) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // Only one root per fail-safe, and none once AddNOC or UpdateNOC has run.
    VerifyOrReturnError(!HasPendingTrustedRoot() && !HasPendingFabricUpdate(),
                        CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(rcac.size() <= sizeof(mPendingRoot), CHIP_ERROR_INVALID_ARGUMENT);
    ReturnErrorOnFailure(Credentials::ValidateChipRCAC(rcac));
    // A non-zero mPendingRootLength is what HasPendingTrustedRoot reports as a pending root.
    std::memcpy(mPendingRoot, rcac.data(), rcac.size());
    mPendingRootLength = rcac.size();
    return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::AddNewPendingFabricWithOperationalKeystore(ByteSpan noc, ByteSpan icac,
                                                                   VendorId vendorId,
                                                                   ByteSpan ipkEpochKey,
                                                                   FabricIndex* outNewFabricIndex) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // Needs a key allocated for a new fabric and a pending root, in that state only; a key
    // allocated for UpdateNOC is refused here.
    VerifyOrReturnError(mPendingKeyValid && mPendingKeyFabric == kUndefinedFabricIndex &&
                            HasPendingTrustedRoot() && !HasPendingFabricUpdate(),
                        CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(noc.size() <= sizeof(mPendingNoc) && icac.size() <= sizeof(mPendingIcac) &&
                            ipkEpochKey.size() == kIPKLength,
                        CHIP_ERROR_INVALID_ARGUMENT);
    Credentials::ValidatedChain chain;
    ReturnErrorOnFailure(
        Credentials::ValidateChipOperationalChain(noc, icac, GetPendingRootCert(), 0, chain));
    // The NOC must certify the key whose CSR this device produced.
    VerifyOrReturnError(chain.nocPublicKey == mPendingKey.Pubkey(), CHIP_ERROR_INVALID_PUBLIC_KEY);
    VerifyOrReturnError(FindFabric(chain.rootPublicKey, chain.fabricId) == nullptr,
                        CHIP_ERROR_FABRIC_EXISTS);
    // Finds the first slot that is neither committed nor initialized; a slot that is initialized
    // but uncommitted holds a pending fabric and is skipped.
    auto* slot = std::find(mCommitted, mCommitted + kMaxValidFabrics, false);
    while (slot != mCommitted + kMaxValidFabrics && mFabrics[slot - mCommitted].IsInitialized()) {
        slot = std::find(slot + 1, mCommitted + kMaxValidFabrics, false);
    }
    VerifyOrReturnError(slot != mCommitted + kMaxValidFabrics, CHIP_ERROR_NO_MEMORY);
    // Both a free slot and a free index are needed; with five slots in use either check fails with
    // CHIP_ERROR_NO_MEMORY.
    const FabricIndex index = NextFreeIndex();
    VerifyOrReturnError(index != kUndefinedFabricIndex, CHIP_ERROR_NO_MEMORY);

    FabricInfo& fabric = mFabrics[slot - mCommitted];
    // Copied before FillFromChain, which derives the operational IPK from this key.
    std::memcpy(fabric.mIpkEpochKey, ipkEpochKey.data(), kIPKLength);
    CHIP_ERROR err = FillFromChain(fabric, chain);
    if (err == CHIP_NO_ERROR) {
        err = CopyKeypair(mPendingKey, fabric.mOperationalKey);
    }
    if (err != CHIP_NO_ERROR) {
        // On failure the index was never set, and ClearSlot returns the slot to unused.
        ClearSlot(fabric);
        return err;
    }
    fabric.mVendorId = vendorId;
    fabric.mFabricIndex = index;
    // Certificates stay only in the pending buffers until commit; FetchCert serves them from there
    // meanwhile.
    std::memcpy(mPendingNoc, noc.data(), noc.size());
    mPendingNocLength = noc.size();
    // An empty ICAC copies nothing; a zero length means the chain has no intermediate.
    if (!icac.empty()) {
        std::memcpy(mPendingIcac, icac.data(), icac.size());
    }
    mPendingIcacLength = icac.size();
    mPendingFabricIndex = index;
    mPendingIsUpdate = false;
    if (outNewFabricIndex != nullptr) {
        *outNewFabricIndex = index;
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::UpdatePendingFabricWithOperationalKeystore(FabricIndex index, ByteSpan noc,
                                                                   ByteSpan icac) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // Needs a key allocated for this same fabric and no pending root, since an update keeps the
    // fabric's stored root.
    VerifyOrReturnError(mPendingKeyValid && mPendingKeyFabric == index &&
                            !HasPendingTrustedRoot() && !HasPendingFabricUpdate(),
                        CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(IsCommitted(index), CHIP_ERROR_INVALID_FABRIC_INDEX);
    VerifyOrReturnError(noc.size() <= sizeof(mPendingNoc) && icac.size() <= sizeof(mPendingIcac),
                        CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t root[Credentials::kMaxCHIPCertLength];
    MutableByteSpan rootSpan(root);
    // mPendingFabricIndex is still undefined here, so FetchCert reads the root from storage.
    ReturnErrorOnFailure(FetchRootCert(index, rootSpan));
    Credentials::ValidatedChain chain;
    ReturnErrorOnFailure(Credentials::ValidateChipOperationalChain(noc, icac, rootSpan, 0, chain));
    VerifyOrReturnError(chain.nocPublicKey == mPendingKey.Pubkey(), CHIP_ERROR_INVALID_PUBLIC_KEY);
    // The new NOC must stay in the same fabric; FindSlot cannot be null after the IsCommitted
    // check.
    VerifyOrReturnError(chain.fabricId == FindSlot(index)->mFabricId, CHIP_ERROR_WRONG_CERT_DN);
    // Unlike AddNOC, the slot is left untouched; node id, fabric id and key change only at commit.
    std::memcpy(mPendingNoc, noc.data(), noc.size());
    mPendingNocLength = noc.size();
    if (!icac.empty()) {
        std::memcpy(mPendingIcac, icac.data(), icac.size());
    }
    mPendingIcacLength = icac.size();
    mPendingFabricIndex = index;
    mPendingIsUpdate = true;
    return CHIP_NO_ERROR;
}

// A new fabric is stored and added to the index list; an update rewrites the fabric's records in
// place.
CHIP_ERROR FabricTable::CommitPendingFabricData() {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    if (!HasPendingFabricUpdate()) {
        // A root or key without AddNOC is not a fabric.
        VerifyOrReturnError(!HasPendingTrustedRoot(), CHIP_ERROR_INCORRECT_STATE);
        RevertPendingFabricData();
        return CHIP_NO_ERROR;
    }
    FabricInfo* fabric = FindSlot(mPendingFabricIndex);
    VerifyOrReturnError(fabric != nullptr, CHIP_ERROR_INTERNAL);
    const ByteSpan noc(mPendingNoc, mPendingNocLength);
    const ByteSpan icac(mPendingIcac, mPendingIcacLength);
    // Index and kind are copied out because RevertPendingFabricData below resets the members they
    // come from.
    const FabricIndex index = mPendingFabricIndex;
    const bool isUpdate = mPendingIsUpdate;
    if (isUpdate) {
        Credentials::ChipCertificateData nocData;
        // The node id and fabric id are read from the new NOC into the live slot before anything
        // is written.
        ReturnErrorOnFailure(Credentials::DecodeChipCert(noc, nocData));
        ReturnErrorOnFailure(Credentials::ExtractNodeIdFabricIdFromOpCert(nocData, fabric->mNodeId,
                                                                          fabric->mFabricId));
        ReturnErrorOnFailure(CopyKeypair(mPendingKey, fabric->mOperationalKey));
        uint8_t root[Credentials::kMaxCHIPCertLength];
        MutableByteSpan rootSpan(root);
        // With mPendingIsUpdate set, FetchCert skips the pending buffers for the root and reads
        // the stored one.
        ReturnErrorOnFailure(FetchRootCert(index, rootSpan));
        ReturnErrorOnFailure(StoreFabric(*fabric, rootSpan, icac, noc));
    } else {
        CHIP_ERROR err = StoreFabric(*fabric, GetPendingRootCert(), icac, noc);
        if (err == CHIP_NO_ERROR) {
            // Marked committed before StoreIndexList, which writes only slots marked committed.
            mCommitted[fabric - mFabrics] = true;
            err = StoreIndexList();
        }
        if (err != CHIP_NO_ERROR) {
            // Any storage failure undoes the commit mark, the stored records and the pending
            // fabric, so the fabric is gone altogether.
            mCommitted[fabric - mFabrics] = false;
            DeleteStoredFabric(index);
            RevertPendingFabricData();
            return err;
        }
    }
    // Nothing pending is left: the fabric is now committed state.
    mPendingFabricIndex = kUndefinedFabricIndex;
    // mPendingFabricIndex was reset just above, so this revert does not clear the slot that has
    // just been committed.
    RevertPendingFabricData();
    // Delegates are told only after the pending state is gone, so they see the fabric as
    // committed.
    NotifyDelegates([&](Delegate& d) {
        if (isUpdate) {
            d.OnFabricUpdated(*this, index);
        } else {
            d.OnFabricCommitted(*this, index);
        }
    });
    return CHIP_NO_ERROR;
}

void FabricTable::RevertPendingFabricData() {
    // Only a new pending fabric owns its slot; for an update the slot holds committed data and
    // stays as it is.
    if (HasPendingFabricUpdate() && !mPendingIsUpdate) {
        if (FabricInfo* fabric = FindSlot(mPendingFabricIndex)) {
            ClearSlot(*fabric);
        }
    }
    mPendingFabricIndex = kUndefinedFabricIndex;
    mPendingIsUpdate = false;
    mPendingKey.Clear();
    mPendingKeyValid = false;
    mPendingKeyFabric = kUndefinedFabricIndex;
    mPendingRootLength = 0;
    mPendingNocLength = 0;
    mPendingIcacLength = 0;
}

CHIP_ERROR FabricTable::Delete(FabricIndex index) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    FabricInfo* fabric = FindSlot(index);
    // An uncommitted match can only be the pending new fabric; deleting it is done by dropping all
    // pending state.
    VerifyOrReturnError(fabric != nullptr && index != kUndefinedFabricIndex, CHIP_ERROR_NOT_FOUND);
    if (!mCommitted[fabric - mFabrics]) {
        RevertPendingFabricData();
        return CHIP_NO_ERROR;
    }
    // Sent before anything is cleared, so delegates can still read the fabric and its
    // certificates.
    NotifyDelegates([&](Delegate& d) { d.FabricWillBeRemoved(*this, index); });
    // A pending update or key for this fabric would otherwise refer to a fabric that no longer
    // exists.
    if (mPendingFabricIndex == index || mPendingKeyFabric == index) {
        RevertPendingFabricData();
    }
    mCommitted[fabric - mFabrics] = false;
    ClearSlot(*fabric);
    // Errors from deleting individual records are ignored; only the index list write is reported,
    // after delegates hear of the removal.
    DeleteStoredFabric(index);
    const CHIP_ERROR err = StoreIndexList();
    NotifyDelegates([&](Delegate& d) { d.OnFabricRemoved(*this, index); });
    return err;
}

void FabricTable::DeleteAllFabrics() {
    for (size_t i = 0; i < kMaxValidFabrics; ++i) {
        // Goes through Delete for each committed fabric, so delegates are told for every one and
        // storage errors are ignored.
        if (mCommitted[i]) {
            (void)Delete(mFabrics[i].mFabricIndex);
        }
    }
    RevertPendingFabricData();
}

CHIP_ERROR FabricTable::SetFabricLabel(FabricIndex index, CharSpan label) {
    VerifyOrReturnError(label.size() <= kFabricLabelMaxLengthInBytes, CHIP_ERROR_INVALID_ARGUMENT);
    FabricInfo* fabric = FindSlot(index);
    VerifyOrReturnError(fabric != nullptr, CHIP_ERROR_INVALID_FABRIC_INDEX);
    // The label is not NUL-terminated; mLabelLength gives its size.
    std::memcpy(fabric->mLabel, label.data(), label.size());
    fabric->mLabelLength = static_cast<uint8_t>(label.size());
    if (!mCommitted[fabric - mFabrics]) {
        return CHIP_NO_ERROR;  // stored with the fabric at commit
    }
    // Only committed fabrics write metadata here; a pending fabric's label is written by
    // StoreFabric at commit.
    ReturnErrorOnFailure(StoreMetadata(*fabric));
    NotifyDelegates([&](Delegate& d) { d.OnFabricUpdated(*this, index); });
    return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::SignWithOpKeypair(FabricIndex index, ByteSpan message,
                                          Crypto::P256ECDSASignature& outSignature) const {
    const FabricInfo* fabric = FindSlot(index);
    VerifyOrReturnError(fabric != nullptr, CHIP_ERROR_INVALID_FABRIC_INDEX);
    // Works for a pending new fabric too, since AddNOC copied the pending key into its slot.
    return fabric->mOperationalKey.ECDSA_sign_msg(message.data(), message.size(), outSignature);
}

// Serves a fabric's certificate from the pending buffers when that fabric has pending
// certificates, otherwise from storage.
CHIP_ERROR FabricTable::FetchCert(FabricIndex index, CertKind kind, MutableByteSpan& out) const {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(FindSlot(index) != nullptr, CHIP_ERROR_INVALID_FABRIC_INDEX);
    ByteSpan pending;
    if (index == mPendingFabricIndex) {
        if (kind == CertKind::kNOC) {
            pending = ByteSpan(mPendingNoc, mPendingNocLength);
        } else if (kind == CertKind::kICA) {
            pending = ByteSpan(mPendingIcac, mPendingIcacLength);
        } else if (!mPendingIsUpdate) {
            pending = GetPendingRootCert();
        }
        // An empty pending ICAC is still a valid answer (no intermediate), so it returns an empty
        // span instead of falling back to storage.
        if (!pending.empty() || kind == CertKind::kICA) {
            VerifyOrReturnError(pending.size() <= out.size(), CHIP_ERROR_BUFFER_TOO_SMALL);
            std::copy(pending.begin(), pending.end(), out.begin());
            out = out.first(pending.size());
            return CHIP_NO_ERROR;
        }
    }
    const FabricKey key(index, CertSuffix(static_cast<int>(kind)));
    // The storage API takes a 16-bit size, so a larger buffer is capped at UINT16_MAX.
    uint16_t size = static_cast<uint16_t>(std::min<size_t>(out.size(), UINT16_MAX));
    const CHIP_ERROR err = mStorage->SyncGetKeyValue(key.text, out.data(), size);
    // A missing "i" record means the chain has no ICAC and gives an empty result; a missing root
    // or NOC is an error.
    if (err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND && kind == CertKind::kICA) {
        out = out.first(0);
        return CHIP_NO_ERROR;
    }
    ReturnErrorOnFailure(err);
    out = out.first(size);
    return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::FetchRootCert(FabricIndex index, MutableByteSpan& out) const {
    return FetchCert(index, CertKind::kRoot, out);
}

CHIP_ERROR FabricTable::FetchICACert(FabricIndex index, MutableByteSpan& out) const {
    return FetchCert(index, CertKind::kICA, out);
}

CHIP_ERROR FabricTable::FetchNOCCert(FabricIndex index, MutableByteSpan& out) const {
    return FetchCert(index, CertKind::kNOC, out);
}

// Read from memory, not from the stored certificate.
CHIP_ERROR FabricTable::FetchRootPubkey(FabricIndex index, Crypto::P256PublicKey& out) const {
    const FabricInfo* fabric = FindSlot(index);
    VerifyOrReturnError(fabric != nullptr, CHIP_ERROR_INVALID_FABRIC_INDEX);
    out = fabric->mRootPublicKey;
    return CHIP_NO_ERROR;
}

// --- storage ---

CHIP_ERROR FabricTable::StoreMetadata(const FabricInfo& fabric) {
    // Room for the vendor id, a label of up to 32 bytes and the 16-byte epoch key; an overflow
    // fails in the writer and nothing is stored.
    uint8_t buffer[64];
    TLV::TLVWriter writer;
    writer.Init(buffer, sizeof(buffer));
    TLV::TLVType outer;
    ReturnErrorOnFailure(
        writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kTagVendorId), fabric.mVendorId));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kTagLabel), fabric.GetFabricLabel()));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kTagIpkEpochKey), fabric.GetIpkEpochKey()));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    const FabricKey key(fabric.mFabricIndex, "m");
    return mStorage->SyncSetKeyValue(key.text, buffer,
                                     static_cast<uint16_t>(writer.GetLengthWritten()));
}

// Writes root, ICAC, NOC, key pair and metadata in that order and stops at the first failure,
// leaving the earlier records written.
CHIP_ERROR FabricTable::StoreFabric(const FabricInfo& fabric, ByteSpan rcac, ByteSpan icac,
                                    ByteSpan noc) {
    const FabricIndex index = fabric.mFabricIndex;
    const FabricKey rootKey(index, "r");
    const FabricKey icaKey(index, "i");
    const FabricKey nocKey(index, "n");
    const FabricKey keypairKey(index, "k");
    ReturnErrorOnFailure(
        mStorage->SyncSetKeyValue(rootKey.text, rcac.data(), static_cast<uint16_t>(rcac.size())));
    // Deletes any earlier ICAC so a chain without one does not read back a previous intermediate;
    // a missing record counts as success.
    if (icac.empty()) {
        const CHIP_ERROR err = mStorage->SyncDeleteKeyValue(icaKey.text);
        VerifyOrReturnError(
            err == CHIP_NO_ERROR || err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND, err);
    } else {
        ReturnErrorOnFailure(mStorage->SyncSetKeyValue(icaKey.text, icac.data(),
                                                       static_cast<uint16_t>(icac.size())));
    }
    ReturnErrorOnFailure(
        mStorage->SyncSetKeyValue(nocKey.text, noc.data(), static_cast<uint16_t>(noc.size())));
    Crypto::P256SerializedKeypair serialized;
    ReturnErrorOnFailure(fabric.mOperationalKey.Serialize(serialized));
    ReturnErrorOnFailure(mStorage->SyncSetKeyValue(keypairKey.text, serialized.ConstBytes(),
                                                   static_cast<uint16_t>(serialized.Length())));
    return StoreMetadata(fabric);
}

CHIP_ERROR FabricTable::StoreIndexList() {
    // Lists committed slots in slot order; uncommitted or empty slots are left out.
    uint8_t buffer[8 + 3 * kMaxValidFabrics];
    TLV::TLVWriter writer;
    writer.Init(buffer, sizeof(buffer));
    TLV::TLVType outer;
    TLV::TLVType array;
    ReturnErrorOnFailure(
        writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(
        writer.StartContainer(TLV::ContextTag(kTagIndices), TLV::kTLVType_Array, array));
    for (size_t i = 0; i < kMaxValidFabrics; ++i) {
        if (mCommitted[i]) {
            ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), mFabrics[i].mFabricIndex));
        }
    }
    ReturnErrorOnFailure(writer.EndContainer(array));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    return mStorage->SyncSetKeyValue(kIndexListKey, buffer,
                                     static_cast<uint16_t>(writer.GetLengthWritten()));
}

// Rebuilds a slot from its "m" and "k" records and its stored chain; on any failure the slot is
// left cleared and the error returned.
CHIP_ERROR FabricTable::LoadFabric(FabricIndex index, FabricInfo& fabric) {
    ClearSlot(fabric);
    uint8_t metadata[64];
    uint16_t metadataSize = sizeof(metadata);
    const FabricKey metadataKey(index, "m");
    ReturnErrorOnFailure(mStorage->SyncGetKeyValue(metadataKey.text, metadata, metadataSize));
    TLV::TLVReader reader;
    reader.Init(metadata, metadataSize);
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    ReturnErrorOnFailure(reader.Next(TLV::ContextTag(kTagVendorId)));
    ReturnErrorOnFailure(reader.Get(fabric.mVendorId));
    ReturnErrorOnFailure(reader.Next(TLV::ContextTag(kTagLabel)));
    CharSpan label;
    ReturnErrorOnFailure(reader.Get(label));
    // Bounds the stored label by mLabel's size before copying it.
    VerifyOrReturnError(label.size() <= kFabricLabelMaxLengthInBytes, CHIP_ERROR_INVALID_ARGUMENT);
    std::memcpy(fabric.mLabel, label.data(), label.size());
    fabric.mLabelLength = static_cast<uint8_t>(label.size());
    ReturnErrorOnFailure(reader.Next(TLV::ContextTag(kTagIpkEpochKey)));
    ByteSpan epochKey;
    ReturnErrorOnFailure(reader.Get(epochKey));
    VerifyOrReturnError(epochKey.size() == kIPKLength, CHIP_ERROR_INVALID_ARGUMENT);
    std::memcpy(fabric.mIpkEpochKey, epochKey.data(), kIPKLength);

    Crypto::P256SerializedKeypair serialized;
    uint16_t keySize = Crypto::kP256_SerializedKeypair_Length;
    const FabricKey keypairKey(index, "k");
    ReturnErrorOnFailure(mStorage->SyncGetKeyValue(keypairKey.text, serialized.Bytes(), keySize));
    // keySize comes back as the number of bytes read, which becomes the serialized key's length.
    ReturnErrorOnFailure(serialized.SetLength(keySize));
    ReturnErrorOnFailure(fabric.mOperationalKey.Deserialize(serialized));

    // The stored chain is checked again: storage is not trusted to be intact.
    fabric.mFabricIndex = index;
    uint8_t rcac[Credentials::kMaxCHIPCertLength];
    uint8_t icac[Credentials::kMaxCHIPCertLength];
    uint8_t noc[Credentials::kMaxCHIPCertLength];
    MutableByteSpan rcacSpan(rcac);
    MutableByteSpan icacSpan(icac);
    MutableByteSpan nocSpan(noc);
    CHIP_ERROR err = FetchRootCert(index, rcacSpan);
    if (err == CHIP_NO_ERROR) {
        err = FetchICACert(index, icacSpan);
    }
    if (err == CHIP_NO_ERROR) {
        err = FetchNOCCert(index, nocSpan);
    }
    Credentials::ValidatedChain chain;
    if (err == CHIP_NO_ERROR) {
        err = Credentials::ValidateChipOperationalChain(nocSpan, icacSpan, rcacSpan, 0, chain);
    }
    // The stored key pair must be the one the stored NOC certifies.
    if (err == CHIP_NO_ERROR && !(chain.nocPublicKey == fabric.mOperationalKey.Pubkey())) {
        err = CHIP_ERROR_INVALID_PUBLIC_KEY;
    }
    if (err == CHIP_NO_ERROR) {
        // Fills node id, fabric id and root key from the checked chain and derives the compressed
        // id and operational IPK, none of which are stored.
        err = FillFromChain(fabric, chain);
    }
    if (err != CHIP_NO_ERROR) {
        ClearSlot(fabric);
    }
    return err;
}

void FabricTable::DeleteStoredFabric(FabricIndex index) {
    // Tries all five records of the fabric and ignores each error, including records that were
    // never written.
    for (const char* suffix : {"r", "i", "n", "k", "m"}) {
        const FabricKey key(index, suffix);
        (void)mStorage->SyncDeleteKeyValue(key.text);
    }
}

}  // namespace chip
