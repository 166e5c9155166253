// The descriptor table: its soft limit raised to the hard one, and the
// reserve that is there for a box when the table is full.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/kernel/Descriptors.h"

namespace {

// Starts at 2, the last standard stream, and takes the largest number listed. The "." and ".."
// entries turn into 0 through atoi and change nothing.
int HighestOpen() {
    int highest = 2;
    DIR* d = ::opendir("/proc/self/fd");
    while (const dirent* e = ::readdir(d)) highest = std::max(highest, std::atoi(e->d_name));
    ::closedir(d);
    return highest;
}

TEST(Descriptors, LowSoftLimit_IsRaisedToTheHardLimit) {
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    if (old.rlim_max < 128) GTEST_SKIP() << "the hard limit leaves nothing to raise";
    rlimit low = old;
    // 64 lies under the hard limit, which is at least 128 here, so there is a gap to close.
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const long now = kernel::RaiseDescriptorLimit();
    // The limit is read back before the old one is restored, so the checks below work on saved
    // values.
    rlimit raised{};
    ::getrlimit(RLIMIT_NOFILE, &raised);
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(static_cast<rlim_t>(now), raised.rlim_cur);
    EXPECT_EQ(raised.rlim_cur, raised.rlim_max) << "the soft limit stayed below the hard one";
}

TEST(Descriptors, FullTable_NoneAvailableButTheReserveIsThereForTheBox) {
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    // The limit is one more than the largest number allowed: with 5 the highest open, it becomes
    // 29 and numbers up to 28 can be opened. That leaves room for the reserve of 8 and some fills.
    low.rlim_cur = static_cast<rlim_t>(HighestOpen() + 24);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    ASSERT_EQ(kernel::ReserveDescriptors(8), 8);
    std::vector<int> fills;
    for (int fd; (fd = ::eventfd(0, EFD_CLOEXEC)) >= 0;) fills.push_back(fd);
    // Taken at once, since later calls may overwrite errno.
    const int error = errno;

    EXPECT_EQ(error, EMFILE);
    EXPECT_FALSE(kernel::DescriptorsAvailable(1));
    {
        // While this object lives the 8 reserved places are free, so 8 fit and 9 do not. The
        // closing brace takes them back.
        const kernel::ReserveOpened reserve;
        EXPECT_TRUE(kernel::DescriptorsAvailable(8)) << "the reserve was not given back";
        EXPECT_FALSE(kernel::DescriptorsAvailable(9));
    }
    EXPECT_EQ(kernel::ReservedDescriptors(), 8) << "the reserve was not taken again";
    EXPECT_FALSE(kernel::DescriptorsAvailable(1));

    for (const int fd : fills) ::close(fd);
    EXPECT_TRUE(kernel::DescriptorsAvailable(8));
    // Limit and reserve belong to the whole process and would carry over into later tests.
    kernel::ReserveDescriptors(0);
    ::setrlimit(RLIMIT_NOFILE, &old);
}

}  // namespace
