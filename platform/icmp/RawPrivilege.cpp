#include "platform/icmp/RawPrivilege.h"

#include <netinet/in.h>
#include <sys/capability.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "platform/icmp/IcmpApi.h"

namespace icmpapi {
namespace {

std::mutex reserveMutex;
UniqueFd reserved;

// Owns a capability state read from the calling thread.
struct Capabilities {
    cap_t caps = cap_get_proc();
    ~Capabilities() {
        if (caps) cap_free(caps);
    }
    bool Has(cap_value_t cap, cap_flag_t set) const {
        cap_flag_value_t value = CAP_CLEAR;
        return caps && cap_get_flag(caps, cap, set, &value) == 0 && value == CAP_SET;
    }
    // Sets or clears `cap` in `set` and applies the result to the thread.
    bool Apply(cap_value_t cap, cap_flag_t set, cap_flag_value_t value) {
        return caps && cap_set_flag(caps, set, 1, &cap, value) == 0 && cap_set_proc(caps) == 0;
    }
};

}  // namespace

void ReserveRawSocketAndDropPrivilege() {
    if (::geteuid() == 0) return;  // root keeps what it has
    Capabilities c;
    if (!c.Has(CAP_NET_RAW, CAP_PERMITTED)) return;
    // Where the datagram socket is allowed, the raw one is never needed.
    const UniqueFd datagram(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!datagram && c.Apply(CAP_NET_RAW, CAP_EFFECTIVE, CAP_SET)) {
        UniqueFd raw(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
        std::lock_guard lock(reserveMutex);
        reserved = std::move(raw);
    }
    // Effective first, then permitted: once dropped, it cannot come back.
    c.Apply(CAP_NET_RAW, CAP_EFFECTIVE, CAP_CLEAR);
    c.Apply(CAP_NET_RAW, CAP_PERMITTED, CAP_CLEAR);
}

UniqueFd TakeReservedRawSocket() {
    std::lock_guard lock(reserveMutex);
    return std::move(reserved);
}

}  // namespace icmpapi
