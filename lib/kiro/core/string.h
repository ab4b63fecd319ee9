#pragma once
// KiroString: the runtime's growable, always NUL-terminated byte string behind an opaque handle.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// The text while it is short: six bytes and the terminator, the eighth byte holds the length.
struct KiroStringInlineText {
    char buffer[7];
    uint8_t size;
};

// The text once it has outgrown the inline buffer.
struct KiroStringHeapText {
    size_t size;   // characters, without the terminator
    size_t alloc;  // bytes of the buffer
};

// Short texts need no heap block besides the handle. The layout is visible for tests and
// debuggers; callers use the functions below.
struct KiroStringObject {
    char* ptr;  // the heap buffer, or null while the text is inline
    union {
        KiroStringInlineText stack;
        KiroStringHeapText heap;
    } u;
};

struct KiroString {
    KiroStringObject string;
};

// Every operation takes a valid handle; a null handle, a null text or an index out of range is
// a fatal check. Sizes and positions count bytes; comparisons are byte-wise.

KiroString* kiro_string_alloc();
KiroString* kiro_string_alloc_set(const KiroString* s);
KiroString* kiro_string_alloc_set_str(const char* cstr);
void kiro_string_free(KiroString* s);

// Empties the string and releases its heap buffer.
void kiro_string_reset(KiroString* s);

// `destination` takes over the contents of `source` and releases its own; the handle `source`
// is freed and must not be used again.
void kiro_string_move(KiroString* destination, KiroString* source);

void kiro_string_set(KiroString* s, const KiroString* source);
void kiro_string_set_str(KiroString* s, const char* cstr);
// `v` = at most `length` bytes of `ref` from `offset` (`offset` <= size of `ref`).
void kiro_string_set_n(KiroString* v, const KiroString* ref, size_t offset, size_t length);

// Valid until the next change of the string.
const char* kiro_string_get_cstr(const KiroString* s);
char kiro_string_get_char(const KiroString* v, size_t index);
size_t kiro_string_size(const KiroString* s);
bool kiro_string_empty(const KiroString* v);

void kiro_string_push_back(KiroString* v, char c);
void kiro_string_cat(KiroString* v, const KiroString* other);
void kiro_string_cat_str(KiroString* v, const char* str);

// Replace the contents with the formatted text (the runtime's printf engine); return its length,
// or a negative value on a formatting error, which leaves the string empty. The text is built
// in the string's own buffer, so no argument may point into `v`.
int kiro_string_printf(KiroString* v, const char* format, ...);
int kiro_string_vprintf(KiroString* v, const char* format, va_list args);
// Append the formatted text (built apart first, so arguments may point into `v`); return its
// length.
int kiro_string_cat_printf(KiroString* v, const char* format, ...);
int kiro_string_cat_vprintf(KiroString* v, const char* format, va_list args);

// Comparison of the NUL-terminated contents: negative, 0 or positive.
int kiro_string_cmp(const KiroString* s1, const KiroString* s2);
int kiro_string_cmp_str(const KiroString* s1, const char* str);
// Same length and same bytes.
bool kiro_string_equal(const KiroString* a, const KiroString* b);
bool kiro_string_start_with(const KiroString* v, const KiroString* prefix);

// First position >= `start` (<= size) of `needle` or `c`; SIZE_MAX when there is none.
size_t kiro_string_search_str(const KiroString* v, const char* needle, size_t start = 0);
size_t kiro_string_search_char(const KiroString* v, char c, size_t start = 0);

// Replaces the `len` bytes at `pos` by `str2` (`pos` + `len` <= size): `len` 0 inserts, an empty
// `str2` deletes.
void kiro_string_replace_at(KiroString* v, size_t pos, size_t len, const char* str2);

// Keeps the first `index` bytes (no change when `index` >= size).
void kiro_string_left(KiroString* v, size_t index);
// Drops the first `index` bytes (empty when `index` >= size).
void kiro_string_right(KiroString* v, size_t index);
// right(index), then left(size).
void kiro_string_mid(KiroString* v, size_t index, size_t size);
// Removes leading and trailing bytes that occur in `charac`.
void kiro_string_trim(KiroString* v, const char* charac);

// Hash of the bytes, only for keying in-memory maps.
size_t kiro_string_hash(const KiroString* v);
