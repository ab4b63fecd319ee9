/*
 * Exercises the KiroString API directly, without the simulated kernel. TestString owns one handle
 * per test and reads two internal fields to see where the bytes live: a null string.ptr means the
 * text is stored inline in the handle (up to six bytes); otherwise u.heap.alloc is the heap
 * capacity. Growth is checked against the rule new capacity = (size + 1) * 3 / 2, and several
 * tests pass part of a string as the source for an operation on that same string. Fatal misuse is
 * checked with death tests that match the failed condition's text.
 */
#include "kiro/core/string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Owns a handle for the length of a test.
class TestString {
public:
    explicit TestString(const char* text = "") : s_(kiro_string_alloc_set_str(text)) {}
    ~TestString() { kiro_string_free(s_); }
    // Copying is deleted because two wrappers would otherwise free the same handle in their
    // destructors.
    TestString(const TestString&) = delete;
    TestString& operator=(const TestString&) = delete;

    KiroString* get() const { return s_; }
    // Lets a TestString be passed directly wherever the kiro_string_* functions take a
    // KiroString*.
    operator KiroString*() const { return s_; }
    // Builds the std::string from a pointer and the size rather than stopping at the first NUL, so
    // embedded zero bytes take part in the checks.
    std::string text() const { return std::string(kiro_string_get_cstr(s_), kiro_string_size(s_)); }
    bool is_inline() const { return s_->string.ptr == nullptr; }
    // Only meaningful while is_inline() is false.
    size_t heap_alloc() const { return s_->string.u.heap.alloc; }

private:
    KiroString* s_;
};

TEST(KiroStringTest, StaysInlineUpToSixBytesThenGrowsByHalf) {
    TestString s("abcdef");
    EXPECT_TRUE(s.is_inline());
    EXPECT_EQ(kiro_string_size(s), 6U);

    // Seven bytes plus the terminator no longer fit inline, so the first heap buffer is (7 + 1) *
    // 3 / 2 = 12.
    kiro_string_push_back(s, 'g');
    ASSERT_FALSE(s.is_inline());
    EXPECT_EQ(s.heap_alloc(), 12U);  // 8 needed plus 4
    EXPECT_EQ(s.text(), "abcdefg");

    // Appending a byte at a time reallocates only when the buffer is full.
    std::vector<size_t> allocs = {s.heap_alloc()};
    std::string expected = s.text();
    // Cycles through the letters until the text reaches 100 bytes, recording each change of
    // capacity.
    for (char c = 'h'; expected.size() < 100; c = c == 'z' ? 'a' : static_cast<char>(c + 1)) {
        kiro_string_push_back(s, c);
        expected += c;
        if (s.heap_alloc() != allocs.back()) {
            allocs.push_back(s.heap_alloc());
        }
    }
    // A growth happens when the next byte plus the terminator no longer fits, and the new capacity
    // is (size + 1) * 3 / 2. Capacity 12 holds 11 bytes, so the 12th byte needs 13 and grows the
    // buffer to 19. After that, needing 20 gives 30, 31 gives 46, 47 gives 70, and 71 gives 106.
    EXPECT_EQ(allocs, (std::vector<size_t>{12, 19, 30, 46, 70, 106}));
    EXPECT_EQ(s.text(), expected);
}

TEST(KiroStringTest, ResetEmptiesAndReleasesTheHeapBuffer) {
    TestString s("longer than six");
    ASSERT_FALSE(s.is_inline());
    // Reset returns the string to the inline form, and the string still accepts appends
    // afterwards.
    kiro_string_reset(s);
    EXPECT_TRUE(s.is_inline());
    EXPECT_TRUE(kiro_string_empty(s));
    EXPECT_STREQ(kiro_string_get_cstr(s), "");
    kiro_string_cat_str(s, "again");
    EXPECT_EQ(s.text(), "again");
}

TEST(KiroStringTest, ShrinkingKeepsTheBuffer) {
    TestString s("a text on the heap");
    const char* buffer = s.get()->string.ptr;
    // Setting a shorter text reuses the heap buffer in place, so the string stays on the heap even
    // though two bytes would fit inline.
    kiro_string_set_str(s, "ab");
    EXPECT_EQ(s.get()->string.ptr, buffer);
    EXPECT_EQ(s.text(), "ab");
}

