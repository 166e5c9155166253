/*
 * Answers ICMP echo requests in a test host by handing each one to a script and sending back the
 * messages it returns. The constructor silences the kernel's replies, then starts a HostThread
 * whose open step makes the raw socket and whose serve step is Loop. Loop turns each packet into a
 * Request, which a script can pass to the static builders. Script and socket are used on that
 * thread, so the destructor stops it before closing the socket.
 */
#include "tests/support/netns/EchoResponder.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace testnet {

// Adds up big-endian 16-bit words, padding an odd last byte with a zero, then folds the carries
// back in and inverts. For example, ff ff 00 02 sums to 0x10001, folds to 0x0002 and gives 0xfffd.
std::uint16_t Checksum(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const std::uint32_t high = bytes[i];
        const std::uint32_t low = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        sum += high << 8 | low;
    }
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::vector<std::uint8_t> EchoResponder::Message(std::uint8_t type, std::uint8_t code, std::uint16_t id,
                                                 std::uint16_t seq, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> m(8 + data.size(), 0);
    m[0] = type;
    m[1] = code;
    m[4] = static_cast<std::uint8_t>(id >> 8);
    m[5] = static_cast<std::uint8_t>(id);
    m[6] = static_cast<std::uint8_t>(seq >> 8);
    m[7] = static_cast<std::uint8_t>(seq);
    std::copy(data.begin(), data.end(), m.begin() + 8);
    // Bytes 2 and 3 must still be zero here, since the sum covers the checksum field too.
    const std::uint16_t sum = Checksum(m);
    m[2] = static_cast<std::uint8_t>(sum >> 8);
    m[3] = static_cast<std::uint8_t>(sum);
    return m;
}

std::vector<std::uint8_t> EchoResponder::ReplyTo(const Request& r) {
    return Message(0, 0, r.id, r.seq, r.data);
}

// Needs r.packet to hold the IP header plus 8 bytes, which Loop ensures before it calls the
// script.
std::vector<std::uint8_t> EchoResponder::ErrorAbout(const Request& r, std::uint8_t type, std::uint8_t code) {
    // RFC 792: the error quotes the IP header and the first 8 data bytes.
    const std::size_t quoted = static_cast<std::size_t>(r.packet[0] & 0x0f) * 4 + 8;
    // The 4 bytes after the checksum are unused in these errors, so the
    // message is not built with Message(), which puts id and seq there.
    std::vector<std::uint8_t> m(8 + quoted, 0);
    m[0] = type;
    m[1] = code;
    std::copy(r.packet.begin(), r.packet.begin() + static_cast<long>(quoted), m.begin() + 8);
    const std::uint16_t sum = Checksum(m);
    m[2] = static_cast<std::uint8_t>(sum >> 8);
    m[3] = static_cast<std::uint8_t>(sum);
    return m;
}

EchoResponder::EchoResponder(TestNet& net, TestNet::Host& host, Script script) : script_(std::move(script)) {
    net.Sysctl(&host, "net.ipv4.icmp_echo_ignore_all", "1");
    // Returns only once the socket is open or has failed, so socket_ is settled before Loop or the
    // destructor reads it.
    thread_.emplace(
        host, "EchoResponder",
        [this] {
            socket_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
            return socket_ < 0 ? std::string("socket: ") + std::strerror(errno) : std::string();
        },
        [this](int stopFd) { Loop(socket_, stopFd); });
}

EchoResponder::~EchoResponder() {
    thread_->Stop();
    ::close(socket_);
}

void EchoResponder::Loop(int sock, int stopFd) {
    std::vector<std::uint8_t> buffer(65536);
    pollfd fds[2] = {{sock, POLLIN, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(sock, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        // Also catches -1, as when MSG_DONTWAIT finds nothing to read.
        if (n < 20) continue;
        // A raw IPv4 socket delivers the IP header too. Its low nibble counts 4-byte words: 0x45
        // gives 5 * 4 = 20, so the ICMP type is at buffer[20].
        const std::size_t ihl = static_cast<std::size_t>(buffer[0] & 0x0f) * 4;
        if (ihl < 20 || static_cast<std::size_t>(n) < ihl + 8 || buffer[ihl] != 8) continue;
        Request r;
        r.from = from.sin_addr.s_addr;
        r.id = static_cast<std::uint16_t>(buffer[ihl + 4] << 8 | buffer[ihl + 5]);
        r.seq = static_cast<std::uint16_t>(buffer[ihl + 6] << 8 | buffer[ihl + 7]);
        r.data.assign(buffer.begin() + static_cast<long>(ihl + 8), buffer.begin() + n);
        r.packet.assign(buffer.begin(), buffer.begin() + n);
        for (const Send& send : script_(r)) {
            // Wait out the delay, but leave at once when told to stop.
            pollfd stop = {stopFd, POLLIN, 0};
            // Zero means the delay ran out. Requests arriving meanwhile wait in the socket, as
            // this one thread handles them in turn.
            if (::poll(&stop, 1, static_cast<int>(send.delay.count())) != 0) return;
            ::sendto(sock, send.icmp.data(), send.icmp.size(), 0, reinterpret_cast<const sockaddr*>(&from),
                     sizeof from);
        }
    }
}

}  // namespace testnet
