/*
 * Implements a growable byte string whose object either keeps short text in an inline buffer,
 * marked by a null ptr, or points at a heap block with its own size and allocated length. The
 * helpers in the anonymous namespace hide that choice: data, size and capacity read whichever form
 * is live, reserve moves inline text to the heap or reallocates it, and set_size rewrites the
 * terminator on every call. assign and append accept source bytes that lie inside the target.
 * Formatting writes straight into the buffer and, if the first pass did not fit, grows and
 * reformats once. The public functions check their arguments and then call these helpers.
 */
#include "kiro/core/string.h"

#include <cstring>
#include <cstdlib>
#include <functional>

#include "kiro/core/check.h"
#include "print/printf_tiny.h"

// Broken contracts crash with the failed expression as the message.
#define KIRO_STRING_ASSERT(expression) kiro_assert(expression, #expression)

namespace {

// The inline buffer's full size, terminator included, is the capacity of an inline string.
constexpr size_t kInlineCapacity = sizeof(KiroStringInlineText::buffer);

bool is_inline(const KiroStringObject& s) {
    return s.ptr == nullptr;
}

char* data(KiroStringObject& s) {
    return is_inline(s) ? s.u.stack.buffer : s.ptr;
}

const char* data(const KiroStringObject& s) {
    return is_inline(s) ? s.u.stack.buffer : s.ptr;
}

size_t size(const KiroStringObject& s) {
    return is_inline(s) ? s.u.stack.size : s.u.heap.size;
}

// Bytes the text and its terminator may use without growing.
size_t capacity(const KiroStringObject& s) {
    return is_inline(s) ? kInlineCapacity : s.u.heap.alloc;
}

void set_size(KiroStringObject& s, size_t length) {
    if (is_inline(s)) {
        s.u.stack.size = static_cast<uint8_t>(length);
    } else {
        s.u.heap.size = length;
    }
    // Writes the terminator at data[length], so length must stay below capacity.
    data(s)[length] = '\0';
}

void init(KiroStringObject& s) {
    s.ptr = nullptr;
    // Value-initialises the inline form to size 0 with a zeroed buffer, so the text is empty and
    // terminated.
    s.u.stack = KiroStringInlineText{};
}

void release(KiroStringObject& s) {
    // free on a null ptr, as in the inline form, does nothing.
    free(s.ptr);
    init(s);
}

// Makes room for `needed` bytes (text and terminator). Grows to half again what is needed so
// that appending a byte at a time reallocates only now and then.
char* reserve(KiroStringObject& s, size_t needed) {
    if (needed <= capacity(s)) {
        return data(s);
    }
    // For example, needing 40 bytes allocates 60.
    const size_t alloc = needed + needed / 2;
    if (is_inline(s)) {
        // The inline text is saved before s.u.heap is written, and its terminator is copied along
        // with it.
        const KiroStringInlineText text = s.u.stack;
        s.ptr = static_cast<char*>(malloc(alloc));
        memcpy(s.ptr, text.buffer, text.size + 1U);
        s.u.heap = KiroStringHeapText{text.size, alloc};
    } else {
        s.ptr = static_cast<char*>(realloc(s.ptr, alloc));
        s.u.heap.alloc = alloc;
    }
    return s.ptr;
}

bool points_into(const KiroStringObject& s, const char* bytes) {
    const char* begin = data(s);
    // std::less and std::greater_equal give a total order over pointers, so testing a pointer from
    // an unrelated object is well defined.
    return std::greater_equal<const char*>()(bytes, begin) &&
           std::less<const char*>()(bytes, begin + capacity(s));
}

// Replaces the text; `bytes` may lie inside the string itself.
void assign(KiroStringObject& s, const char* bytes, size_t length) {
    char* target = reserve(s, length + 1);  // text from inside never needs to grow
    memmove(target, bytes, length);
    set_size(s, length);
}

// Appends; `bytes` may lie inside the string itself.
void append(KiroStringObject& s, const char* bytes, size_t length) {
    const size_t old_size = size(s);
    const bool inside = points_into(s, bytes);
    // The offset is taken before reserve, which may move the text. For "abc" appending itself,
    // offset 0 is then read from the new buffer, giving "abcabc".
    const size_t offset = inside ? static_cast<size_t>(bytes - data(s)) : 0;
    char* target = reserve(s, old_size + length + 1);
    memcpy(target + old_size, inside ? target + offset : bytes, length);
    set_size(s, old_size + length);
}

int format(KiroStringObject& s, const char* format_text, va_list args) {
    va_list second_pass;
    va_copy(second_pass, args);
    // The first pass writes into the current buffer and returns the full length it needed, which
    // may exceed what fit.
    const int length = printf_tiny_vsnprintf(data(s), capacity(s), format_text, args);
    // For example, a heap string of capacity 16 with 20 characters of output: 21 ≥ 16, so it grows
    // to 31 bytes and formats again from second_pass, because the first pass consumed args.
    if (length > 0 && static_cast<size_t>(length) + 1 >= capacity(s)) {
        char* target = reserve(s, static_cast<size_t>(length) + 1);
        const int again = printf_tiny_vsnprintf(target, capacity(s), format_text, second_pass);
        KIRO_STRING_ASSERT(again == length);
    }
    va_end(second_pass);
    // A negative result leaves the string empty.
    set_size(s, length < 0 ? 0 : static_cast<size_t>(length));
    return length;
}

bool occurs_in(char c, const char* set) {
    // strchr finds the terminator when searching for '\0', so NUL is excluded here or it would
    // match every set.
    return c != '\0' && strchr(set, c) != nullptr;
}

}  // namespace