// right(n) drops the first n bytes, left(n) keeps the first n, and mid(pos, len) keeps len bytes
// from pos. Counts and positions past the end clamp to an empty or unchanged result instead of
// being fatal, unlike set_n with an offset past the size.
TEST(KiroStringTest, LeftRightAndMid) {
    struct Case {
        const char* operation;
        void (*apply)(KiroString*);
        const char* expected;
    };
    const Case cases[] = {
        {"right 0", [](KiroString* s) { kiro_string_right(s, 0); }, "abcdef"},
        {"right 2", [](KiroString* s) { kiro_string_right(s, 2); }, "cdef"},
        {"right size", [](KiroString* s) { kiro_string_right(s, 6); }, ""},
        {"right past size", [](KiroString* s) { kiro_string_right(s, 60); }, ""},
        {"left 0", [](KiroString* s) { kiro_string_left(s, 0); }, ""},
        {"left 4", [](KiroString* s) { kiro_string_left(s, 4); }, "abcd"},
        {"left size", [](KiroString* s) { kiro_string_left(s, 6); }, "abcdef"},
        {"left past size", [](KiroString* s) { kiro_string_left(s, SIZE_MAX); }, "abcdef"},
        {"mid 2 100", [](KiroString* s) { kiro_string_mid(s, 2, 100); }, "cdef"},
        {"mid 1 2", [](KiroString* s) { kiro_string_mid(s, 1, 2); }, "bc"},
        {"mid 7 1", [](KiroString* s) { kiro_string_mid(s, 7, 1); }, ""},
    };
    for (const Case& c : cases) {
        TestString s("abcdef");
        c.apply(s);
        EXPECT_EQ(s.text(), c.expected) << c.operation;
    }
}

TEST(KiroStringTest, Search) {
    // The text is 20 bytes. A search returns SIZE_MAX when nothing is found, and an empty needle
    // matches at the start position itself. A start equal to the size is allowed and finds
    // nothing, while a larger start is fatal.
    TestString s("key=value; key=other");
    EXPECT_EQ(kiro_string_search_str(s, "key", 0), 0U);
    // Starting at 1 skips the match at 0, so the second "key" is found at 11.
    EXPECT_EQ(kiro_string_search_str(s, "key", 1), 11U);
    EXPECT_EQ(kiro_string_search_str(s, "other", 0), 15U);
    EXPECT_EQ(kiro_string_search_str(s, "others", 0), SIZE_MAX);
    EXPECT_EQ(kiro_string_search_str(s, "", 4), 4U);
    EXPECT_EQ(kiro_string_search_str(s, "r", 20), SIZE_MAX);
    EXPECT_EQ(kiro_string_search_char(s, '=', 0), 3U);
    EXPECT_EQ(kiro_string_search_char(s, '=', 4), 14U);
    EXPECT_EQ(kiro_string_search_char(s, '#', 0), SIZE_MAX);
    EXPECT_EQ(kiro_string_search_char(s, 'r', 20), SIZE_MAX);
}

TEST(KiroStringTest, SearchCountsPastEmbeddedNul) {
    TestString s("ab");
    // The pushed zero byte counts toward the size, so searches cover all five bytes instead of
    // stopping at the NUL; 'd' is found at index 4.
    kiro_string_push_back(s, '\0');
    kiro_string_cat_str(s, "cd");
    EXPECT_EQ(kiro_string_size(s), 5U);
    EXPECT_EQ(kiro_string_search_char(s, 'd', 0), 4U);
    EXPECT_EQ(kiro_string_search_str(s, "cd", 0), 3U);
}

TEST(KiroStringTest, Trim) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {" \r\n\r\n ", ""}, {"", ""}, {"  ab c\r\n", "ab c"}, {"abc", "abc"}, {"\r\nx", "x"},
    };
    for (const Case& c : cases) {
        TestString s(c.text);
        // Trim strips any of the listed characters from both ends, so a string made only of them
        // becomes empty.
        kiro_string_trim(s, " \r\n");
        EXPECT_EQ(s.text(), c.expected) << '"' << c.text << '"';
    }
}

