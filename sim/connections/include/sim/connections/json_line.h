#pragma once
// The bench protocol's JSON: one flat object per line, values that are strings, numbers,
// booleans or null. Enough for commands and replies; anything else is an error, never a crash.
#include <map>
#include <string>

namespace simdev {

struct JsonValue {
    enum class Kind { String, Number, Bool, Null } kind = Kind::Null;
    std::string text;
    double number = 0;
    bool boolean = false;
};

using JsonObject = std::map<std::string, JsonValue>;

// Parses `line` as one flat object; false with a short reason otherwise.
bool json_parse_object(const std::string& line, JsonObject* object, std::string* error);
// A JSON string literal for `text`, control characters escaped.
std::string json_quote(const std::string& text);

}  // namespace simdev
