/*
 * Frames messages on the virtual wire as a type byte, a 16-bit little-endian length and the
 * payload, and decodes a byte stream back into messages. WireDecoder gathers the header one byte
 * at a time and then the payload, across any number of feed calls. It hands each complete message
 * to handler_, and consumes without delivering any message whose length does not suit its type.
 */
#include "k40host/wire.h"

namespace k40host {

void wire_encode(WireType type, std::span<const uint8_t> payload, std::vector<uint8_t>& out) {
    out.push_back(static_cast<uint8_t>(type));
    // Low byte first: a 300-byte payload gives the length bytes 2C 01.
    out.push_back(static_cast<uint8_t>(payload.size() & 0xFF));
    out.push_back(static_cast<uint8_t>(payload.size() >> 8));
    out.insert(out.end(), payload.begin(), payload.end());
}

namespace {

bool length_valid(uint8_t type, size_t length) {
    switch (static_cast<WireType>(type)) {
        // Hello allows up to 64 bytes, Data 1 to kWireDataMax, and Line and Hold exactly one byte;
        // an unknown type is always skipped.
        case WireType::Hello:
            return length <= 64;
        case WireType::Data:
            return length >= 1 && length <= kWireDataMax;
        case WireType::Line:
        case WireType::Hold:
            return length == 1;
    }
    return false;
}

}  // namespace

void WireDecoder::feed(std::span<const uint8_t> bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        if (header_size_ < kWireHeaderSize) {
            header_[header_size_++] = bytes[at++];
            if (header_size_ == kWireHeaderSize) {
                start_payload();
            }
            continue;
        }
        // Takes no more than the current message still needs, so the next byte begins a new
        // header.
        const size_t take = std::min(bytes.size() - at, payload_expected_ - payload_.size());
        if (!skipping_) {
            payload_.insert(payload_.end(), bytes.begin() + at, bytes.begin() + at + take);
        } else {
            // Growing the buffer keeps payload_.size() as the progress count, so the completion
            // test below works for skipped messages too.
            payload_.resize(payload_.size() + take);  // only counted
        }
        at += take;
        if (payload_.size() == payload_expected_) {
            end_message();
        }
    }
}

void WireDecoder::start_payload() {
    // Header bytes 2C 01 give 300.
    payload_expected_ = header_[1] | static_cast<size_t>(header_[2]) << 8;
    payload_.clear();
    skipping_ = !length_valid(header_[0], payload_expected_);
    // A zero-length message has no payload byte to trigger completion in feed, so it ends here.
    if (payload_expected_ == 0) {
        end_message();
    }
}

void WireDecoder::end_message() {
    if (!skipping_) {
        handler_(static_cast<WireType>(header_[0]), payload_);
    }
    // Reset so the next byte starts a new header.
    header_size_ = 0;
    payload_expected_ = 0;
    payload_.clear();
    skipping_ = false;
}

}  // namespace k40host
