// A test host that answers echo requests as a test scripts it, in place of
// its kernel: late, twice, with other data, with forged or damaged replies,
// or with an ICMP error about the request.
//
// It runs a HostThread inside a TestNet host's namespace with a raw ICMP
// socket there, and switches that host's
// own echo replies off. It answers only what reaches that host, and it does
// not check what the script asks it to send: building damaged packets is
// the point.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tests/support/netns/HostThread.h"
#include "tests/support/netns/TestNet.h"

namespace testnet {

// The Internet checksum (RFC 1071) of `bytes`, with code of its own, so that
// the test peers share nothing with the library under test.
std::uint16_t Checksum(const std::vector<std::uint8_t>& bytes);

class EchoResponder {
public:
    // An echo request as it arrived.
    struct Request {
        std::uint32_t from = 0;  // network byte order
        std::uint16_t id = 0;
        std::uint16_t seq = 0;
        std::vector<std::uint8_t> data;    // the request's data
        std::vector<std::uint8_t> packet;  // the whole IP packet, for quoting
    };
    // One ICMP message to send back (from its ICMP header on), after a delay
    // counted from the previous one's sending (or the request's arrival).
    struct Send {
        std::chrono::milliseconds delay{0};
        std::vector<std::uint8_t> icmp;
    };
    using Script = std::function<std::vector<Send>(const Request&)>;

    // Starts answering in `host`; throws std::runtime_error when it cannot.
    EchoResponder(TestNet& net, TestNet::Host& host, Script script);
    // Stops at once, also in the middle of a delay, and joins the thread.
    ~EchoResponder();
    EchoResponder(const EchoResponder&) = delete;
    EchoResponder& operator=(const EchoResponder&) = delete;

    // Messages to build replies from. The checksum is computed here, with
    // code of its own, so that the peer does not share the tested code.
    static std::vector<std::uint8_t> Message(std::uint8_t type, std::uint8_t code, std::uint16_t id,
                                             std::uint16_t seq, const std::vector<std::uint8_t>& data);
    // The reply a correct host sends.
    static std::vector<std::uint8_t> ReplyTo(const Request& r);
    // An ICMP error about the request: its IP header and first 8 bytes quoted.
    static std::vector<std::uint8_t> ErrorAbout(const Request& r, std::uint8_t type, std::uint8_t code);

private:
    void Loop(int sock, int stopFd);

    Script script_;
    int socket_ = -1;
    std::optional<HostThread> thread_;
};

}  // namespace testnet
