// Puts a forgery of the echo about to leave into our own socket's queue in
// the gap between the emptying of the queues and the send, through the ICMP
// library's seam: an echo reply matching the echo in every way (target,
// identifier, sequence number, data), or an ICMP error quoting it. It sends
// from this namespace as if from the echo's target (IPPROTO_RAW, to our own
// address) and returns only once the packet has arrived.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostile {

class GapPlacer {
public:
    // `us`: our address (network order); `dataSize`: the echoes' data bytes
    // (the engine's payload). Sets the seam; throws std::runtime_error when
    // its sockets cannot be had.
    GapPlacer(std::uint32_t us, std::size_t dataSize);
    // Takes the seam away.
    ~GapPlacer();
    GapPlacer(const GapPlacer&) = delete;
    GapPlacer& operator=(const GapPlacer&) = delete;

    // Errors instead of replies from now on.
    void PlaceErrors(bool errors) { errors_ = errors; }
    // Forgeries that were in place before their echo left.
    int Placed() const { return placed_; }

private:
    void Place(std::uint32_t destination, std::uint16_t id, std::uint16_t seq);

    std::uint32_t us_;
    std::size_t dataSize_;
    int send_ = -1;   // IPPROTO_RAW
    int watch_ = -1;  // a raw ICMP socket, which sees each forgery arrive
    bool errors_ = false;
    int placed_ = 0;
};

}  // namespace hostile
