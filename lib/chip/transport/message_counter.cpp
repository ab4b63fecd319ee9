/*
 * Assigns outgoing message counters and checks incoming ones against a sliding window.
 * MessageCounter hands out values by either wrapping or stopping at the end. PeerMessageCounter's
 * Locate places a counter relative to the largest one seen. Verify uses that position to judge the
 * counter without changing state, and Commit uses the same position to update the maximum and the
 * bitmap.
 */
#include "chip/transport/message_counter.h"

namespace chip::Transport {

CHIP_ERROR MessageCounter::AdvanceNoWrap(uint32_t& counter) {
    VerifyOrReturnError(!exhausted_, CHIP_ERROR_MESSAGE_COUNTER_EXHAUSTED);
    counter = next_;
    // UINT32_MAX is still handed out, but next_ stays there and every later call fails.
    if (next_ == UINT32_MAX) {
        exhausted_ = true;
    } else {
        ++next_;
    }
    return CHIP_NO_ERROR;
}

PeerMessageCounter::Position PeerMessageCounter::Locate(uint32_t counter) const {
    if (counter == max_) {
        return Position::kMax;
    }
    if (kind_ == Kind::kSecureUnicast) {
        if (counter > max_) {
            return Position::kAhead;
        }
        // For example, with max_ 100, counters 68 to 99 are in the window and 67 or below are
        // behind it.
        return max_ - counter <= kMessageCounterWindowSize ? Position::kInWindow
                                                           : Position::kBehindWindow;
    }
    // Unsecured: modulo 2^32, the half ahead of the maximum is new.
    const uint32_t ahead = counter - max_;
    // Unsigned subtraction wraps, so with max_ 0xFFFFFFF0 a counter of 5 gives ahead 21 and counts
    // as new.
    if (ahead < (1u << 31)) {
        return Position::kAhead;
    }
    return max_ - counter <= kMessageCounterWindowSize ? Position::kInWindow
                                                       : Position::kBehindWindow;
}

CHIP_ERROR PeerMessageCounter::Verify(uint32_t counter) const {
    // Before the first Commit, any counter passes.
    if (!synchronized_) {
        return CHIP_NO_ERROR;
    }
    switch (Locate(counter)) {
        case Position::kAhead:
            return CHIP_NO_ERROR;
        case Position::kMax:
            return CHIP_ERROR_DUPLICATE_MESSAGE_RECEIVED;
        case Position::kInWindow: {
            // With max_ 100 and counter 98 the bit is 1. The range is 0 to 31 because counter
            // equals max_ only in kMax.
            const uint32_t bit = max_ - counter - 1;
            return (window_ >> bit) & 1u ? CHIP_ERROR_DUPLICATE_MESSAGE_RECEIVED : CHIP_NO_ERROR;
        }
        case Position::kBehindWindow:
            // A restarted unsecured peer is accepted here, and Commit then restarts the window at
            // its counter.
            return kind_ == Kind::kUnsecured ? CHIP_NO_ERROR
                                             : CHIP_ERROR_DUPLICATE_MESSAGE_RECEIVED;
    }
    return CHIP_ERROR_DUPLICATE_MESSAGE_RECEIVED;
}

void PeerMessageCounter::SetSynchronized(uint32_t max_counter) {
    synchronized_ = true;
    max_ = max_counter;
    window_ = 0;
}

void PeerMessageCounter::Commit(uint32_t counter) {
    if (!synchronized_) {
        SetSynchronized(counter);
        return;
    }
    switch (Locate(counter)) {
        case Position::kAhead: {
            const uint32_t shift = counter - max_;
            // The old maximum becomes bit shift-1; older bits move along or fall out.
            window_ = shift >= kMessageCounterWindowSize ? 0 : (window_ << shift);
            if (shift <= kMessageCounterWindowSize) {
                window_ |= 1u << (shift - 1);
            }
            max_ = counter;
            break;
        }
        case Position::kInWindow:
            window_ |= 1u << (max_ - counter - 1);
            break;
        case Position::kBehindWindow:
            // Only unsecured counters reach this case, because Verify rejects secure ones behind
            // the window.
            SetSynchronized(counter);  // unsecured peer restarted
            break;
        case Position::kMax:
            break;
    }
}

}  // namespace chip::Transport
