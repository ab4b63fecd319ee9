// Message counters: what a sender stamps on each message and how a receiver detects duplicates.
//
// Senders: the global counter for unsecured messages and one counter per secure session both
// start at a random value in [1, 2^28]. A secure session's counter never wraps: once the last
// value is used the session cannot send any more (CHIP_ERROR_MESSAGE_COUNTER_EXHAUSTED).
//
// Receivers keep the largest counter seen from the peer and a bitmap of the 32 counters just
// below it. A counter is new when it is above the maximum or inside the window and not yet seen.
// On secure unicast sessions counters never wrap, so anything at or below the window is a
// duplicate. Unsecured messages may wrap (the comparison is modulo 2^32) and a peer that
// restarted may begin anywhere, so a counter behind the window is accepted and restarts the
// window.
#pragma once

#include <cstdint>

#include "chip/core/chip_error.h"
#include "chip/core/random_source.h"

namespace chip::Transport {

constexpr uint32_t kMessageCounterWindowSize = 32;

class MessageCounter {
public:
    // Starts at a random value in [1, 2^28].
    void Init(RandomSource& random) { next_ = (random.NextUInt32() & 0x0FFFFFFFu) + 1; }
    void SetNext(uint32_t next) { next_ = next; }
    uint32_t Peek() const { return next_; }
    // Secure sessions: fails once 0xFFFFFFFF has been used.
    CHIP_ERROR AdvanceNoWrap(uint32_t& counter);
    // Unsecured messages: wraps to 0.
    uint32_t AdvanceWrapping() { return next_++; }

private:
    uint32_t next_ = 1;
    bool exhausted_ = false;
};

class PeerMessageCounter {
public:
    enum class Kind : uint8_t { kSecureUnicast, kUnsecured };
    explicit PeerMessageCounter(Kind kind = Kind::kSecureUnicast) : kind_(kind) {}

    // CHIP_NO_ERROR for a new counter, CHIP_ERROR_DUPLICATE_MESSAGE_RECEIVED otherwise. Does not
    // change state: call Commit only after the message authenticated.
    CHIP_ERROR Verify(uint32_t counter) const;
    void Commit(uint32_t counter);

    // The first message on a new session establishes the window (trust first).
    void SetSynchronized(uint32_t max_counter);
    void Reset() { *this = PeerMessageCounter(kind_); }

private:
    enum class Position { kAhead, kMax, kInWindow, kBehindWindow };
    Position Locate(uint32_t counter) const;

    Kind kind_;
    bool synchronized_ = false;
    uint32_t max_ = 0;
    uint32_t window_ = 0;  // bit n set: counter max_ - 1 - n has been seen
};

}  // namespace chip::Transport
