// The device's fabrics: for each, the trusted root, the node operational certificate (and
// ICAC), the operational key pair, the identity protection key, vendor id and label. At most
// kMaxValidFabrics. Certificates live in persistent storage only (fetched when needed); what
// CASE and the data model read often stays in memory.
//
// Commissioning adds a fabric in steps that stay pending until the fail-safe is disarmed:
//     AllocatePendingOperationalKey (CSRRequest) -> AddNewPendingTrustedRootCert ->
//     AddNewPendingFabricWithOperationalKeystore (AddNOC) -> CommitPendingFabricData
// and RevertPendingFabricData (fail-safe expiry) forgets all of them. UpdateNOC uses
// UpdatePendingFabricWithOperationalKeystore on an existing fabric instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/core/chip_error.h"
#include "chip/core/persistent_storage_delegate.h"
#include "chip/core/types.h"
#include "chip/credentials/chip_cert.h"
#include "chip/crypto/p256.h"

namespace chip {

constexpr uint8_t kMaxValidFabrics = 5;
constexpr FabricIndex kMinValidFabricIndex = 1;
constexpr FabricIndex kMaxValidFabricIndex = 254;
constexpr size_t kFabricLabelMaxLengthInBytes = 32;
constexpr size_t kIPKLength = 16;
using FabricId = uint64_t;
using CompressedFabricId = uint64_t;

class FabricInfo {
public:
    FabricIndex GetFabricIndex() const { return mFabricIndex; }
    NodeId GetNodeId() const { return mNodeId; }
    FabricId GetFabricId() const { return mFabricId; }
    CompressedFabricId GetCompressedFabricId() const { return mCompressedFabricId; }
    VendorId GetVendorId() const { return mVendorId; }
    CharSpan GetFabricLabel() const { return CharSpan(mLabel, mLabelLength); }
    const Crypto::P256PublicKey& GetRootPubkey() const { return mRootPublicKey; }
    bool IsInitialized() const { return mFabricIndex != kUndefinedFabricIndex; }
    // The identity protection key the fabric's CASE uses (the operational group key derived from
    // the epoch key given with AddNOC).
    ByteSpan GetOperationalIpk() const { return ByteSpan(mOperationalIpk, kIPKLength); }
    ByteSpan GetIpkEpochKey() const { return ByteSpan(mIpkEpochKey, kIPKLength); }

private:
    friend class FabricTable;

    FabricIndex mFabricIndex = kUndefinedFabricIndex;
    NodeId mNodeId = kUndefinedNodeId;
    FabricId mFabricId = 0;
    CompressedFabricId mCompressedFabricId = 0;
    VendorId mVendorId = 0;
    char mLabel[kFabricLabelMaxLengthInBytes] = {};
    uint8_t mLabelLength = 0;
    Crypto::P256PublicKey mRootPublicKey;
    uint8_t mIpkEpochKey[kIPKLength] = {};
    uint8_t mOperationalIpk[kIPKLength] = {};
    Crypto::P256Keypair mOperationalKey;
};

class FabricTable {
public:
    class Delegate {
    public:
        virtual ~Delegate() = default;
        // Before a committed fabric's data is deleted (still readable here).
        virtual void FabricWillBeRemoved(const FabricTable&, FabricIndex) {}
        virtual void OnFabricRemoved(const FabricTable&, FabricIndex) {}
        // A new fabric was committed (fail-safe disarmed after AddNOC).
        virtual void OnFabricCommitted(const FabricTable&, FabricIndex) {}
        // A committed fabric changed (label, UpdateNOC commit).
        virtual void OnFabricUpdated(const FabricTable&, FabricIndex) {}

    private:
        friend class FabricTable;
        Delegate* next = nullptr;
    };

    struct InitParams {
        PersistentStorageDelegate* storage = nullptr;
    };

    FabricTable() = default;
    FabricTable(const FabricTable&) = delete;
    FabricTable& operator=(const FabricTable&) = delete;

    // Loads the committed fabrics from storage; entries that fail to load are skipped and logged.
    CHIP_ERROR Init(const InitParams& params);
    void Shutdown();

    CHIP_ERROR AddFabricDelegate(Delegate* delegate);
    void RemoveFabricDelegate(Delegate* delegate);

    // Committed fabrics only.
    uint8_t FabricCount() const;
    const FabricInfo* FindFabricWithIndex(FabricIndex index) const;
    // The committed or pending fabric whose root key and fabric id match.
    const FabricInfo* FindFabric(const Crypto::P256PublicKey& rootPublicKey,
                                 FabricId fabricId) const;
    const FabricInfo* FindFabricWithCompressedId(CompressedFabricId id) const;

    // Iteration over committed fabrics: for (const FabricInfo& fabric : table) ...
    class ConstIterator {
    public:
        ConstIterator(const FabricTable& table, size_t slot) : mTable(table), mSlot(slot) {
            Skip();
        }
        const FabricInfo& operator*() const { return mTable.mFabrics[mSlot]; }
        const FabricInfo* operator->() const { return &mTable.mFabrics[mSlot]; }
        ConstIterator& operator++() {
            ++mSlot;
            Skip();
            return *this;
        }
        bool operator==(const ConstIterator& other) const { return mSlot == other.mSlot; }

    private:
        void Skip() {
            while (mSlot < kMaxValidFabrics && !mTable.mCommitted[mSlot]) {
                ++mSlot;
            }
        }
        const FabricTable& mTable;
        size_t mSlot;
    };
    ConstIterator begin() const { return ConstIterator(*this, 0); }
    ConstIterator end() const { return ConstIterator(*this, kMaxValidFabrics); }

