// For tests: a call on the sending thread in the gap between the emptying
// of a handle's queues and its echo's send, told what the echo will carry,
// so that a test can place there a packet that matches it in every way.
// Nothing is called while no test has set one.
#pragma once

#include <cstdint>

namespace icmpapi {

struct EchoAbout {
    std::uint32_t destination;  // network byte order
    std::uint16_t id;           // host order
    std::uint16_t seq;
};

using BeforeSendCall = void (*)(const EchoAbout& echo);

// Process-wide (the handles are); null takes it away.
void SetBeforeSendCall(BeforeSendCall call);

}  // namespace icmpapi
