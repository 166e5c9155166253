// A resolver the tests script and hold: names map to answers, and while the
// gate is closed every lookup waits inside the resolver, so a test decides
// when a lookup ends. It counts the lookups that entered and the most that
// were inside at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/winsock/Winsock.h"

class GateResolver {
public:
    GateResolver() {
        // The resolver function co-owns the state: a lookup thread that is
        // still inside after this object is gone finds it intact.
        winsock::SetResolver([state = state_](const std::string& name) { return state->Resolve(name); });
    }
    ~GateResolver() {
        winsock::SetResolver({});
        Open();
    }
    GateResolver(const GateResolver&) = delete;
    GateResolver& operator=(const GateResolver&) = delete;

    void Answer(const std::string& name, winsock::Resolution answer) {
        std::lock_guard lock(state_->mutex);
        state_->answers[name] = std::move(answer);
    }
    // Lookups of `name` throw instead of answering.
    void Throw(const std::string& name) {
        std::lock_guard lock(state_->mutex);
        state_->throwing[name] = true;
    }
    void Close() {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
    }
    void Open() {
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = false;
        }
        state_->changed.notify_all();
    }
    // True once `n` lookups have entered; false after 10 s.
    bool WaitForEntered(int n) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return state_->entered >= n; });
    }
    int Entered() const {
        std::lock_guard lock(state_->mutex);
        return state_->entered;
    }
    int MostInsideAtOnce() const {
        std::lock_guard lock(state_->mutex);
        return state_->mostInside;
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::map<std::string, winsock::Resolution> answers;
        std::map<std::string, bool> throwing;
        bool closed = false;
        int entered = 0;
        int inside = 0;
        int mostInside = 0;

        winsock::Resolution Resolve(const std::string& name) {
            std::unique_lock lock(mutex);
            ++entered;
            ++inside;
            if (inside > mostInside) mostInside = inside;
            changed.notify_all();
            changed.wait(lock, [this] { return !closed; });
            --inside;
            if (throwing.count(name)) throw std::runtime_error("resolver failure");
            const auto found = answers.find(name);
            if (found != answers.end()) return found->second;
            winsock::Resolution none;
            none.error = winsock::WSAHOST_NOT_FOUND;
            return none;
        }
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};
