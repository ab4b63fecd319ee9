/*
 * Parses one line holding a single flat JSON object into a key-to-value map, and quotes text for
 * JSON output. A Parser moves one index through a string it holds by reference. object() reads
 * key/value pairs, value() picks the kind from the first character, and string, escape and number
 * advance the index as they consume. Values may be strings, booleans, null or finite numbers;
 * nested objects and arrays fail. The first error stores one message in error and stops the parse.
 */
#include "sim/connections/json_line.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace simdev {
namespace {

class Parser {
public:
    // text_ is a reference, so the string must outlive the parser; json_parse_object uses it only
    // within the one call.
    explicit Parser(const std::string& text) : text_(text) {}

    bool object(JsonObject* object, std::string* error) {
        skip_space();
        if (!consume('{')) {
            return fail(error, "expected an object");
        }
        skip_space();
        // "{}" gives an empty object with no error.
        if (consume('}')) {
            return end(error);
        }
        for (;;) {
            std::string key;
            JsonValue value;
            skip_space();
            if (!string(&key)) {
                return fail(error, "expected a key string");
            }
            skip_space();
            if (!consume(':')) {
                return fail(error, "expected ':'");
            }
            skip_space();
            if (!this->value(&value)) {
                return fail(error, "bad value for \"" + key + "\"");
            }
            (*object)[key] = value;
            skip_space();
            if (consume('}')) {
                return end(error);
            }
            if (!consume(',')) {
                return fail(error, "expected ',' or '}'");
            }
        }
    }

private:
    const std::string& text_;
    size_t at_ = 0;

    bool fail(std::string* error, const std::string& reason) {
        *error = reason;
        return false;
    }

    bool end(std::string* error) {
        skip_space();
        // Trailing whitespace is accepted, but anything else after the closing brace fails, as in
        // "{} x".
        return at_ == text_.size() || fail(error, "text after the object");
    }

    void skip_space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\r' || text_[at_] == '\n')) {
            ++at_;
        }
    }

    bool consume(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    bool literal(const char* word) {
        const std::string w(word);
        // compare clamps the length at the end of the text, so a short tail such as "tr" just
        // fails to match; at_ never passes the size, so the position is always valid.
        if (text_.compare(at_, w.size(), w) == 0) {
            at_ += w.size();
            return true;
        }
        return false;
    }

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    bool escape(std::string* out) {
        if (at_ >= text_.size()) {
            return false;
        }
        const char c = text_[at_++];
        switch (c) {
            case '"':
            case '\\':
            case '/':
                *out += c;
                return true;
            case 'b':
                *out += '\b';
                return true;
            case 'f':
                *out += '\f';
                return true;
            case 'n':
                *out += '\n';
                return true;
            case 'r':
                *out += '\r';
                return true;
            case 't':
                *out += '\t';
                return true;
            case 'u': {
                // All four hex digits must be present before the loop reads them.
                if (at_ + 4 > text_.size()) {
                    return false;
                }
                unsigned code = 0;
                for (int i = 0; i < 4; ++i) {
                    const int digit = hex_digit(text_[at_++]);
                    if (digit < 0)
                        return false;
                    code = code << 4 | static_cast<unsigned>(digit);
                }
                // Names and pins are ASCII; other code points are kept as '?'.
                *out += code < 0x80 ? static_cast<char>(code) : '?';
                return true;
            }
            default:
                return false;
        }
    }

    bool string(std::string* out) {
        if (!consume('"')) {
            return false;
        }
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                return true;
            }
            // Raw control bytes inside a string are rejected and must arrive escaped.
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            if (c == '\\') {
                if (!escape(out))
                    return false;
            } else {
                *out += c;
            }
        }
        // Running off the end without a closing quote fails the string.
        return false;
    }

    bool number(double* out) {
        const char* start = text_.c_str() + at_;
        char* end = nullptr;
        // c_str() is NUL-terminated, so strtod stops at the end of the line at the latest.
        const double value = std::strtod(start, &end);
        // Overflow such as 1e999 makes strtod return infinity, which isfinite rejects.
        if (end == start || !std::isfinite(value)) {
            return false;
        }
        at_ += static_cast<size_t>(end - start);
        *out = value;
        return true;
    }

    bool value(JsonValue* value) {
        if (at_ >= text_.size()) {
            return false;
        }
        const char c = text_[at_];
        if (c == '"') {
            value->kind = JsonValue::Kind::String;
            return string(&value->text);
        }
        if (literal("true") || literal("false")) {
            value->kind = JsonValue::Kind::Bool;
            // Only the first character is needed, because the literal has already matched: 't'
            // means true.
            value->boolean = c == 't';
            return true;
        }
        if (literal("null")) {
            value->kind = JsonValue::Kind::Null;
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            value->kind = JsonValue::Kind::Number;
            return number(&value->number);
        }
        // Any other first character fails the value, and object() reports it as a bad value for
        // that key.
        return false;  // nested objects and arrays are not part of the protocol
    }
};

}  // namespace

bool json_parse_object(const std::string& line, JsonObject* object, std::string* error) {
    // The map is cleared first, so on failure it may hold the pairs read before the error.
    object->clear();
    return Parser(line).object(object, error);
}

std::string json_quote(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Only quotes, backslashes and control bytes are escaped; bytes of 0x80 and above are
        // copied through unchanged.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace simdev
