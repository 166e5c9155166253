// Every status an echo can end with that has a text of its own, and that
// text, as the list and the log show it after "ERROR: ". Written out here,
// apart from the code that makes them, so that tests of every layer check
// against the same texts.
#pragma once

#include <cstdint>

namespace test_support {

struct StatusText {
    std::int32_t code;
    const char* text;
};

inline constexpr StatusText kStatusTexts[] = {
    {11001, "Buffer too small"},
    {11002, "Destination network unreachable"},
    {11003, "Destination host unreachable"},
    {11004, "Destination protocol unreachable"},
    {11005, "Destination port unreachable"},
    {11006, "No resources"},
    {11007, "Bad option"},
    {11008, "Hardware error"},
    {11009, "Packet too big"},
    {11010, "Request timed out"},
    {11011, "Bad request"},
    {11012, "Bad route"},
    {11013, "TTL expired in transit"},
    {11014, "TTL expired in reassembly"},
    {11015, "Parameter problem"},
    {11016, "Source quench"},
    {11017, "Option too big"},
    {11018, "Bad Destination"},
    {11019, "Address deleted"},
    {11020, "Spec MTU change"},
    {11021, "MTU change"},
    {11050, "General failure"},
    {11255, "Pending"},
};

}  // namespace test_support
