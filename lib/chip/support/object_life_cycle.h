// The life-cycle state of a long-lived stack object (system layer, server), with the transitions
// the objects use to refuse calls in the wrong state.
#pragma once

#include <cstdint>

namespace chip {

class ObjectLifeCycle {
public:
    enum class State : uint8_t {
        Uninitialized = 0,
        Initializing = 1,
        Initialized = 2,
        ShuttingDown = 3,
        Shutdown = 4,
        Destroyed = 5,
    };

    bool IsInitializing() const { return mState == State::Initializing; }
    bool IsInitialized() const { return mState == State::Initialized; }
    bool IsShuttingDown() const { return mState == State::ShuttingDown; }
    bool IsShutdown() const { return mState == State::Shutdown; }
    bool IsUninitialized() const { return mState == State::Uninitialized; }
    State GetState() const { return mState; }

    // Each transition succeeds only from its expected predecessor.
    bool SetInitializing() { return Transition(State::Uninitialized, State::Initializing); }
    bool SetInitialized() { return Transition(State::Initializing, State::Initialized); }
    bool SetShuttingDown() { return Transition(State::Initialized, State::ShuttingDown); }
    bool SetShutdown() { return Transition(State::ShuttingDown, State::Shutdown); }
    // Back to Uninitialized from Initializing (failed start) or Shutdown.
    bool Reset() {
        return Transition(State::Shutdown, State::Uninitialized) ||
               Transition(State::Initializing, State::Uninitialized);
    }
    bool Destroy() {
        if (mState == State::Uninitialized || mState == State::Shutdown) {
            mState = State::Destroyed;
            return true;
        }
        return false;
    }

private:
    bool Transition(State from, State to) {
        if (mState != from) {
            return false;
        }
        mState = to;
        return true;
    }

    State mState = State::Uninitialized;
};

}  // namespace chip
