// Writes Matter TLV into a fixed buffer. Integers use the smallest encoding that holds the
// value; profile tags use the common form for profile 0, the implicit form for
// ImplicitProfileId and the fully qualified form otherwise. Each call writes a whole element or
// nothing (CHIP_ERROR_BUFFER_TOO_SMALL); room for the end of every open container is reserved
// when it is started, so EndContainer cannot run out of space.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/core/chip_error.h"
#include "chip/core/tlv_reader.h"
#include "chip/core/tlv_types.h"
#include "chip/core/types.h"

namespace chip::TLV {

class TLVWriter {
public:
    uint32_t ImplicitProfileId = kProfileIdNotSpecified;

    void Init(uint8_t* buffer, size_t size);
    void Init(MutableByteSpan buffer) { Init(buffer.data(), buffer.size()); }

    CHIP_ERROR Put(Tag tag, int8_t value) { return PutSigned(tag, value); }
    CHIP_ERROR Put(Tag tag, int16_t value) { return PutSigned(tag, value); }
    CHIP_ERROR Put(Tag tag, int32_t value) { return PutSigned(tag, value); }
    CHIP_ERROR Put(Tag tag, int64_t value) { return PutSigned(tag, value); }
    CHIP_ERROR Put(Tag tag, uint8_t value) { return PutUnsigned(tag, value); }
    CHIP_ERROR Put(Tag tag, uint16_t value) { return PutUnsigned(tag, value); }
    CHIP_ERROR Put(Tag tag, uint32_t value) { return PutUnsigned(tag, value); }
    CHIP_ERROR Put(Tag tag, uint64_t value) { return PutUnsigned(tag, value); }
    CHIP_ERROR Put(Tag tag, float value);
    CHIP_ERROR Put(Tag tag, double value);
    CHIP_ERROR Put(Tag tag, ByteSpan value) { return PutBytes(tag, value.data(), value.size()); }
    CHIP_ERROR Put(Tag tag, CharSpan value) { return PutString(tag, value.data(), value.size()); }
    CHIP_ERROR PutBoolean(Tag tag, bool value);
    CHIP_ERROR PutNull(Tag tag);
    CHIP_ERROR PutBytes(Tag tag, const uint8_t* data, size_t length);
    CHIP_ERROR PutString(Tag tag, const char* text);
    CHIP_ERROR PutString(Tag tag, const char* text, size_t length);

    CHIP_ERROR StartContainer(Tag tag, TLVType type, TLVType& outer_type);
    CHIP_ERROR EndContainer(TLVType outer_type);

    // Copies the reader's current element (a container with all its contents) under `tag`.
    CHIP_ERROR CopyElement(Tag tag, TLVReader& reader);
    CHIP_ERROR CopyElement(TLVReader& reader) { return CopyElement(reader.GetTag(), reader); }

    // CHIP_ERROR_TLV_CONTAINER_OPEN while a container is still open.
    CHIP_ERROR Finalize() const;
    size_t GetLengthWritten() const { return length_; }
    TLVType GetContainerType() const { return container_type_; }

private:
    CHIP_ERROR PutSigned(Tag tag, int64_t value);
    CHIP_ERROR PutUnsigned(Tag tag, uint64_t value);
    // Writes control byte, tag and `field_size` bytes of `field`, then `data_length` bytes.
    CHIP_ERROR WriteElement(Tag tag, uint8_t element, uint64_t field, size_t field_size,
                            const uint8_t* data, size_t data_length);
    CHIP_ERROR CopyContainerContents(TLVReader& reader);

    uint8_t* buffer_ = nullptr;
    size_t capacity_ = 0;  // usable bytes: the buffer minus what open containers reserved
    size_t length_ = 0;
    TLVType container_type_ = kTLVType_NotSpecified;
    unsigned depth_ = 0;
};

}  // namespace chip::TLV
