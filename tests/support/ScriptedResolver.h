// A resolver the tests control, installed in place of the system's for the
// lifetime of the object: which names resolve to which addresses, and, while
// held, lookups wait until the test releases them.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/winsock/Winsock.h"

namespace simnet {

class ScriptedResolver {
public:
    ScriptedResolver();
    ~ScriptedResolver();  // releases held lookups and puts the system resolver back

    // `name` resolves to these dotted addresses; unscripted names fail with
    // host not found.
    void Set(const std::string& name, std::vector<std::string> dotted);
    void Fail(const std::string& name, int error);

    // While held, every lookup waits inside the resolver.
    void Hold();
    void Release();
    // Waits until `n` lookups have entered the resolver (true) or 5 s pass.
    bool WaitForCalls(int n);
    int Calls() const;

private:
    // Shared with the installed resolver function, so a lookup thread that
    // outlives this object still finds its state.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::map<std::string, winsock::Resolution> answers;
        bool held = false;
        int calls = 0;
        winsock::Resolution Resolve(const std::string& name);
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace simnet