TEST(KiroStringTest, ReplaceAt) {
    struct Case {
        size_t pos;
        size_t len;
        const char* replacement;
        const char* expected;
    };
    const Case cases[] = {
        {0, 0, ">> ", ">> hello world"},     // insert at the front
        {11, 0, "!", "hello world!"},        // insert at the end
        {5, 6, "", "hello"},                 // delete
        {0, 5, "goodbye", "goodbye world"},  // longer
        {6, 5, "you", "hello you"},          // shorter
        {0, 11, "", ""},                     // everything
    };
    for (const Case& c : cases) {
        TestString s("hello world");
        // Replaces len bytes starting at pos with the replacement. pos may equal the size (11) to
        // append, and a zero length inserts without removing anything.
        kiro_string_replace_at(s, c.pos, c.len, c.replacement);
        EXPECT_EQ(s.text(), c.expected) << c.pos << "," << c.len << ",\"" << c.replacement << '"';
    }
}

// Sources that live inside the string itself must survive the buffer moving.
TEST(KiroStringTest, OwnContentsAsSource) {
    TestString s("abcdef");
    kiro_string_cat(s, s);
    EXPECT_EQ(s.text(), "abcdefabcdef");

    kiro_string_cat_str(s, kiro_string_get_cstr(s) + 6);
    EXPECT_EQ(s.text(), "abcdefabcdefabcdef");

    // Replaces the first byte with the whole 18-byte text. The result is those 18 bytes followed
    // by the 17 bytes that came after the replaced 'a', 35 bytes in all.
    kiro_string_replace_at(s, 0, 1, kiro_string_get_cstr(s));
    EXPECT_EQ(s.text(), "abcdefabcdefabcdefbcdefabcdefabcdef");

    // Takes 4 bytes from offset 3 of the 35-byte text, which serves as both source and target.
    kiro_string_set_n(s, s, 3, 4);
    EXPECT_EQ(s.text(), "defa");

    kiro_string_set_str(s, kiro_string_get_cstr(s) + 1);
    EXPECT_EQ(s.text(), "efa");
}

TEST(KiroStringTest, SetCopiesAndMove) {
    TestString source("a heap-sized source");
    TestString target("old");

    kiro_string_set(target, source);
    EXPECT_EQ(target.text(), source.text());
    // set copies into the target's own buffer rather than sharing the source's buffer.
    EXPECT_NE(target.get()->string.ptr, source.get()->string.ptr);

    // set_n clamps len to the bytes left after the offset: from offset 15 only 4 bytes remain, and
    // an offset equal to the size (19) yields an empty string.
    kiro_string_set_n(target, source, 2, 9);
    EXPECT_EQ(target.text(), "heap-size");
    kiro_string_set_n(target, source, 15, 100);
    EXPECT_EQ(target.text(), "urce");
    kiro_string_set_n(target, source, 19, 1);
    EXPECT_EQ(target.text(), "");

    // Raw handles are used here because kiro_string_move consumes copy, and a TestString would
    // free it a second time.
    KiroString* copy = kiro_string_alloc_set(source);
    EXPECT_TRUE(kiro_string_equal(copy, source));
    const char* buffer = copy->string.ptr;
    KiroString* destination = kiro_string_alloc_set_str("replaced");
    kiro_string_move(destination, copy);  // frees the handle `copy`
    // The heap buffer itself is handed over to destination rather than copied.
    EXPECT_EQ(destination->string.ptr, buffer);
    EXPECT_STREQ(kiro_string_get_cstr(destination), "a heap-sized source");
    kiro_string_free(destination);
}

TEST(KiroStringTest, Comparisons) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"abc", "abc", 0}, {"abc", "abd", -1}, {"abd", "abc", 1}, {"ab", "abc", -1},
        {"", "", 0},       {"", "a", -1},      {"\xff", "a", 1},  // bytes compare unsigned
    };
    for (const Case& c : cases) {
        TestString a(c.a);
        TestString b(c.b);
        // Only the sign of a comparison result is checked, so it is reduced to -1, 0 or 1.
        const auto sign = [](int value) { return (value > 0) - (value < 0); };
        EXPECT_EQ(sign(kiro_string_cmp(a, b)), c.sign) << c.a << " " << c.b;
        EXPECT_EQ(sign(kiro_string_cmp_str(a, c.b)), c.sign) << c.a << " " << c.b;
        EXPECT_EQ(kiro_string_equal(a, b), c.sign == 0) << c.a << " " << c.b;
    }
}

