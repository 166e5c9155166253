/*
 * Opens eventfds to hold back room in the process's descriptor table and to measure what is left
 * of it. One static vector is the reserve: ReserveDescriptors refills it, and a ReserveOpened
 * empties it for its own lifetime. Nothing here locks that vector, so calls that touch it must not
 * overlap.
 */
#include "platform/kernel/Descriptors.h"

#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace kernel {
namespace {

// The descriptors kept aside; process-wide as the table they come from.
std::vector<int>& Reserve() {
    static std::vector<int> reserve;
    return reserve;
}

void CloseAll(std::vector<int>& fds) {
    for (const int fd : fds) ::close(fd);
    fds.clear();
}

// The kernel refuses a soft or hard limit above fs.nr_open.
rlim_t KernelCeiling() {
    unsigned long ceiling = 1048576;  // the kernel's default
    if (FILE* f = std::fopen("/proc/sys/fs/nr_open", "re")) {
        if (std::fscanf(f, "%lu", &ceiling) != 1) ceiling = 1048576;
        std::fclose(f);
    }
    return static_cast<rlim_t>(ceiling);
}

}  // namespace

long RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    rlim_t wanted = limit.rlim_max;
    if (wanted == RLIM_INFINITY || wanted > KernelCeiling()) wanted = KernelCeiling();
    if (wanted > limit.rlim_cur) {
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        // On refusal limit keeps its old values, so the number returned is the soft limit really
        // in force.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return static_cast<long>(limit.rlim_cur);
}

int ReserveDescriptors(int count) {
    std::vector<int>& reserve = Reserve();
    CloseAll(reserve);
    for (int i = 0; i < count; ++i) {
        const int fd = ::eventfd(0, EFD_CLOEXEC);
        // The first failure ends the filling; what was opened until then stays as a smaller
        // reserve.
        if (fd < 0) break;
        reserve.push_back(fd);
    }
    return static_cast<int>(reserve.size());
}

int ReservedDescriptors() { return static_cast<int>(Reserve().size()); }

bool DescriptorsAvailable(int count) {
    std::vector<int> probes;
    for (int i = 0; i < count; ++i) {
        const int fd = ::eventfd(0, EFD_CLOEXEC);
        if (fd < 0) break;
        probes.push_back(fd);
    }
    // The probes are all open at once here: opening and closing them one by one would only prove
    // that a single descriptor is free.
    const bool enough = static_cast<int>(probes.size()) == count;
    CloseAll(probes);
    return enough;
}

// count_ is read before the body empties the vector, and the destructor asks for that many again.
ReserveOpened::ReserveOpened() : count_(ReservedDescriptors()) { CloseAll(Reserve()); }

ReserveOpened::~ReserveOpened() { ReserveDescriptors(count_); }

}  // namespace kernel
