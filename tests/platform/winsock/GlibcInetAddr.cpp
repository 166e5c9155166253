/*
 * Passes the text straight to the C library's parser.
 */
#include "tests/platform/winsock/GlibcInetAddr.h"

#include <arpa/inet.h>

std::uint32_t GlibcInetAddr(const char* text) { return ::inet_addr(text); }
