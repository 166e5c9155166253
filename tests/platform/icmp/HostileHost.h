// A test host that answers each echo request with whatever IP packets the
// test plans for it: replies with wrong identifiers or sequence numbers,
// from a forged source, cut short, oversized, damaged, repeated, late, or
// ICMP errors about other echoes; each sent at its own time after the
// request arrived.
//
// It runs a thread inside a TestNet host's namespace (setns applies to the
// calling thread only), reads requests on a raw ICMP socket and writes whole
// IP packets of its own making (IPPROTO_RAW, so the source address and
// header are ours), and switches that host's own echo replies off. Plans
// are taken one per request, in order; a request with no plan left gets no
// answer. It checks nothing that it sends: building bad packets is the point.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "tests/support/netns/EchoResponder.h"
#include "tests/support/netns/HostThread.h"
#include "tests/support/netns/TestNet.h"

namespace hostile {

using Bytes = std::vector<std::uint8_t>;

// An echo request as it arrived.
struct Request {
    std::uint32_t from = 0;  // network byte order
    std::uint32_t to = 0;
    std::uint16_t id = 0;
    std::uint16_t seq = 0;
    Bytes data;    // the request's data
    Bytes packet;  // the whole IP packet, for quoting
};

// One IP packet to send back to the requester, `at` after the request came.
struct Send {
    std::chrono::milliseconds at{0};
    Bytes ip;
};
using Plan = std::function<std::vector<Send>(const Request&)>;

// Builders. Checksums are the test peers' own (testnet::Checksum).
using testnet::Checksum;
// An ICMP message: type, code, the 4 bytes after the checksum, data.
Bytes Icmp(std::uint8_t type, std::uint8_t code, std::uint32_t rest, const Bytes& data);
Bytes EchoReply(std::uint16_t id, std::uint16_t seq, const Bytes& data);
// An IPv4 packet around `payload` (protocol ICMP). `options` must be a
// multiple of 4 bytes. The kernel fills in the header checksum and length.
Bytes Ip(std::uint32_t source, std::uint32_t destination, const Bytes& payload, std::uint8_t ttl = 64,
         const Bytes& options = {});
// RFC 792: an error quotes the IP header and first 8 data bytes of the
// datagram it is about.
Bytes ErrorAbout(const Bytes& ipPacket, std::uint8_t type, std::uint8_t code);
// A copy of an echo request's IP packet with another identifier and
// sequence number (ICMP checksum made right again): an echo we never sent,
// or one not sent yet. `to` (network order, 0: the same) is its destination,
// the IP header checksum then made right too.
Bytes OtherEcho(const Request& r, std::uint16_t id, std::uint16_t seq, std::uint32_t to = 0);

class HostileHost {
public:
    // Starts serving in `host`; throws std::runtime_error when it cannot.
    HostileHost(testnet::TestNet& net, testnet::TestNet::Host& host);
    // Stops at once, also with sends still scheduled, and joins the thread.
    ~HostileHost();
    HostileHost(const HostileHost&) = delete;
    HostileHost& operator=(const HostileHost&) = delete;

    // The plan for the next request that arrives.
    void Expect(Plan plan);
    // Requests that arrived, and packets sent (and refused by the kernel).
    int Requests() const;
    int Sent() const;
    int SendFailures() const;
    // Waits until `requests` requests have arrived and every packet planned
    // for them has been sent (or refused); false when `limit` passed first.
    bool WaitUntilAllSent(int requests, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // How long the host really made the last request wait: from the
    // kernel's receive time of the request to just before the sendto() of
    // the last packet sent for it (`atSend`), and to just after that call
    // returned (`sent`), a host thread put aside between the two counting
    // in the second. Waits for a send under way to return.
    struct SendDelay {
        std::chrono::nanoseconds atSend{0};
        std::chrono::nanoseconds sent{0};
    };
    SendDelay LastSendDelay() const;

private:
    void Loop(int receiveFd, int sendFd, int stopFd);
    void CloseSockets();

    mutable std::mutex mutex_;
    std::deque<Plan> plans_;
    int requests_ = 0;
    int planned_ = 0;  // packets planned for the requests so far
    int handled_ = 0;  // requests whose plans are in planned_
    int sent_ = 0;
    int sendFailures_ = 0;
    SendDelay lastSendDelay_;
    bool sending_ = false;  // between the two times above
    mutable std::condition_variable sendDone_;
    int receive_ = -1;
    int send_ = -1;
    std::optional<testnet::HostThread> thread_;
};

}  // namespace hostile