KiroString* kiro_string_alloc() {
    KiroString* s = static_cast<KiroString*>(malloc(sizeof(KiroString)));
    init(s->string);
    return s;
}

KiroString* kiro_string_alloc_set(const KiroString* s) {
    KIRO_STRING_ASSERT(s != nullptr);
    KiroString* copy = kiro_string_alloc();
    assign(copy->string, data(s->string), size(s->string));
    return copy;
}

KiroString* kiro_string_alloc_set_str(const char* cstr) {
    KIRO_STRING_ASSERT(cstr != nullptr);
    KiroString* s = kiro_string_alloc();
    assign(s->string, cstr, strlen(cstr));
    return s;
}

void kiro_string_free(KiroString* s) {
    KIRO_STRING_ASSERT(s != nullptr);
    release(s->string);
    free(s);
}

void kiro_string_reset(KiroString* s) {
    KIRO_STRING_ASSERT(s != nullptr);
    release(s->string);
}

void kiro_string_move(KiroString* destination, KiroString* source) {
    KIRO_STRING_ASSERT(destination != nullptr);
    KIRO_STRING_ASSERT(source != nullptr);
    KIRO_STRING_ASSERT(destination != source);
    release(destination->string);
    // The destination takes over the source's object, heap block included, so the source struct is
    // freed without releasing its text.
    destination->string = source->string;
    free(source);
}

void kiro_string_set(KiroString* s, const KiroString* source) {
    KIRO_STRING_ASSERT(s != nullptr);
    KIRO_STRING_ASSERT(source != nullptr);
    assign(s->string, data(source->string), size(source->string));
}

void kiro_string_set_str(KiroString* s, const char* cstr) {
    KIRO_STRING_ASSERT(s != nullptr);
    KIRO_STRING_ASSERT(cstr != nullptr);
    assign(s->string, cstr, strlen(cstr));
}

void kiro_string_set_n(KiroString* v, const KiroString* ref, size_t offset, size_t length) {
    KIRO_STRING_ASSERT(v != nullptr);
    KIRO_STRING_ASSERT(ref != nullptr);
    const size_t ref_size = size(ref->string);
    KIRO_STRING_ASSERT(offset <= ref_size);
    const size_t available = ref_size - offset;
    // Clamps to what remains after offset: "hello" with offset 3 and length 10 gives "lo".
    assign(v->string, data(ref->string) + offset, length < available ? length : available);
}

const char* kiro_string_get_cstr(const KiroString* s) {
    KIRO_STRING_ASSERT(s != nullptr);
    return data(s->string);
}

char kiro_string_get_char(const KiroString* v, size_t index) {
    KIRO_STRING_ASSERT(v != nullptr);
    KIRO_STRING_ASSERT(index < size(v->string));
    return data(v->string)[index];
}

