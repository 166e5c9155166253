// The C library's inet_addr, the reference our own parser is held to. It
// lives in a file of its own because the C library's network headers define
// names the sockets stand-in declares too.
#pragma once

#include <cstdint>

std::uint32_t GlibcInetAddr(const char* text);
