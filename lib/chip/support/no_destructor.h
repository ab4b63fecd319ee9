#pragma once
// A long-lived object that is built on first use and never destroyed. The stack's objects live
// for the device's whole uptime; a program that hosts the firmware must not tear them down at
// exit, after the machine they run on is gone.
//
//     Server& Instance() { static NoDestructor<Server> instance; return *instance; }
#include <new>
#include <utility>

namespace chip {

template <typename T>
class NoDestructor {
public:
    template <typename... Args>
    explicit NoDestructor(Args&&... args) {
        new (mStorage) T(std::forward<Args>(args)...);
    }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;

    T& operator*() { return *std::launder(reinterpret_cast<T*>(mStorage)); }
    T* operator->() { return &**this; }

private:
    alignas(T) unsigned char mStorage[sizeof(T)];
};

}  // namespace chip