size_t kiro_string_size(const KiroString* s) {
    KIRO_STRING_ASSERT(s != nullptr);
    return size(s->string);
}

bool kiro_string_empty(const KiroString* v) {
    return kiro_string_size(v) == 0;
}

void kiro_string_push_back(KiroString* v, char c) {
    KIRO_STRING_ASSERT(v != nullptr);
    append(v->string, &c, 1);
}

void kiro_string_cat(KiroString* v, const KiroString* other) {
    KIRO_STRING_ASSERT(v != nullptr);
    KIRO_STRING_ASSERT(other != nullptr);
    append(v->string, data(other->string), size(other->string));
}

void kiro_string_cat_str(KiroString* v, const char* str) {
    KIRO_STRING_ASSERT(v != nullptr);
    KIRO_STRING_ASSERT(str != nullptr);
    append(v->string, str, strlen(str));
}

int kiro_string_printf(KiroString* v, const char* format_text, ...) {
    va_list args;
    va_start(args, format_text);
    const int length = kiro_string_vprintf(v, format_text, args);
    va_end(args);
    return length;
}

int kiro_string_vprintf(KiroString* v, const char* format_text, va_list args) {
    KIRO_STRING_ASSERT(v != nullptr);
    KIRO_STRING_ASSERT(format_text != nullptr);
    return format(v->string, format_text, args);
}

int kiro_string_cat_printf(KiroString* v, const char* format_text, ...) {
    va_list args;
    va_start(args, format_text);
    const int length = kiro_string_cat_vprintf(v, format_text, args);
    va_end(args);
    return length;
}

int kiro_string_cat_vprintf(KiroString* v, const char* format_text, va_list args) {
    KIRO_STRING_ASSERT(v != nullptr);
    KIRO_STRING_ASSERT(format_text != nullptr);
    KiroStringObject piece;
    init(piece);
    const int length = format(piece, format_text, args);
    // Formatting into a separate piece keeps the first pass from overwriting the existing text.
    append(v->string, data(piece), size(piece));
    release(piece);
    return length;
}

int kiro_string_cmp(const KiroString* s1, const KiroString* s2) {
    KIRO_STRING_ASSERT(s2 != nullptr);
    // s1 is checked by kiro_string_cmp_str.
    return kiro_string_cmp_str(s1, data(s2->string));
}

int kiro_string_cmp_str(const KiroString* s1, const char* str) {
    KIRO_STRING_ASSERT(s1 != nullptr);
    KIRO_STRING_ASSERT(str != nullptr);
    // Compares only up to the first NUL, unlike kiro_string_equal, which compares all size bytes.
    return strcmp(data(s1->string), str);
}

bool kiro_string_equal(const KiroString* a, const KiroString* b) {
    KIRO_STRING_ASSERT(a != nullptr);
    KIRO_STRING_ASSERT(b != nullptr);
    // Sizes and all bytes are compared, so text holding a NUL byte is told apart.
    return size(a->string) == size(b->string) &&
           memcmp(data(a->string), data(b->string), size(a->string)) == 0;
}

bool kiro_string_start_with(const KiroString* v, const KiroString* prefix) {
    KIRO_STRING_ASSERT(v != nullptr);
    KIRO_STRING_ASSERT(prefix != nullptr);
    return size(prefix->string) <= size(v->string) &&
           memcmp(data(v->string), data(prefix->string), size(prefix->string)) == 0;
}

size_t kiro_string_search_str(const KiroString* v, const char* needle, size_t start) {
    KIRO_STRING_ASSERT(v != nullptr);
    KIRO_STRING_ASSERT(needle != nullptr);
    const size_t text_size = size(v->string);
    KIRO_STRING_ASSERT(start <= text_size);
    const size_t needle_size = strlen(needle);
    const char* text = data(v->string);
    // An empty needle matches at start; if nothing is found, the result is SIZE_MAX.
    for (size_t position = start; position + needle_size <= text_size; ++position) {
        if (memcmp(text + position, needle, needle_size) == 0) {
            return position;
        }
    }
    return SIZE_MAX;
}

