// Walks an arbitrary TLV buffer completely, reading every value with every getter, then copies
// it with the writer and checks that the copy reads back as the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "chip/core/tlv_reader.h"
#include "chip/core/tlv_writer.h"

namespace {

using namespace chip;
using namespace chip::TLV;

// A running summary of what was read, so original and copy can be compared.
struct Digest {
    // Each Mix XORs the value in and then multiplies by a fixed odd constant, so the digest
    // depends on the order of the mixed values as well as on the values; original and copy can be
    // compared only because both are walked in the same order.
    uint64_t value = 1469598103934665603ull;
    void Mix(uint64_t x) {
        value ^= x;
        value *= 1099511628211ull;
    }
};

// Calls every typed getter on the current element whatever its type; getters that do not match
// fail, and only the bool, int64, uint64, double, byte-string and char-string results feed the
// digest, so the narrower integer getters only exercise conversion and range checks.
void ReadEveryWay(const TLVReader& reader, Digest& digest) {
    digest.Mix(static_cast<uint64_t>(reader.GetType()) + 7);
    const Tag tag = reader.GetTag();
    // The tag's kind is mixed as 1, 2 or 3 before its profile and number, so tags differing only
    // in kind still digest differently.
    digest.Mix(tag.IsAnonymous() ? 1 : tag.IsContext() ? 2 : 3);
    digest.Mix(tag.ProfileId());
    digest.Mix(tag.Number());
    bool b;
    int8_t i8;
    int16_t i16;
    int32_t i32;
    int64_t i64;
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
    double d;
    ByteSpan bytes;
    CharSpan chars;
    if (reader.Get(b) == CHIP_NO_ERROR)
        digest.Mix(b);
    (void)reader.Get(i8);
    (void)reader.Get(i16);
    (void)reader.Get(i32);
    if (reader.Get(i64) == CHIP_NO_ERROR)
        digest.Mix(static_cast<uint64_t>(i64));
    (void)reader.Get(u8);
    (void)reader.Get(u16);
    (void)reader.Get(u32);
    if (reader.Get(u64) == CHIP_NO_ERROR)
        digest.Mix(u64);
    if (reader.Get(d) == CHIP_NO_ERROR) {
        uint64_t bits;
        // The double's bit pattern is mixed rather than its value, so NaNs and signed zeros digest
        // by their bits; memcpy copies them without breaking aliasing rules.
        std::memcpy(&bits, &d, sizeof(bits));
        digest.Mix(bits);
    }
    if (reader.Get(bytes) == CHIP_NO_ERROR) {
        for (uint8_t byte : bytes)
            digest.Mix(byte);
    }
    if (reader.Get(chars) == CHIP_NO_ERROR) {
        for (char c : chars)
            digest.Mix(static_cast<uint8_t>(c));
    }
    // Fixed 16-byte destinations make longer strings fail, exercising the length checks; results
    // are discarded.
    char text[16];
    (void)reader.GetString(text, sizeof(text));
    uint8_t copy[16];
    (void)reader.GetBytes(copy, sizeof(copy));
}

// Next advances within the current container; each container is entered, walked recursively and
// exited in that order, and 0xEC is mixed after each exit so the nesting shape changes the digest.
// Reaching a container's end is success; any other error, from any level, returns at once.
CHIP_ERROR Walk(TLVReader& reader, Digest& digest) {
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        ReadEveryWay(reader, digest);
        if (TLVTypeIsContainer(reader.GetType())) {
            TLVType outer;
            ReturnErrorOnFailure(reader.EnterContainer(outer));
            ReturnErrorOnFailure(Walk(reader, digest));
            ReturnErrorOnFailure(reader.ExitContainer(outer));
            digest.Mix(0xEC);
        }
    }
    return err == CHIP_ERROR_END_OF_TLV ? CHIP_NO_ERROR : err;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr uint32_t kImplicitProfile = 0xFFF10001;

    TLVReader reader;
    reader.ImplicitProfileId = kImplicitProfile;
    reader.Init(data, size);
    Digest original;
    // A failing walk means malformed input, and only the absence of a crash is checked; the
    // skipper keeps the default implicit profile.
    if (Walk(reader, original) != CHIP_NO_ERROR) {
        // Malformed: the same input skipped without entering containers must not crash either.
        TLVReader skipper;
        skipper.Init(data, size);
        while (skipper.Next() == CHIP_NO_ERROR) {
        }
        return 0;
    }

    // Well-formed: copy it and read the copy back.
    static uint8_t copy[65536];
    TLVWriter writer;
    writer.ImplicitProfileId = kImplicitProfile;
    writer.Init(copy, sizeof(copy));
    // Init again rewinds the reader, which the walk above consumed.
    reader.Init(data, size);
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        // CopyElement copies a whole element including any container contents, so only top-level
        // elements are iterated; failing on well-formed input aborts, including when the copy does
        // not fit in 64 KiB.
        if (writer.CopyElement(reader) != CHIP_NO_ERROR) {
            abort();
        }
    }
    if (err != CHIP_ERROR_END_OF_TLV || writer.Finalize() != CHIP_NO_ERROR) {
        abort();
    }
    TLVReader again;
    again.ImplicitProfileId = kImplicitProfile;
    again.Init(copy, writer.GetLengthWritten());
    Digest copied;
    // The copy must parse and give the same digest, which means the same types, tags, values and
    // nesting.
    if (Walk(again, copied) != CHIP_NO_ERROR || copied.value != original.value) {
        abort();
    }
    return 0;
}
