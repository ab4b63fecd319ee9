/*
 * Checks the TLV writer and reader against a table of encoding examples byte for byte, then probes
 * integer widths, string length fields, implicit profile tags, malformed input, nesting limits,
 * buffer exhaustion and tag rules. Encode runs a writer callback over a fixed buffer and returns
 * the bytes written. Reencode parses input and copies every top-level element into a new writer,
 * so an identical result shows the reader loses nothing. Walk enters every container recursively,
 * which forces the reader to parse the whole tree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "chip/core/tlv_reader.h"
#include "chip/core/tlv_writer.h"

namespace {

using namespace chip::TLV;
using Bytes = std::vector<uint8_t>;

// Failures are EXPECTs so one bad example does not stop the rest; Finalize is checked too, so a
// callback that leaves a container open fails.
Bytes Encode(const std::function<CHIP_ERROR(TLVWriter&)>& write) {
    uint8_t buffer[1024];
    TLVWriter writer;
    writer.Init(buffer, sizeof(buffer));
    EXPECT_EQ(write(writer), CHIP_NO_ERROR);
    EXPECT_EQ(writer.Finalize(), CHIP_NO_ERROR);
    return Bytes(buffer, buffer + writer.GetLengthWritten());
}

// Reads every top-level element and copies it into a fresh writer.
CHIP_ERROR Reencode(const Bytes& input, Bytes& output) {
    TLVReader reader;
    reader.Init(input.data(), input.size());
    uint8_t buffer[512];
    TLVWriter writer;
    writer.Init(buffer, sizeof(buffer));
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        // CopyElement copies a whole element, including the contents of a container, from the
        // reader's current position.
        ReturnErrorOnFailure(writer.CopyElement(reader));
    }
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
    output.assign(buffer, buffer + writer.GetLengthWritten());
    return CHIP_NO_ERROR;
}

// name labels assertion failures and is also how ReadsValuesOfExamples finds its input; write must
// produce exactly encoding.
struct Example {
    const char* name;
    Bytes encoding;
    std::function<CHIP_ERROR(TLVWriter&)> write;
};

// StartContainer saves the enclosing type in outer and EndContainer restores it; if body fails,
// the function returns at once without closing the container.
CHIP_ERROR PutContainer(TLVWriter& w, Tag tag, TLVType type,
                        const std::function<CHIP_ERROR(TLVWriter&)>& body) {
    TLVType outer;
    ReturnErrorOnFailure(w.StartContainer(tag, type, outer));
    ReturnErrorOnFailure(body(w));
    return w.EndContainer(outer);
}

// Shorthand for the anonymous tag, which most examples use.
const Tag A = AnonymousTag();

// The encoding examples published with the Matter TLV format.
const std::vector<Example>& Examples() {
    // A function-local static, so the table is built once on first use and shared by later tests.
    static const std::vector<Example> examples = {
        {"false", {0x08}, [](TLVWriter& w) { return w.PutBoolean(A, false); }},
        {"true", {0x09}, [](TLVWriter& w) { return w.PutBoolean(A, true); }},
        {"int8 42", {0x00, 0x2a}, [](TLVWriter& w) { return w.Put(A, int8_t{42}); }},
        {"int8 -17", {0x00, 0xef}, [](TLVWriter& w) { return w.Put(A, int8_t{-17}); }},
        {"uint8 42", {0x04, 0x2a}, [](TLVWriter& w) { return w.Put(A, uint8_t{42}); }},
        {"int16 422", {0x01, 0xa6, 0x01}, [](TLVWriter& w) { return w.Put(A, int16_t{422}); }},
        {"int32 -170000",
         {0x02, 0xf0, 0x67, 0xfd, 0xff},
         [](TLVWriter& w) { return w.Put(A, int32_t{-170000}); }},
        {"int64 40000000000",
         {0x03, 0x00, 0x90, 0x2f, 0x50, 0x09, 0x00, 0x00, 0x00},
         [](TLVWriter& w) { return w.Put(A, int64_t{40000000000}); }},
        {"utf8 Hello!",
         {0x0c, 0x06, 0x48, 0x65, 0x6c, 0x6c, 0x6f, 0x21},
         [](TLVWriter& w) { return w.PutString(A, "Hello!"); }},
        {"utf8 Tschüs",
         {0x0c, 0x07, 0x54, 0x73, 0x63, 0x68, 0xc3, 0xbc, 0x73},
         [](TLVWriter& w) { return w.PutString(A, "Tsch\xc3\xbcs"); }},
        {"octets",
         {0x10, 0x05, 0x00, 0x01, 0x02, 0x03, 0x04},
         [](TLVWriter& w) {
             const uint8_t b[] = {0, 1, 2, 3, 4};
             return w.PutBytes(A, b, sizeof(b));
         }},
        {"null", {0x14}, [](TLVWriter& w) { return w.PutNull(A); }},
        {"float 0.0", {0x0a, 0, 0, 0, 0}, [](TLVWriter& w) { return w.Put(A, 0.0f); }},
        {"float 1/3",
         {0x0a, 0xab, 0xaa, 0xaa, 0x3e},
         [](TLVWriter& w) { return w.Put(A, 1.0f / 3.0f); }},
        {"float 17.9",
         {0x0a, 0x33, 0x33, 0x8f, 0x41},
         [](TLVWriter& w) { return w.Put(A, 17.9f); }},
        {"float inf",
         {0x0a, 0x00, 0x00, 0x80, 0x7f},
         [](TLVWriter& w) { return w.Put(A, std::numeric_limits<float>::infinity()); }},
        {"float -inf",
         {0x0a, 0x00, 0x00, 0x80, 0xff},
         [](TLVWriter& w) { return w.Put(A, -std::numeric_limits<float>::infinity()); }},
        {"double 0.0", {0x0b, 0, 0, 0, 0, 0, 0, 0, 0}, [](TLVWriter& w) { return w.Put(A, 0.0); }},
        {"double 1/3",
         {0x0b, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0xd5, 0x3f},
         [](TLVWriter& w) { return w.Put(A, 1.0 / 3.0); }},
        {"double 17.9",
         {0x0b, 0x66, 0x66, 0x66, 0x66, 0x66, 0xe6, 0x31, 0x40},
         [](TLVWriter& w) { return w.Put(A, 17.9); }},
        {"double -inf",
         {0x0b, 0, 0, 0, 0, 0, 0, 0xf0, 0xff},
         [](TLVWriter& w) { return w.Put(A, -std::numeric_limits<double>::infinity()); }},
        {"empty structure",
         {0x15, 0x18},
         [](TLVWriter& w) {
             return PutContainer(w, A, kTLVType_Structure,
                                 [](TLVWriter&) { return CHIP_NO_ERROR; });
         }},
        {"empty array",
         {0x16, 0x18},
         [](TLVWriter& w) {
             return PutContainer(w, A, kTLVType_Array, [](TLVWriter&) { return CHIP_NO_ERROR; });
         }},
        {"empty list",
         {0x17, 0x18},
         [](TLVWriter& w) {
             return PutContainer(w, A, kTLVType_List, [](TLVWriter&) { return CHIP_NO_ERROR; });
         }},
        {"structure {0 = 42, 1 = -17}",
         {0x15, 0x20, 0x00, 0x2a, 0x20, 0x01, 0xef, 0x18},
         [](TLVWriter& w) {
             return PutContainer(w, A, kTLVType_Structure, [](TLVWriter& s) {
                 ReturnErrorOnFailure(s.Put(ContextTag(0), int8_t{42}));
                 return s.Put(ContextTag(1), int8_t{-17});
             });
         }},
        {"array [0, 1, 2, 3, 4]",
         {0x16, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x18},
         [](TLVWriter& w) {
             return PutContainer(w, A, kTLVType_Array, [](TLVWriter& s) {
                 // The index is int8_t, so each element is written as an 8-bit integer, which the
                 // expected bytes assume.
                 for (int8_t i = 0; i < 5; ++i) {
                     ReturnErrorOnFailure(s.Put(A, i));
                 }
                 return CHIP_NO_ERROR;
             });
         }},
        {"list [[1, 0 = 42, 2, 3, 0 = -17]]",
         {0x17, 0x00, 0x01, 0x20, 0x00, 0x2a, 0x00, 0x02, 0x00, 0x03, 0x20, 0x00, 0xef, 0x18},
         [](TLVWriter& w) {
             return PutContainer(w, A, kTLVType_List, [](TLVWriter& s) {
                 // A list takes anonymous and context-tagged members together, and context tag 0
                 // may occur twice in it.
                 ReturnErrorOnFailure(s.Put(A, int8_t{1}));
                 ReturnErrorOnFailure(s.Put(ContextTag(0), int8_t{42}));
                 ReturnErrorOnFailure(s.Put(A, int8_t{2}));
                 ReturnErrorOnFailure(s.Put(A, int8_t{3}));
                 return s.Put(ContextTag(0), int8_t{-17});
             });
         }},
        {"array of mixed types",
         {0x16, 0x00, 0x2a, 0x02, 0xf0, 0x67, 0xfd, 0xff, 0x15, 0x18, 0x0a, 0x33,
          0x33, 0x8f, 0x41, 0x0c, 0x06, 0x48, 0x65, 0x6c, 0x6c, 0x6f, 0x21, 0x18},
         [](TLVWriter& w) {
             return PutContainer(w, A, kTLVType_Array, [](TLVWriter& s) {
                 ReturnErrorOnFailure(s.Put(A, int8_t{42}));
                 ReturnErrorOnFailure(s.Put(A, int32_t{-170000}));
                 ReturnErrorOnFailure(PutContainer(s, A, kTLVType_Structure,
                                                   [](TLVWriter&) { return CHIP_NO_ERROR; }));
                 ReturnErrorOnFailure(s.Put(A, 17.9f));
                 return s.PutString(A, "Hello!");
             });
         }},
        {"context tag 1",
         {0x24, 0x01, 0x2a},
         [](TLVWriter& w) { return w.Put(ContextTag(1), uint8_t{42}); }},
        {"common profile tag 1",
         {0x44, 0x01, 0x00, 0x2a},
         [](TLVWriter& w) { return w.Put(CommonTag(1), uint8_t{42}); }},
        {"common profile tag 100000",
         {0x64, 0xa0, 0x86, 0x01, 0x00, 0x2a},
         [](TLVWriter& w) { return w.Put(CommonTag(100000), uint8_t{42}); }},
        {"fully qualified 2-octet tag",
         {0xc4, 0xf1, 0xff, 0xed, 0xde, 0x01, 0x00, 0x2a},
         [](TLVWriter& w) { return w.Put(ProfileTag(0xFFF1, 0xDEED, 1), uint8_t{42}); }},
        {"fully qualified 4-octet tag",
         {0xe4, 0xf1, 0xff, 0xed, 0xde, 0xed, 0xfe, 0x55, 0xaa, 0x2a},
         [](TLVWriter& w) { return w.Put(ProfileTag(0xFFF1, 0xDEED, 0xAA55FEED), uint8_t{42}); }},
        {"structure with fully qualified tags",
         {0xd5, 0xf1, 0xff, 0xed, 0xde, 0x01, 0x00, 0xc4, 0xf1, 0xff, 0xed, 0xde, 0x55, 0xaa, 0x2a,
          0x18},
         [](TLVWriter& w) {
             // The container itself carries a fully qualified tag, and its member uses the same
             // vendor and profile with a different tag number.
             return PutContainer(w, ProfileTag(0xFFF1, 0xDEED, 1), kTLVType_Structure,
                                 [](TLVWriter& s) {
                                     return s.Put(ProfileTag(0xFFF1, 0xDEED, 0xAA55), uint8_t{42});
                                 });
         }},
    };
    return examples;
}

TEST(Tlv, PublishedExamplesEncodeAndDecodeExactly) {
    for (const Example& example : Examples()) {
        // Both directions: the writer must produce the listed bytes, and reading them back and
        // copying must yield the same bytes.
        EXPECT_EQ(Encode(example.write), example.encoding) << example.name;
        Bytes reencoded;
        ASSERT_EQ(Reencode(example.encoding, reencoded), CHIP_NO_ERROR) << example.name;
        EXPECT_EQ(reencoded, example.encoding) << example.name;
    }
}

TEST(Tlv, ReadsValuesOfExamples) {
    // Looks the example up by name; the name must stay in the table or this dereferences end().
    const Bytes mixed = std::find_if(Examples().begin(), Examples().end(), [](const Example& e) {
                            return std::string(e.name) == "array of mixed types";
                        })->encoding;  // [42, -170000, {}, 17.9, "Hello!"]
    TLVReader reader;
    reader.Init(mixed.data(), mixed.size());
    // This overload of Next also checks that the element has the expected type and tag.
    ASSERT_EQ(reader.Next(kTLVType_Array, A), CHIP_NO_ERROR);
    TLVType outer;
    ASSERT_EQ(reader.EnterContainer(outer), CHIP_NO_ERROR);
    int8_t small = 0;
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    EXPECT_EQ(reader.Get(small), CHIP_NO_ERROR);
    EXPECT_EQ(small, 42);
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    int16_t too_small = 0;
    // -170000 needs 32 bits, so an int16 read is a range error, while a uint32 read is a type
    // error because of the sign.
    EXPECT_EQ(reader.Get(too_small), CHIP_ERROR_INVALID_INTEGER_VALUE);
    uint32_t wrong_sign = 0;
    EXPECT_EQ(reader.Get(wrong_sign), CHIP_ERROR_WRONG_TLV_TYPE);
    int32_t value = 0;
    // The failed Get calls do not move the reader, so the same element can still be read into a
    // suitable type.
    EXPECT_EQ(reader.Get(value), CHIP_NO_ERROR);
    EXPECT_EQ(value, -170000);
    // The structure is never entered; the next Next skips it whole.
    ASSERT_EQ(reader.Next(kTLVType_Structure, A), CHIP_NO_ERROR);  // skipped unentered
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    double number = 0;
    EXPECT_EQ(reader.Get(number), CHIP_NO_ERROR);
    // A 32-bit float may be read into a double; the comparison is done as float because 17.9f
    // widened differs from the double 17.9.
    EXPECT_FLOAT_EQ(static_cast<float>(number), 17.9f);
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    char text[7];
    // 7 bytes hold the 6 characters plus a terminator; with 6 bytes there is no room for the
    // terminator, hence the error.
    EXPECT_EQ(reader.GetString(text, sizeof(text)), CHIP_NO_ERROR);
    EXPECT_STREQ(text, "Hello!");
    EXPECT_EQ(reader.GetString(text, 6), CHIP_ERROR_BUFFER_TOO_SMALL);
    // The end of the array is reported again on every later call until the container is exited;
    // after that the top level is also at its end.
    EXPECT_EQ(reader.Next(), CHIP_ERROR_END_OF_TLV);
    EXPECT_EQ(reader.Next(), CHIP_ERROR_END_OF_TLV);
    ASSERT_EQ(reader.ExitContainer(outer), CHIP_NO_ERROR);
    EXPECT_EQ(reader.Next(), CHIP_ERROR_END_OF_TLV);
    // Every byte has been consumed, including the end-of-container byte.
    EXPECT_EQ(reader.GetLengthRead(), mixed.size());
}

TEST(Tlv, IntegersUseTheSmallestEncodingAndRoundTrip) {
    const int64_t signed_values[] = {0,         -1,        127,       -128,
                                     128,       -129,      32767,     -32768,
                                     32768,     INT32_MAX, INT32_MIN, int64_t{INT32_MAX} + 1,
                                     INT64_MIN, INT64_MAX};
    for (int64_t v : signed_values) {
        const Bytes bytes = Encode([v](TLVWriter& w) { return w.Put(A, v); });
        // The expected width is the smallest of 1, 2, 4 and 8 bytes that holds the value, plus one
        // control byte: 127 takes 1, 128 and -129 take 2, 32768 takes 4, and INT32_MAX + 1 takes
        // 8.
        const size_t expected = v >= INT8_MIN && v <= INT8_MAX     ? 1
                                : v >= INT16_MIN && v <= INT16_MAX ? 2
                                : v >= INT32_MIN && v <= INT32_MAX ? 4
                                                                   : 8;
        EXPECT_EQ(bytes.size(), 1 + expected) << v;
        TLVReader reader;
        reader.Init(bytes.data(), bytes.size());
        int64_t out = 0;
        ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
        ASSERT_EQ(reader.Get(out), CHIP_NO_ERROR);
        EXPECT_EQ(out, v);
    }
    for (uint64_t v : {uint64_t{0}, uint64_t{255}, uint64_t{256}, uint64_t{65536}, UINT64_MAX}) {
        const Bytes bytes = Encode([v](TLVWriter& w) { return w.Put(A, v); });
        TLVReader reader;
        reader.Init(bytes.data(), bytes.size());
        uint64_t out = 0;
        ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
        ASSERT_EQ(reader.Get(out), CHIP_NO_ERROR);
        EXPECT_EQ(out, v);
        uint8_t narrow = 0;
        // The same element read as uint8_t must succeed only when the value is at most 255.
        EXPECT_EQ(reader.Get(narrow) == CHIP_NO_ERROR, v <= 255) << v;
    }
}

TEST(Tlv, StringLengthFieldsOfEverySize) {
    // A 300-byte string takes a 2-byte length; hand-made 4- and 8-byte length fields decode too.
    const std::string long_text(300, 'x');
    const Bytes two = Encode([&](TLVWriter& w) { return w.PutString(A, long_text.c_str()); });
    ASSERT_GE(two.size(), 3u);
    EXPECT_EQ(two[0], 0x0d);
    // The two length bytes, least significant first, hold 300.
    EXPECT_EQ(two[1] | two[2] << 8, 300);
    const Bytes four = {0x12, 0x02, 0x00, 0x00, 0x00, 0xaa, 0xbb};
    const Bytes eight = {0x0f, 0x01, 0, 0, 0, 0, 0, 0, 0, 'z'};
    for (const Bytes& input : {two, four, eight}) {
        Bytes output;
        ASSERT_EQ(Reencode(input, output), CHIP_NO_ERROR);
        TLVReader reader;
        reader.Init(output.data(), output.size());
        ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
        TLVReader original;
        original.Init(input.data(), input.size());
        ASSERT_EQ(original.Next(), CHIP_NO_ERROR);
        // Only length and type are compared, not bytes, so the check holds whatever width the
        // writer picks for the length field when it copies.
        EXPECT_EQ(reader.GetLength(), original.GetLength());
        EXPECT_EQ(reader.GetType(), original.GetType());
    }
}

TEST(Tlv, ImplicitProfileTags) {
    uint8_t buffer[32];
    TLVWriter writer;
    // ImplicitProfileId is set before Init, and Init keeps it; tags of that profile are then
    // written without the profile id, in a short form for 7 and a longer form for 0x10000.
    writer.ImplicitProfileId = 0x12345678;
    writer.Init(buffer, sizeof(buffer));
    ASSERT_EQ(writer.Put(ProfileTag(0x12345678u, 7u), uint8_t{1}), CHIP_NO_ERROR);
    ASSERT_EQ(writer.Put(ProfileTag(0x12345678u, 0x10000u), uint8_t{2}), CHIP_NO_ERROR);
    EXPECT_EQ(Bytes(buffer, buffer + writer.GetLengthWritten()),
              (Bytes{0x84, 0x07, 0x00, 0x01, 0xa4, 0x00, 0x00, 0x01, 0x00, 0x02}));

    TLVReader reader;
    reader.Init(buffer, writer.GetLengthWritten());
    // A reader without the implicit profile cannot rebuild such tags; setting the profile and
    // calling Init again yields the full tags.
    EXPECT_EQ(reader.Next(), CHIP_ERROR_UNKNOWN_IMPLICIT_TLV_TAG);
    reader.ImplicitProfileId = 0x12345678;
    reader.Init(buffer, writer.GetLengthWritten());
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    EXPECT_EQ(reader.GetTag(), ProfileTag(0x12345678u, 7u));
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    EXPECT_EQ(reader.GetTag(), ProfileTag(0x12345678u, 0x10000u));
}

// Walks the whole tree; returns the first error other than the end of a container.
CHIP_ERROR Walk(TLVReader& reader) {
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        if (TLVTypeIsContainer(reader.GetType())) {
            TLVType outer;
            ReturnErrorOnFailure(reader.EnterContainer(outer));
            ReturnErrorOnFailure(Walk(reader));
            ReturnErrorOnFailure(reader.ExitContainer(outer));
        }
    }
    return err == CHIP_ERROR_END_OF_TLV ? CHIP_NO_ERROR : err;
}

TEST(Tlv, MalformedInputIsRejectedWithoutReadingPastTheEnd) {
    struct Case {
        const char* name;
        Bytes input;
        CHIP_ERROR expected;
    };
    // Length fields near the maximum of their size must still be reported as underrun; the last
    // three cases check which tags an end marker, a structure and an array allow.
    const Case cases[] = {
        {"reserved element type", {0x19}, CHIP_ERROR_INVALID_TLV_ELEMENT},
        {"reserved element type 0x1f", {0x1f}, CHIP_ERROR_INVALID_TLV_ELEMENT},
        {"truncated int16", {0x01, 0x01}, CHIP_ERROR_TLV_UNDERRUN},
        {"truncated int64", {0x03, 1, 2, 3, 4, 5, 6, 7}, CHIP_ERROR_TLV_UNDERRUN},
        {"truncated tag", {0xe4, 0xf1, 0xff, 0xed}, CHIP_ERROR_TLV_UNDERRUN},
        {"string longer than buffer", {0x0c, 0x05, 'a', 'b'}, CHIP_ERROR_TLV_UNDERRUN},
        {"huge 8-byte length",
         {0x13, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0},
         CHIP_ERROR_TLV_UNDERRUN},
        {"huge 4-byte length", {0x0e, 0xff, 0xff, 0xff, 0xff, 'a'}, CHIP_ERROR_TLV_UNDERRUN},
        {"unterminated structure", {0x15, 0x24, 0x01, 0x2a}, CHIP_ERROR_TLV_UNDERRUN},
        {"unterminated nested", {0x16, 0x17, 0x18}, CHIP_ERROR_TLV_UNDERRUN},
        {"end of container at top", {0x18}, CHIP_ERROR_INVALID_TLV_ELEMENT},
        {"tagged end of container", {0x15, 0x38, 0x01}, CHIP_ERROR_INVALID_TLV_TAG},
        {"anonymous member of structure", {0x15, 0x04, 0x01, 0x18}, CHIP_ERROR_INVALID_TLV_TAG},
        {"tagged member of array", {0x16, 0x24, 0x01, 0x01, 0x18}, CHIP_ERROR_INVALID_TLV_TAG},
    };
    for (const Case& c : cases) {
        // An exact-size heap copy lets the sanitizers catch any read past the end.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[c.input.size()]);
        std::copy(c.input.begin(), c.input.end(), copy.get());
        TLVReader reader;
        reader.Init(copy.get(), c.input.size());
        EXPECT_EQ(Walk(reader), c.expected) << c.name;
        Bytes output;
        // Reencode must fail as well, with any error, since copying cannot succeed where reading
        // does not.
        EXPECT_NE(Reencode(c.input, output), CHIP_NO_ERROR) << c.name;
    }
}

TEST(Tlv, NestingDepthIsLimited) {
    // kMaxContainerDepth nested empty arrays, all opened first and then all closed, is the deepest
    // tree that is still accepted.
    Bytes deep(kMaxContainerDepth, 0x16);
    deep.insert(deep.end(), kMaxContainerDepth, 0x18);
    TLVReader reader;
    reader.Init(deep.data(), deep.size());
    EXPECT_EQ(Walk(reader), CHIP_NO_ERROR);

    Bytes too_deep(kMaxContainerDepth + 1, 0x16);
    too_deep.insert(too_deep.end(), kMaxContainerDepth + 1, 0x18);
    reader.Init(too_deep.data(), too_deep.size());
    EXPECT_EQ(Walk(reader), CHIP_ERROR_INVALID_TLV_ELEMENT);
    // Skipping over the nest without entering it is bounded the same way.
    reader.Init(too_deep.data(), too_deep.size());
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    // The second Next has to skip the outermost array, which means scanning every nested level,
    // and the depth limit applies there too.
    EXPECT_EQ(reader.Next(), CHIP_ERROR_INVALID_TLV_ELEMENT);

    uint8_t buffer[128];
    TLVWriter writer;
    writer.Init(buffer, sizeof(buffer));
    // One slot beyond the limit gives the refused StartContainer somewhere to write.
    TLVType outer[kMaxContainerDepth + 1];
    for (unsigned i = 0; i < kMaxContainerDepth; ++i) {
        ASSERT_EQ(writer.StartContainer(A, kTLVType_Array, outer[i]), CHIP_NO_ERROR);
    }
    EXPECT_EQ(writer.StartContainer(A, kTLVType_Array, outer[kMaxContainerDepth]),
              CHIP_ERROR_INVALID_ARGUMENT);
    // Containers are still open after the refused call, so Finalize reports that instead of
    // succeeding.
    EXPECT_EQ(writer.Finalize(), CHIP_ERROR_TLV_CONTAINER_OPEN);
}

TEST(Tlv, WriterNeverOverflowsAndAlwaysClosesContainers) {
    // Fill a structure until the buffer is exhausted; every open container still closes.
    for (size_t size = 0; size < 24; ++size) {
        // The writer is given size bytes and the extra guard byte must keep its value, so any
        // write past the limit is caught.
        std::vector<uint8_t> buffer(size + 1, 0xEE);  // one guard byte
        TLVWriter writer;
        writer.Init(buffer.data(), size);
        TLVType outer;
        if (writer.StartContainer(A, kTLVType_Structure, outer) != CHIP_NO_ERROR) {
            // Only buffers of fewer than 2 bytes may refuse to open the structure.
            EXPECT_LT(size, 2u);
            continue;
        }
        CHIP_ERROR err = CHIP_NO_ERROR;
        // Writes "abc" under a new context tag each time until the first failure, which must be
        // running out of space.
        for (uint8_t tag = 0; err == CHIP_NO_ERROR; ++tag) {
            err = writer.PutString(ContextTag(tag), "abc");
        }
        EXPECT_EQ(err, CHIP_ERROR_BUFFER_TOO_SMALL);
        // EndContainer must still succeed after a Put ran out of space, and the closed result must
        // stay within size and parse cleanly.
        ASSERT_EQ(writer.EndContainer(outer), CHIP_NO_ERROR);
        EXPECT_LE(writer.GetLengthWritten(), size);
        EXPECT_EQ(buffer[size], 0xEE);
        TLVReader reader;
        reader.Init(buffer.data(), writer.GetLengthWritten());
        EXPECT_EQ(Walk(reader), CHIP_NO_ERROR);
    }
}

TEST(Tlv, WriterRejectsTagsTheContainerForbids) {
    uint8_t buffer[16];
    TLVWriter writer;
    writer.Init(buffer, sizeof(buffer));
    TLVType outer;
    ASSERT_EQ(writer.StartContainer(A, kTLVType_Structure, outer), CHIP_NO_ERROR);
    // A structure refuses an anonymous member, and the refused Put leaves the writer usable, as
    // the next StartContainer shows.
    EXPECT_EQ(writer.Put(A, uint8_t{1}), CHIP_ERROR_INVALID_TLV_TAG);
    TLVType inner;
    ASSERT_EQ(writer.StartContainer(ContextTag(1), kTLVType_Array, inner), CHIP_NO_ERROR);
    // An array refuses a context-tagged member, and Null is not a container type.
    EXPECT_EQ(writer.Put(ContextTag(2), uint8_t{1}), CHIP_ERROR_INVALID_TLV_TAG);
    EXPECT_EQ(writer.StartContainer(A, kTLVType_Null, inner), CHIP_ERROR_WRONG_TLV_TYPE);
}

}  // namespace
