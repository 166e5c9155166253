// Addresses for the sockets tests: built from their dotted bytes, and shown
// dotted again in failure messages.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/winsock/Winsock.h"

// An address in network byte order from its dotted bytes.
inline std::uint32_t Addr(unsigned a, unsigned b, unsigned c, unsigned d) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                    static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
    std::uint32_t out;
    std::memcpy(&out, bytes, 4);
    return out;
}

inline std::string Dotted(std::uint32_t address) { return winsock::inet_ntoa(winsock::in_addr{address}); }
