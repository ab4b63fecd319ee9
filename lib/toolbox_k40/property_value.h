#pragma once
// Key/value property output: keys built from parts joined by a separator, values given as text
// or formatted, each pair handed to a callback.
#include "kiro/core/string.h"

typedef void (*PropertyValueCallback)(const char* key, const char* value, bool last, void* context);

struct PropertyValueContext {
    KiroString* key;    // reused for every property
    KiroString* value;  // reused for every property
    PropertyValueCallback out;
    char sep;
    bool last;  // passed through to `out`
    void* context;
};

// The first `nparts` variable arguments (texts) make the key, joined by `sep`. With `fmt`, the
// remaining arguments are formatted by it into the value; without, the next argument is the
// value text. Then `out` gets the pair.
void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned int nparts, ...);
