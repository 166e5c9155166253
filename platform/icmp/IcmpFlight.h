// The in-flight machinery's hook into IcmpSendEcho (see IcmpAhead.h for
// what echoes in flight are and how a caller hands them on).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/icmp/IcmpAhead.h"
#include "platform/icmp/IcmpApi.h"

namespace icmpapi {

struct Session;

namespace flight {

// Called by IcmpSendEcho under the session's lock, before it sends. When the
// first echo handed ahead matches this request (destination, data, options,
// time-out), waits for that echo and returns its result, with the reply
// buffer and the last error set as IcmpSendEcho sets them. Otherwise drops
// whatever was handed ahead (the caller went another way), waits for the
// handle's interval to pass since its last send (nullopt then, and the
// caller sends), or returns the result of an echo stopped before it was
// sent (a time-out) when the wait was ended from outside.
std::optional<DWORD> BeforeSend(Session& s, std::uint32_t destination, const void* requestData,
                                WORD requestSize, int ttl, int tos, int mtuDiscovery, std::int32_t timeoutMs,
                                std::span<std::uint8_t> reply);

}  // namespace flight

}  // namespace icmpapi