    // Removes a committed fabric from memory and storage; delegates are told before and after.
    CHIP_ERROR Delete(FabricIndex index);
    void DeleteAllFabrics();

    // --- commissioning steps (pending until commit) ---
    bool HasPendingOperationalKey() const { return mPendingKeyValid; }
    bool HasPendingTrustedRoot() const { return mPendingRootLength > 0; }
    bool HasPendingFabricUpdate() const { return mPendingFabricIndex != kUndefinedFabricIndex; }
    FabricIndex GetPendingNewFabricIndex() const { return mPendingFabricIndex; }
    // The fabric AddNOC added under the running fail-safe (CASE to it works before the commit).
    const FabricInfo* GetPendingNewFabric() const {
        return HasPendingFabricUpdate() && !mPendingIsUpdate ? FindSlot(mPendingFabricIndex)
                                                             : nullptr;
    }

    // A fresh key pair for the coming AddNOC/UpdateNOC; `fabricIndex` is the fabric being updated
    // or kUndefinedFabricIndex for a new one. `outCsr` shrinks to the DER request.
    CHIP_ERROR AllocatePendingOperationalKey(FabricIndex fabricIndex, MutableByteSpan& outCsr);
    CHIP_ERROR AddNewPendingTrustedRootCert(ByteSpan rcac);
    // Validates the chain against the pending root and the pending key, then adds the fabric
    // (not yet committed: FindFabricWithIndex finds it, FabricCount does not count it). Errors:
    // CHIP_ERROR_INCORRECT_STATE (no pending key/root), CHIP_ERROR_INVALID_PUBLIC_KEY (the NOC is
    // not for the pending key), CHIP_ERROR_NO_MEMORY (table full), CHIP_ERROR_FABRIC_EXISTS
    // (same root and fabric id), chain errors of ValidateChipOperationalChain.
    CHIP_ERROR AddNewPendingFabricWithOperationalKeystore(ByteSpan noc, ByteSpan icac,
                                                          VendorId vendorId, ByteSpan ipkEpochKey,
                                                          FabricIndex* outNewFabricIndex);
    CHIP_ERROR UpdatePendingFabricWithOperationalKeystore(FabricIndex index, ByteSpan noc,
                                                          ByteSpan icac);
    // Persists the pending fabric (or update) and tells the delegates.
    CHIP_ERROR CommitPendingFabricData();
    // Forgets everything pending: key, root, uncommitted fabric or update.
    void RevertPendingFabricData();

    CHIP_ERROR SetFabricLabel(FabricIndex index, CharSpan label);

    CHIP_ERROR SignWithOpKeypair(FabricIndex index, ByteSpan message,
                                 Crypto::P256ECDSASignature& outSignature) const;
    CHIP_ERROR FetchRootCert(FabricIndex index, MutableByteSpan& out) const;
    CHIP_ERROR FetchICACert(FabricIndex index, MutableByteSpan& out) const;
    CHIP_ERROR FetchNOCCert(FabricIndex index, MutableByteSpan& out) const;
    CHIP_ERROR FetchRootPubkey(FabricIndex index, Crypto::P256PublicKey& out) const;

    // The pending root certificate (commissioning reads it before the fabric exists).
    ByteSpan GetPendingRootCert() const { return ByteSpan(mPendingRoot, mPendingRootLength); }

private:
    enum class CertKind : uint8_t { kRoot, kICA, kNOC };

    FabricInfo* FindSlot(FabricIndex index);
    const FabricInfo* FindSlot(FabricIndex index) const;
    bool IsCommitted(FabricIndex index) const;
    FabricIndex NextFreeIndex() const;
    CHIP_ERROR FetchCert(FabricIndex index, CertKind kind, MutableByteSpan& out) const;
    CHIP_ERROR StoreFabric(const FabricInfo& fabric, ByteSpan rcac, ByteSpan icac, ByteSpan noc);
    CHIP_ERROR StoreMetadata(const FabricInfo& fabric);
    CHIP_ERROR StoreIndexList();
    CHIP_ERROR LoadFabric(FabricIndex index, FabricInfo& fabric);
    void DeleteStoredFabric(FabricIndex index);
    CHIP_ERROR FillFromChain(FabricInfo& fabric, const Credentials::ValidatedChain& chain);
    void ClearSlot(FabricInfo& fabric);
    template <typename Notify>
    void NotifyDelegates(Notify notify);

    PersistentStorageDelegate* mStorage = nullptr;
    FabricInfo mFabrics[kMaxValidFabrics];
    bool mCommitted[kMaxValidFabrics] = {};
    Delegate* mDelegates = nullptr;

    // Pending commissioning state.
    Crypto::P256Keypair mPendingKey;
    bool mPendingKeyValid = false;
    FabricIndex mPendingKeyFabric = kUndefinedFabricIndex;
    uint8_t mPendingRoot[Credentials::kMaxCHIPCertLength] = {};
    size_t mPendingRootLength = 0;
    FabricIndex mPendingFabricIndex = kUndefinedFabricIndex;  // new fabric or the one updated
    bool mPendingIsUpdate = false;
    uint8_t mPendingNoc[Credentials::kMaxCHIPCertLength] = {};
    size_t mPendingNocLength = 0;
    uint8_t mPendingIcac[Credentials::kMaxCHIPCertLength] = {};
    size_t mPendingIcacLength = 0;
};

}  // namespace chip
