// A value that may be null (nullable attributes and fields).
#pragma once

#include <optional>
#include <utility>

namespace chip::app::DataModel {

struct NullNullable {};
inline constexpr NullNullable NullNullable_v{};

// Null is an empty std::optional; private inheritance hides the rest of optional's interface, so
// only these members are reachable.
template <class T>
class Nullable : private std::optional<T> {
public:
    Nullable() = default;
    // Implicit, so assigning or returning NullNullable_v yields a null value.
    constexpr Nullable(NullNullable) {}  // NOLINT: implicit like the SDK's
    constexpr explicit Nullable(const T& value) : std::optional<T>(value) {}

    bool IsNull() const { return !this->has_value(); }
    void SetNull() { this->reset(); }
    T& SetNonNull(const T& value) { return this->emplace(value); }
    T& SetNonNull() { return this->emplace(); }
    // Undefined on a null value: check IsNull first.
    const T& Value() const { return **this; }
    T& Value() { return **this; }
    T ValueOr(const T& fallback) const { return this->value_or(fallback); }

    // Two nulls compare equal; null never equals a non-null value.
    bool operator==(const Nullable& other) const {
        return static_cast<const std::optional<T>&>(*this) ==
               static_cast<const std::optional<T>&>(other);
    }
};

}  // namespace chip::app::DataModel
