/*
 * Plain static functions stand in for the ICMP library and reach the current object through one
 * global pointer, so only one object can be in service at a time. The constructor registers the
 * chosen functions as a module, and the destructor takes them out again. Send records the echo,
 * looks up its destination among the scripted hosts, then either writes a reply or reports a
 * failure status. It also stores the round trip that RoundTripMicros returns, so that call has to
 * come before the next Send.
 */
#include "tests/support/ScriptedIcmp.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <poll.h>
#include <unistd.h>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/Wait.h"

namespace simnet {

namespace {
ScriptedIcmp* g_active = nullptr;  // the entry points are plain functions
}

std::uint32_t Addr(const std::string& dotted) {
    unsigned a, b, c, d;
    char extra;
    if (std::sscanf(dotted.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4 || a > 255 || b > 255 ||
        c > 255 || d > 255)
        throw std::invalid_argument("not a dotted address: " + dotted);
    const std::uint32_t hostOrder = a << 24 | b << 16 | c << 8 | d;
    return __builtin_bswap32(hostOrder);
}

ScriptedIcmp::ScriptedIcmp(std::vector<std::string> exports) {
    std::vector<kernel::Export> table;
    for (const auto& name : exports) {
        if (name == "IcmpCreateFile") table.push_back({name, kernel::AsProc(&Create)});
        if (name == "IcmpCloseHandle") table.push_back({name, kernel::AsProc(&Close)});
        if (name == "IcmpSendEcho") table.push_back({name, kernel::AsProc(&Send)});
        if (name == "IcmpRoundTripMicros") table.push_back({name, kernel::AsProc(&RoundTripMicros)});
    }
    kernel::RegisterModule("icmp.dll", std::move(table));
    g_active = this;
}

ScriptedIcmp::~ScriptedIcmp() {
    g_active = nullptr;
    kernel::RestoreDefaultModules();
}

std::vector<std::string> ScriptedIcmp::Destinations() const {
    std::vector<std::string> out;
    for (const Echo& e : echoes_) {
        const std::uint32_t h = __builtin_bswap32(e.destination);
        out.push_back(std::to_string(h >> 24) + "." + std::to_string(h >> 16 & 255) + "." +
                      std::to_string(h >> 8 & 255) + "." + std::to_string(h & 255));
    }
    return out;
}

DWORD ScriptedIcmp::RoundTripMicros(HANDLE) { return g_active->lastMicros_; }

HANDLE ScriptedIcmp::Create() {
    ++g_active->createCalls_;
    return g_active->createResult;
}

BOOL ScriptedIcmp::Close(HANDLE handle) {
    g_active->closed_.push_back(handle);
    return 1;
}

DWORD ScriptedIcmp::Send(HANDLE handle, std::uint32_t destination, const void* data, WORD size,
                         const icmpapi::TIPOptionInformation* options, void* reply, DWORD replySize,
                         DWORD timeout) {
    ScriptedIcmp& net = *g_active;
    ++net.count_;
    // Cleared first, so a failed echo leaves 0 and not the time of the echo before it.
    net.lastMicros_ = 0;
    Echo echo{handle,
              destination,
              data ? std::string(static_cast<const char*>(data), size) : std::string(),
              data == nullptr,
              options ? *options : icmpapi::TIPOptionInformation{},
              replySize,
              timeout};
    // The hook runs before the host is looked up, so a SetHost call made inside it already applies
    // to this echo.
    if (net.onSend) net.onSend(echo);
    if (net.recordEchoes) net.echoes_.push_back(echo);

    const auto found = net.hosts_.find(destination);
    const Host& host = found != net.hosts_.end() ? found->second : net.default_;
    icmpapi::TIcmpEchoReply record{};
    if (!host.answers) {
        if (host.waits && timeout > 0) {
            // A pipe that nothing writes to: only the time-out or the hook
            // ends the wait.
            int fds[2];
            if (::pipe(fds) != 0) throw std::runtime_error("pipe");
            short revents = 0;
            kernel::WaitForDescriptor(fds[0], POLLIN, static_cast<int>(timeout), revents);
            ::close(fds[0]);
            ::close(fds[1]);
        }
        record.Address = host.errorSource;
        record.Status = host.status;
        // A time-out leaves the reply buffer untouched; other failures write their record if it
        // fits. Both return 0 with the status as the last error.
        if (host.status != icmpapi::IP_REQ_TIMED_OUT && replySize >= sizeof record)
            std::memcpy(reply, &record, sizeof record);
        kernel::SetLastError(host.status);
        return 0;
    }
    const std::size_t echoed = host.dataSize < 0 ? size : static_cast<std::size_t>(host.dataSize);
    if (replySize < sizeof record + echoed) {
        kernel::SetLastError(icmpapi::IP_BUF_TOO_SMALL);
        return 0;
    }
    record.Address = destination;
    record.Status = icmpapi::IP_SUCCESS;
    // The record keeps rttMs as scripted, even where its microseconds would
    // not fit in 32 bits (IcmpRoundTripMicros then gives the most it can).
    const std::uint64_t micros =
        host.rttMicros >= 0 ? static_cast<std::uint64_t>(host.rttMicros) : std::uint64_t{host.rttMs} * 1000;
    // An rttMs of 5000000 makes 5000000000 microseconds, which is capped here at 4294967295.
    net.lastMicros_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(micros, UINT32_MAX));
    // Whole milliseconds, rounded down: an rttMicros of 1500 gives 1, and 999 gives 0.
    record.RoundTripTime = host.rttMicros >= 0 ? static_cast<std::uint32_t>(micros / 1000) : host.rttMs;
    record.DataSize = static_cast<WORD>(echoed);
    record.Options.Ttl = host.ttl;
    record.Options.Tos = host.tos;
    std::memcpy(reply, &record, sizeof record);
    auto* out = static_cast<char*>(reply) + sizeof record;
    // Bytes beyond those sent become spaces: 32 sent with a dataSize of 40 end in 8 spaces.
    for (std::size_t i = 0; i < echoed; ++i)
        out[i] = data && i < size ? static_cast<const char*>(data)[i] : ' ';
    kernel::SetLastError(0);
    return 1;
}

}  // namespace simnet