size_t kiro_string_search_char(const KiroString* v, char c, size_t start) {
    KIRO_STRING_ASSERT(v != nullptr);
    const size_t text_size = size(v->string);
    KIRO_STRING_ASSERT(start <= text_size);
    const char* text = data(v->string);
    // With start equal to the size, the search covers zero bytes and finds nothing.
    const void* found = memchr(text + start, c, text_size - start);
    return found == nullptr ? SIZE_MAX
                            : static_cast<size_t>(static_cast<const char*>(found) - text);
}

void kiro_string_replace_at(KiroString* v, size_t pos, size_t len, const char* str2) {
    KIRO_STRING_ASSERT(v != nullptr);
    KIRO_STRING_ASSERT(str2 != nullptr);
    KiroStringObject& s = v->string;
    const size_t old_size = size(s);
    KIRO_STRING_ASSERT(pos <= old_size && len <= old_size - pos);
    // The tail shift and any reallocation below could move or overwrite the replacement, so it is
    // copied into a temporary and the call is repeated with that copy.
    if (points_into(s, str2)) {
        // The replacement would move under our feet: take a copy of it first.
        KiroString copy;
        init(copy.string);
        assign(copy.string, str2, strlen(str2));
        kiro_string_replace_at(v, pos, len, data(copy.string));
        release(copy.string);
        return;
    }
    const size_t insert_size = strlen(str2);
    const size_t tail_size = old_size - pos - len;
    const size_t new_size = old_size - len + insert_size;
    char* text = reserve(s, new_size + 1);
    // The tail moves before the insert is written so it is not overwritten: "abcdef" with pos 1,
    // len 2 and "XYZW" moves "def" from 3 to 5 and gives "aXYZWdef".
    memmove(text + pos + insert_size, text + pos + len, tail_size);
    memcpy(text + pos, str2, insert_size);
    set_size(s, new_size);
}

void kiro_string_left(KiroString* v, size_t index) {
    KIRO_STRING_ASSERT(v != nullptr);
    // An index at or past the size leaves the text unchanged.
    if (index < size(v->string)) {
        set_size(v->string, index);
    }
}

void kiro_string_right(KiroString* v, size_t index) {
    KIRO_STRING_ASSERT(v != nullptr);
    const size_t old_size = size(v->string);
    const size_t dropped = index < old_size ? index : old_size;
    // Drops the first index bytes, so "abcdef" with index 2 becomes "cdef"; the source lies inside
    // the string, which assign allows.
    assign(v->string, data(v->string) + dropped, old_size - dropped);
}

void kiro_string_mid(KiroString* v, size_t index, size_t length) {
    // Drops index bytes and then keeps length bytes: "abcdef" with 1 and 3 gives "bcd".
    kiro_string_right(v, index);
    kiro_string_left(v, length);
}

void kiro_string_trim(KiroString* v, const char* charac) {
    KIRO_STRING_ASSERT(v != nullptr);
    KIRO_STRING_ASSERT(charac != nullptr);
    const char* text = data(v->string);
    size_t begin = 0;
    size_t end = size(v->string);
    // Leading and trailing bytes found in charac are skipped; a string made only of them ends up
    // empty.
    while (begin < end && occurs_in(text[begin], charac)) {
        ++begin;
    }
    while (end > begin && occurs_in(text[end - 1], charac)) {
        --end;
    }
    assign(v->string, text + begin, end - begin);
}

// FNV-1a in the width of size_t.
size_t kiro_string_hash(const KiroString* v) {
    KIRO_STRING_ASSERT(v != nullptr);
    constexpr bool kWide = sizeof(size_t) == 8;
    constexpr size_t kOffsetBasis =
        kWide ? static_cast<size_t>(0xCBF29CE484222325ULL) : 0x811C9DC5U;
    constexpr size_t kPrime = kWide ? static_cast<size_t>(0x100000001B3ULL) : 0x01000193U;
    size_t hash = kOffsetBasis;
    const char* text = data(v->string);
    for (size_t i = 0; i < size(v->string); ++i) {
        // Bytes go through unsigned char, so the hash does not depend on whether char is signed;
        // an empty string hashes to the offset basis.
        hash = (hash ^ static_cast<unsigned char>(text[i])) * kPrime;
    }
    return hash;
}
