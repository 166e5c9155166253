/*
 * Lookups run Resolve on whichever thread makes them, while the test changes answers and the hold
 * under the same mutex. One condition variable serves both directions: arriving lookups wake
 * WaitForCalls, and Release wakes held lookups. The answer is looked up only after the hold ends,
 * so one set meanwhile still counts.
 */
#include "tests/support/ScriptedResolver.h"

#include <chrono>

#include "tests/support/ScriptedIcmp.h"

namespace simnet {

ScriptedResolver::ScriptedResolver() {
    winsock::SetResolver([state = state_](const std::string& name) { return state->Resolve(name); });
}

ScriptedResolver::~ScriptedResolver() {
    winsock::SetResolver({});
    // Without this, a lookup still held would wait forever once the object is gone.
    Release();
}

void ScriptedResolver::Set(const std::string& name, std::vector<std::string> dotted) {
    winsock::Resolution r;
    r.name = name;
    for (const auto& d : dotted) r.addresses.push_back(Addr(d));
    std::lock_guard lock(state_->mutex);
    state_->answers[name] = r;
}

void ScriptedResolver::Fail(const std::string& name, int error) {
    winsock::Resolution r;
    r.error = error;
    std::lock_guard lock(state_->mutex);
    state_->answers[name] = r;
}

void ScriptedResolver::Hold() {
    std::lock_guard lock(state_->mutex);
    state_->held = true;
}

void ScriptedResolver::Release() {
    {
        std::lock_guard lock(state_->mutex);
        state_->held = false;
    }
    state_->changed.notify_all();
}

bool ScriptedResolver::WaitForCalls(int n) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(5), [&] { return state_->calls >= n; });
}

int ScriptedResolver::Calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

winsock::Resolution ScriptedResolver::State::Resolve(const std::string& name) {
    std::unique_lock lock(mutex);
    ++calls;
    changed.notify_all();
    // Waiting gives up the mutex, so Set and Release can get in; the call is already counted, so
    // WaitForCalls sees held lookups too.
    changed.wait(lock, [&] { return !held; });
    const auto found = answers.find(name);
    if (found != answers.end()) return found->second;
    winsock::Resolution none;
    none.error = winsock::WSAHOST_NOT_FOUND;
    return none;
}

}  // namespace simnet
