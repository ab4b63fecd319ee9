// Typed values to and from TLV, the way attribute values and command fields are carried:
// booleans, integers, enums (their underlying integer), strings, nullables, lists and structures
// (any type with `Encode(TLVWriter&, Tag) const` / `Decode(TLVReader&)`).
#pragma once

#include <concepts>
#include <span>
#include <type_traits>

#include "chip/app/data_model/nullable.h"
#include "chip/core/chip_error.h"
#include "chip/core/tlv_reader.h"
#include "chip/core/tlv_writer.h"
#include "chip/core/types.h"

namespace chip::app::DataModel {

template <class T>
concept EncodableStruct = requires(const T& value, TLV::TLVWriter& writer, TLV::Tag tag) {
    { value.Encode(writer, tag) } -> std::same_as<CHIP_ERROR>;
};

template <class T>
concept DecodableStruct = requires(T& value, TLV::TLVReader& reader) {
    { value.Decode(reader) } -> std::same_as<CHIP_ERROR>;
};

inline CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag, bool value) {
    return writer.PutBoolean(tag, value);
}

// bool is excluded so booleans go only through the PutBoolean overload and are never written as
// integers.
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) CHIP_ERROR
    Encode(TLV::TLVWriter& writer, TLV::Tag tag, T value) {
    return writer.Put(tag, value);
}

template <class T>
requires std::is_enum_v<T> CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag, T value) {
    // Written as its underlying integer; an enum over uint8_t with value 2 goes out as the
    // unsigned integer 2.
    return writer.Put(tag, static_cast<std::underlying_type_t<T>>(value));
}

inline CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag, CharSpan value) {
    return writer.Put(tag, value);
}

inline CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag, ByteSpan value) {
    return writer.Put(tag, value);
}

// Structures write themselves under the given tag.
template <EncodableStruct T>
CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag, const T& value) {
    return value.Encode(writer, tag);
}

template <class T>
CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag, const Nullable<T>& value) {
    // A null value is written as TLV null under the same tag; otherwise the inner value is encoded
    // with that tag through the matching overload.
    if (value.IsNull()) {
        return writer.PutNull(tag);
    }
    return Encode(writer, tag, value.Value());
}

// Spans of char or uint8_t elements are never encoded as arrays by this overload.
template <class T>
requires(!std::is_same_v<std::remove_const_t<T>, char> &&
         !std::is_same_v<std::remove_const_t<T>, uint8_t>) CHIP_ERROR
    Encode(TLV::TLVWriter& writer, TLV::Tag tag, std::span<T> list) {
    TLV::TLVType outer;
    // Each item gets an anonymous tag inside the array, and the first failing item returns its
    // error at once; an empty span gives an empty array.
    ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Array, outer));
    for (const auto& item : list) {
        ReturnErrorOnFailure(Encode(writer, TLV::AnonymousTag(), item));
    }
    return writer.EndContainer(outer);
}

inline CHIP_ERROR Decode(TLV::TLVReader& reader, bool& value) {
    return reader.Get(value);
}

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) CHIP_ERROR
    Decode(TLV::TLVReader& reader, T& value) {
    return reader.Get(value);
}

template <class T>
requires std::is_enum_v<T> CHIP_ERROR Decode(TLV::TLVReader& reader, T& value) {
    // Reads the raw underlying integer and casts it without checking, so a value with no named
    // enumerator reaches the caller unchanged.
    std::underlying_type_t<T> raw;
    ReturnErrorOnFailure(reader.Get(raw));
    value = static_cast<T>(raw);
    return CHIP_NO_ERROR;
}

inline CHIP_ERROR Decode(TLV::TLVReader& reader, CharSpan& value) {
    return reader.Get(value);
}

inline CHIP_ERROR Decode(TLV::TLVReader& reader, ByteSpan& value) {
    return reader.Get(value);
}

template <DecodableStruct T>
CHIP_ERROR Decode(TLV::TLVReader& reader, T& value) {
    return value.Decode(reader);
}

template <class T>
CHIP_ERROR Decode(TLV::TLVReader& reader, Nullable<T>& value) {
    // A TLV null at the reader's position sets the value null; anything else is decoded into the
    // storage SetNonNull returns.
    if (reader.GetType() == TLV::kTLVType_Null) {
        value.SetNull();
        return CHIP_NO_ERROR;
    }
    return Decode(reader, value.SetNonNull());
}

}  // namespace chip::app::DataModel
