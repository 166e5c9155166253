#include "platform/winsock/Resolver.h"

#include <memory>
#include <mutex>
#include <utility>

namespace winsock {

namespace {

struct ResolverSlot {
    std::mutex mutex;
    std::shared_ptr<const Resolver> resolver;  // null: the system's
};

ResolverSlot& TheResolver() {
    // Leaked on purpose: lookup threads still inside a resolver at process
    // exit come back to it after static destruction has begun.
    static ResolverSlot* slot = new ResolverSlot;
    return *slot;
}

}  // namespace

namespace detail {

Resolution Failure(int error) {
    Resolution r;
    r.error = error;
    return r;
}

Resolution Resolve(const std::string& name) {
    std::shared_ptr<const Resolver> resolver;
    {
        ResolverSlot& slot = TheResolver();
        std::lock_guard lock(slot.mutex);
        resolver = slot.resolver;
    }
    Resolution r;
    try {
        r = resolver ? (*resolver)(name) : SystemResolve(name);
    } catch (...) {
        return Failure(WSANO_RECOVERY);
    }
    if (r.error < 0 || r.error > 0xFFFF) return Failure(WSANO_RECOVERY);
    if (r.error == 0 && r.addresses.empty()) return Failure(WSANO_DATA);
    return r;
}

}  // namespace detail

// --- Resolver seam -----------------------------------------------------------

void SetResolver(Resolver resolver) {
    std::shared_ptr<const Resolver> installed;
    if (resolver) installed = std::make_shared<const Resolver>(std::move(resolver));
    ResolverSlot& slot = TheResolver();
    std::lock_guard lock(slot.mutex);
    slot.resolver.swap(installed);
    // The old resolver is released here unless a lookup still holds it.
}

}  // namespace winsock
