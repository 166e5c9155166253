// How much the ICMP library costs per echo: a sweep of 127.0.0.0/16 (every
// address answers on loopback) through IcmpSendEcho, against the same sweep
// through a bare sendto/poll/recvmsg loop on one socket of the same kind,
// for datagram and raw ICMP sockets. Prints both rates, their ratio, and
// the median ratio of the short alternating chunks the sweeps are run in
// (each chunk run by both loops back to back, a pair), with the least and
// greatest of those ratios.
//
// It runs only inside a network namespace of its own (scripts/netns-run),
// because it changes the namespace's ping group range and sends real echoes.
//
//   bench_icmp [--count N] [--rounds R] [--chunk N]
#include <arpa/inet.h>
#include <linux/icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BareLoop.h"
#include "platform/icmp/IcmpApi.h"
#include "platform/kernel/Kernel.h"
#include "tests/support/netns/TestNet.h"

namespace {

using bench::Address;
using bench::BareLoop;
using bench::kPayload;
using bench::LibraryLoop;
using bench::Result;

}  // namespace

int main(int argc, char** argv) {
    int count = 65534;  // 127.0.0.1 .. 127.0.255.254
    int rounds = 3;
    int chunk = 4096;  // echoes per turn of each loop
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--count")
            count = std::clamp(std::atoi(argv[i + 1]), 1, 65534);
        else if (option == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--chunk")
            chunk = std::max(1, std::atoi(argv[i + 1]));
        else {
            std::fprintf(stderr, "usage: bench_icmp [--count N] [--rounds R] [--chunk N]\n");
            return 2;
        }
    }
    const std::string problem = testnet::IsolationProblem();
    if (!problem.empty()) {
        std::fprintf(stderr, "bench_icmp refuses to run: %s\n", problem.c_str());
        return 1;
    }
    std::printf(
        "%d echoes to 127.0.0.1..%s, %zu data bytes, %d rounds\n", count,
        [&] {
            in_addr last{};
            last.s_addr = Address(count - 1);
            return std::string(inet_ntoa(last));
        }()
            .c_str(),
        kPayload, rounds);
    std::printf("%-9s %14s %14s %8s %8s   %s\n", "socket", "library/s", "bare loop/s", "ratio", "median",
                "range of the pairs' ratios");
    for (const bool raw : {false, true}) {
        // A namespace of its own per kind: a user namespace cannot shut
        // datagram ICMP sockets off again once they were allowed.
        std::unique_ptr<testnet::TestNet> net;
        try {
            net = std::make_unique<testnet::TestNet>();
            net->AllowDatagramIcmp(!raw);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_icmp: %s\n", e.what());
            return 1;
        }
        try {
            LibraryLoop libraryLoop;
            BareLoop bareLoop(raw);
            // Short alternating chunks over the same addresses, so that a
            // change in the machine's load hits both loops alike; the median
            // of the chunks' ratios is the figure.
            Result library, bare;
            std::vector<double> ratios;
            for (int round = 0; round < rounds; ++round) {
                for (int first = 0; first < count; first += chunk) {
                    const int n = std::min(chunk, count - first);
                    // The second loop over a chunk finds the kernel's state
                    // for those addresses warm: take turns at being first.
                    Result l, b;
                    if ((first / chunk) % 2 == 0) {
                        l = libraryLoop.Run(first, n);
                        b = bareLoop.Run(first, n);
                    } else {
                        b = bareLoop.Run(first, n);
                        l = libraryLoop.Run(first, n);
                    }
                    library.Add(l);
                    bare.Add(b);
                    if (l.Rate() > 0 && b.Rate() > 0) ratios.push_back(l.Rate() / b.Rate());
                }
            }
            if (library.answered != count * rounds || bare.answered != count * rounds)
                std::fprintf(stderr, "warning: %d and %d of %d answered\n", library.answered, bare.answered,
                             count * rounds);
            std::sort(ratios.begin(), ratios.end());
            const double median = ratios.empty() ? 0 : ratios[ratios.size() / 2];
            const double low = ratios.empty() ? 0 : ratios.front();
            const double high = ratios.empty() ? 0 : ratios.back();
            std::printf("%-9s %14.0f %14.0f %7.1f%% %7.1f%%   %5.1f%% .. %5.1f%% (%zu pairs)\n",
                        raw ? "raw" : "datagram", library.Rate(), bare.Rate(),
                        100.0 * library.Rate() / bare.Rate(), 100.0 * median, 100.0 * low, 100.0 * high,
                        ratios.size());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_icmp: %s\n", e.what());
            return 1;
        }
    }
    return 0;
}
