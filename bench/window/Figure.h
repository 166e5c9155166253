// A benchmark's figure: its rounds' values, printed as their median with
// their range; and milliseconds of a steady-clock duration.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figure {
    std::vector<double> v;
    void Print(const char* what, const char* unit) const {
        if (v.empty()) return;
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        const double median = s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
        std::printf("  %-58s %10.3f %s  (range %.3f .. %.3f, %zu rounds)\n", what, median, unit, s.front(),
                    s.back(), s.size());
    }
};

}  // namespace bench
