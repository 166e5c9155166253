// The system resolver, kept apart from the rest of the library because the
// C library's network headers define names (INADDR_NONE, hostent, in_addr)
// that the library declares for itself.
#include "platform/winsock/Winsock.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace winsock {

namespace {

int ErrorFromGai(int gaiError) {
    switch (gaiError) {
        case EAI_NONAME:  // no such name (NXDOMAIN, or not in /etc/hosts)
            return WSAHOST_NOT_FOUND;
        case EAI_AGAIN:   // the server failed or could not be reached
        case EAI_MEMORY:  // transient: a later try may succeed
            return WSATRY_AGAIN;
#ifdef EAI_NODATA
        case EAI_NODATA:  // the name exists but has no IPv4 address
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
#endif
            return WSANO_DATA;
        default:  // EAI_FAIL, EAI_SYSTEM and anything unexpected
            return WSANO_RECOVERY;
    }
}

struct AddrInfoDeleter {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

}  // namespace

Resolution SystemResolve(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One socket type, or every address comes back once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* raw = nullptr;
    const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &raw);
    const std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
    Resolution r;
    if (rc != 0) {
        r.error = ErrorFromGai(rc);
        return r;
    }
    r.name = list->ai_canonname ? list->ai_canonname : name;
    for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || !ai->ai_addr ||
            ai->ai_addrlen < static_cast<socklen_t>(sizeof(sockaddr_in)))
            continue;
        sockaddr_in sin;
        std::memcpy(&sin, ai->ai_addr, sizeof sin);
        const std::uint32_t address = sin.sin_addr.s_addr;  // already network order
        if (std::find(r.addresses.begin(), r.addresses.end(), address) == r.addresses.end())
            r.addresses.push_back(address);
    }
    if (r.addresses.empty()) r.error = WSANO_DATA;
    return r;
}

}  // namespace winsock
