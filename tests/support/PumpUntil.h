// Dispatches this thread's posted messages until `done` holds or `ms` pass.
#pragma once

#include <chrono>

#include "platform/user/User.h"

template <class Predicate>
bool PumpUntil(Predicate done, int ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        user::WaitForMessage(static_cast<int>(left.count()));
        user::DispatchPendingMessages();
    }
    return true;
}

// Dispatches whatever arrives during `ms`.
inline void PumpFor(int ms) {
    PumpUntil([] { return false; }, ms);
}
