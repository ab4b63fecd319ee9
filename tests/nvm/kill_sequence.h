/*
 * Generates the same operation history from a seed in both the writer and the checker, so they
 * agree on every step without sharing anything but the seed. operation() turns a seed and an index
 * into one operation on one of the trial keys. content() regenerates a write's bytes from its
 * value and length. data_state() and apply() give the text the verifier prints for a key, so
 * expected and observed states compare as plain strings.
 */
#pragma once
// The history the kill trials write: operation `index` of the history `seed`, the same in the
// writer and in the checker, and what a successful operation leaves in a key.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nvmkill {

// The twelve keys the trials use; operation() picks among them and EraseAll resets exactly these.
constexpr uint32_t kKeys[] = {0x0,     0x3,     0x10001, 0x10002, 0x2F000, 0x87200,
                              0x87201, 0x876FF, 0x88000, 0xC0000, 0xFFFFE, 0xFFFFF};
constexpr size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];

struct Operation {
    enum Kind : uint8_t { Write, Counter, Increment, Delete, EraseAll } kind;
    uint32_t key;
    uint32_t length;
    uint32_t value;
};

// Scrambles one 64-bit value into another with add, xor-shift and multiply steps; the same input
// always gives the same output, which is what makes the history repeatable.
inline uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Seed and index combine in wrapping 64-bit arithmetic, and separate bit fields of r choose each
// part. For example, roll 0–599 gives Write (60%), 600–749 Counter, 750–899 Increment, 900–994
// Delete and 995–999 EraseAll (0.5%). Length is 4089–4092 when bits 20–23 are zero (1 in 16), and
// 0–399 otherwise.
inline Operation operation(uint64_t seed, uint64_t index) {
    const uint64_t r = mix(seed * 1000003 + index);
    const uint32_t roll = r % 1000;
    const uint32_t key = kKeys[(r >> 10) % kKeyCount];
    const uint32_t length = (r >> 20) % 16 == 0 ? 4092 - (r >> 24) % 8 : (r >> 24) % 400;
    const auto value = static_cast<uint32_t>(r >> 32);
    const Operation::Kind kind = roll < 600   ? Operation::Write
                                 : roll < 750 ? Operation::Counter
                                 : roll < 900 ? Operation::Increment
                                 : roll < 995 ? Operation::Delete
                                              : Operation::EraseAll;
    return {kind, key, length, value};
}

// Byte i is the low byte of mix(value + i·0x100000001), so equal value and length always give
// equal bytes.
inline std::vector<uint8_t> content(uint32_t value, uint32_t length) {
    std::vector<uint8_t> bytes(length);
    for (uint32_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(mix(value + uint64_t{i} * 0x100000001ull));
    return bytes;
}

// 64-bit FNV-1a over the bytes; only used to shorten data into a comparable string.
inline uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (uint8_t byte : bytes)
        hash = (hash ^ byte) * 0x100000001B3ull;
    return hash;
}

// A key's state as the verifier prints it: "missing", "data LENGTH HASH" or "counter VALUE".
using State = std::map<uint32_t, std::string>;

inline std::string data_state(const std::vector<uint8_t>& bytes) {
    return "data " + std::to_string(bytes.size()) + " " + std::to_string(fnv1a(bytes));
}

// What a successful `op` makes of `state`.
inline State apply(State state, const Operation& op) {
    // State is taken by value and a changed copy is returned, so the caller keeps the state before
    // the operation.
    switch (op.kind) {
        case Operation::Write:
            state[op.key] = data_state(content(op.value, op.length));
            break;
        case Operation::Counter:
            state[op.key] = "counter " + std::to_string(op.value);
            break;
        case Operation::Increment:
            // Increment changes only a key that already holds a counter; operator[] inserts an
            // empty string for an absent key, which does not match. For example, "counter 41"
            // gives substr(8) "41", so "counter 42". The sum is 32-bit, so 4294967295 wraps to 0.
            if (state[op.key].rfind("counter ", 0) == 0) {
                const uint32_t value = static_cast<uint32_t>(std::stoul(state[op.key].substr(8)));
                state[op.key] = "counter " + std::to_string(value + 1);
            }
            break;
        case Operation::Delete:
            state[op.key] = "missing";
            break;
        case Operation::EraseAll:
            // Only the trial keys are reset; any other key in the map keeps its entry.
            for (uint32_t key : kKeys)
                state[key] = "missing";
            break;
    }
    return state;
}

}  // namespace nvmkill
