/*
 * Keeps one live object reachable through a file-level pointer, because the seam's callback can
 * carry no object of its own. For each echo the callback passes the target and numbers to Place,
 * which builds the matching forgery, sends it on one raw socket and waits on a second until that
 * packet shows up. Only then is it counted and the send allowed to go on.
 */
#include "tests/platform/icmp/GapPlacer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/icmp/IcmpSendSeam.h"
#include "tests/platform/icmp/HostileHost.h"

namespace hostile {
namespace {

GapPlacer* placer = nullptr;  // the seam is a plain function

// What the echo engine sends: the text, then blanks.
Bytes EnginePayload(std::size_t size) {
    Bytes p(size, ' ');
    const char text[] = "Data for Ping Test";
    std::memcpy(p.data(), text, std::min(size, sizeof text - 1));
    return p;
}

}  // namespace

GapPlacer::GapPlacer(std::uint32_t us, std::size_t dataSize) : us_(us), dataSize_(dataSize) {
    send_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    watch_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (send_ < 0 || watch_ < 0) {
        const std::string problem = std::string("GapPlacer: socket: ") + std::strerror(errno);
        for (int fd : {send_, watch_})
            if (fd >= 0) ::close(fd);
        throw std::runtime_error(problem);
    }
    // Set before the callback goes in and cleared only after it is removed, so the callback does
    // not meet a null pointer.
    placer = this;
    icmpapi::SetBeforeSendCall(
        [](const icmpapi::EchoAbout& e) { placer->Place(e.destination, e.id, e.seq); });
}

GapPlacer::~GapPlacer() {
    icmpapi::SetBeforeSendCall(nullptr);
    placer = nullptr;
    ::close(send_);
    ::close(watch_);
}

void GapPlacer::Place(std::uint32_t destination, std::uint16_t id, std::uint16_t seq) {
    const Bytes data = EnginePayload(dataSize_);
    // The identifier takes the upper 16 bits and the sequence number the lower: 0x1234 and 5 give
    // 0x12340005.
    const Bytes request = Ip(us_, destination, Icmp(8, 0, static_cast<std::uint32_t>(id) << 16 | seq, data));
    const Bytes forged = Ip(destination, us_, errors_ ? ErrorAbout(request, 3, 1) : EchoReply(id, seq, data));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = us_;
    if (::sendto(send_, forged.data(), forged.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) <
        0)
        return;
    // Delivered to every socket in one pass: once the watching socket has
    // it, so has the library's.
    Bytes got(65536);
    for (;;) {
        pollfd p{watch_, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) return;
        const ssize_t n = ::recv(watch_, got.data(), got.size(), 0);
        // The kernel fills in parts of the IP header, so only the length, the source address at
        // offset 12 and the bytes after the 20-byte header are compared.
        if (n == static_cast<ssize_t>(forged.size()) && std::memcmp(&got[12], &destination, 4) == 0 &&
            std::equal(forged.begin() + 20, forged.end(), got.begin() + 20)) {
            ++placed_;
            return;
        }
    }
}

}  // namespace hostile
