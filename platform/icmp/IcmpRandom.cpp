#include "platform/icmp/IcmpRandom.h"

#include <sys/random.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <cstddef>

namespace icmpapi {
namespace {

// Random bytes are fetched from the kernel in blocks, so an echo does not
// pay for a system call of its own; each thread keeps its own block.
constexpr std::size_t kBlock = 256;

struct Pool {
    std::array<std::uint8_t, kBlock> bytes{};
    std::size_t used = kBlock;
};

// Fills `out` from getrandom(), which blocks only while the kernel's
// generator has not been seeded yet (early in boot). Where the call itself
// is missing, the clocks, scrambled, stand in: weak, but no worse than
// the counter they replace.
void Fill(std::array<std::uint8_t, kBlock>& out) {
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    for (; got < out.size(); ++got) {
        timespec t{};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        const auto ticks = static_cast<std::uint64_t>(t.tv_nsec) + got * 0x9e3779b97f4a7c15ull;
        out[got] = static_cast<std::uint8_t>((ticks * 0xbf58476d1ce4e5b9ull) >> 56);
    }
}

std::uint16_t Draw() {
    thread_local Pool pool;
    if (pool.used + 2 > kBlock) {
        Fill(pool.bytes);
        pool.used = 0;
    }
    const auto v = static_cast<std::uint16_t>(pool.bytes[pool.used] << 8 | pool.bytes[pool.used + 1]);
    pool.used += 2;
    return v;
}

}  // namespace

std::uint16_t NextEchoNumber(std::uint16_t previous) {
    for (;;) {
        const std::uint16_t v = Draw();
        if (v != previous && v != static_cast<std::uint16_t>(previous + 1)) return v;
    }
}

std::uint16_t NextRawIdentifier(std::uint16_t previous) {
    const auto fixed = static_cast<std::uint16_t>(previous & kRawIdentifierFixed);
    const auto last = static_cast<std::uint16_t>(previous & ~kRawIdentifierFixed);
    const auto free = static_cast<std::uint16_t>(~kRawIdentifierFixed);
    for (;;) {
        const auto v = static_cast<std::uint16_t>(Draw() & free);
        if (v != last && v != ((last + 1) & free)) return static_cast<std::uint16_t>(fixed | v);
    }
}

}  // namespace icmpapi
