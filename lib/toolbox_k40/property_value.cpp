/*
 * Joins text parts into a key, fills the value from a format or a plain text, and hands the pair
 * to the context's callback.
 */
#include "toolbox_k40/property_value.h"

#include <cstdarg>

#include "kiro/core/check.h"

void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned int nparts, ...) {
    kiro_check(ctx != nullptr && ctx->out != nullptr);
    va_list args;
    va_start(args, nparts);
    kiro_string_set_str(ctx->key, "");  // keeps the buffer for the next property
    for (unsigned int part = 0; part < nparts; ++part) {
        if (part > 0) {
            kiro_string_push_back(ctx->key, ctx->sep);
        }
        kiro_string_cat_str(ctx->key, va_arg(args, const char*));
    }
    if (fmt != nullptr) {
        // By now args has passed the key parts, so the format sees only the arguments after them.
        kiro_string_vprintf(ctx->value, fmt, args);
    } else {
        kiro_string_set_str(ctx->value, va_arg(args, const char*));
    }
    va_end(args);
    ctx->out(kiro_string_get_cstr(ctx->key), kiro_string_get_cstr(ctx->value), ctx->last,
             ctx->context);
}