TEST(KiroStringTest, EqualityCountsEveryByteButComparisonStopsAtNul) {
    TestString a("x");
    TestString b("x");
    // Both strings become "x", a zero byte, then a differing byte. equal and hash look at all
    // three bytes, but cmp stops at the zero byte and reports the strings as equal.
    kiro_string_push_back(a, '\0');
    kiro_string_push_back(b, '\0');
    kiro_string_push_back(a, '1');
    kiro_string_push_back(b, '2');
    EXPECT_FALSE(kiro_string_equal(a, b));
    EXPECT_EQ(kiro_string_cmp(a, b), 0);
    EXPECT_NE(kiro_string_hash(a), kiro_string_hash(b));
}

TEST(KiroStringTest, StartWith) {
    TestString text("IntercomSrv");
    TestString prefix("Inter");
    TestString other("Intra");
    TestString longer("IntercomSrvX");
    TestString empty("");
    EXPECT_TRUE(kiro_string_start_with(text, prefix));
    // A string is a prefix of itself and the empty string is a prefix of any string; a longer
    // candidate never matches.
    EXPECT_TRUE(kiro_string_start_with(text, text));
    EXPECT_TRUE(kiro_string_start_with(text, empty));
    EXPECT_FALSE(kiro_string_start_with(text, other));
    EXPECT_FALSE(kiro_string_start_with(text, longer));
}

TEST(KiroStringTest, HashFollowsTheBytes) {
    TestString a("cli");
    TestString b("cli");
    TestString c("clj");
    EXPECT_EQ(kiro_string_hash(a), kiro_string_hash(b));
    EXPECT_NE(kiro_string_hash(a), kiro_string_hash(c));
}

TEST(KiroStringTest, PrintfGrowsOnceAndReturnsTheFullLength) {
    TestString s("");
    EXPECT_EQ(kiro_string_printf(s, "%s", "abcdef"), 6);
    EXPECT_TRUE(s.is_inline());  // six bytes fit inline

    const std::string expected = "sl_firmware_commit_dirty: false, target 40";
    EXPECT_EQ(
        kiro_string_printf(s, "%s_%s: %s, target %d", "sl_firmware", "commit_dirty", "false", 40),
        static_cast<int>(expected.size()));
    EXPECT_EQ(s.text(), expected);
    // The 42-byte result needs 43 bytes with the terminator, so the single growth lands at 43 * 3
    // / 2 = 64.
    EXPECT_EQ(s.heap_alloc(), (expected.size() + 1) * 3 / 2);  // one growth, to the result

    EXPECT_EQ(kiro_string_printf(s, "%d", 7), 1);  // replaces, keeping the buffer
    EXPECT_EQ(s.text(), "7");
    EXPECT_EQ(kiro_string_printf(s, "%s", ""), 0);
    EXPECT_TRUE(kiro_string_empty(s));
}

TEST(KiroStringTest, CatPrintfAppendsAndReturnsThePieceLength) {
    TestString s("line:");
    EXPECT_EQ(kiro_string_cat_printf(s, " %02X", 0xA), 3);
    // The return value counts only the appended piece: " 0A" is 3 bytes, and the second piece is 1
    // + 8 + 1 + 8 = 18.
    EXPECT_EQ(kiro_string_cat_printf(s, " %-8s|%.6f", "pad", 0.5), 18);
    EXPECT_EQ(s.text(), "line: 0A pad     |0.500000");

    std::string expected = s.text();
    for (int i = 0; i < 40; ++i) {
        kiro_string_cat_printf(s, "%d,", i);
        expected += std::to_string(i) + ",";
    }
    EXPECT_EQ(s.text(), expected);
}

TEST(KiroStringTest, MisuseIsFatal) {
    // With the threadsafe style, each death test re-runs the test binary. Each expected text is
    // matched against the crash output.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestString s("abc");
    EXPECT_DEATH(kiro_string_size(nullptr), "s != nullptr");
    EXPECT_DEATH(kiro_string_cat_str(s, nullptr), "str != nullptr");
    // Index 3 on a 3-byte string is fatal because reading a character needs index < size, whereas
    // a search start may equal the size.
    EXPECT_DEATH(kiro_string_get_char(s, 3), "index < size");
    EXPECT_DEATH(kiro_string_replace_at(s, 2, 2, "x"), "pos <= old_size");
    EXPECT_DEATH(kiro_string_set_n(s, s, 4, 1), "offset <= ref_size");
    EXPECT_DEATH(kiro_string_search_char(s, 'a', 4), "start <= text_size");
    // The deaths happen in child processes, so s is unchanged here and index 2 is still valid.
    EXPECT_EQ(kiro_string_get_char(s, 2), 'c');
}

}  // namespace
