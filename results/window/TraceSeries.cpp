/*
 * Folds a stream of echoes into a bounded list of time-ordered bins, and searches it by time. Add
 * fills the last bin, opens another when that is full, and halves the list when no room is left.
 * The two searches rely on the time order Add keeps.
 */
#include "results/window/TraceSeries.h"

#include <algorithm>

namespace results {

// Rounded down to an even number, at least 2, so that halving leaves no bin without a partner: 7
// gives 6, 1 gives 2.
TraceSeries::TraceSeries(std::size_t maxBins)
    : maxBins_(std::max<std::size_t>(2, maxBins & ~std::size_t{1})) {}

void TraceSeries::Clear() {
    bins_.clear();
    bins_.shrink_to_fit();
    firstSeq_.clear();
    firstSeq_.shrink_to_fit();
    lastSeq_ = 0;
    perBin_ = 1;
    echoes_ = 0;
    lost_ = 0;
    minMicros_ = maxMicros_ = 0;
    lastMs_ = INT64_MIN;
}

namespace {

// `b` must directly follow `into`: its last time is taken without comparing, and the first time
// stays.
void Merge(TraceBin& into, const TraceBin& b) {
    if (b.Answered()) {
        into.minMicros = into.Answered() ? std::min(into.minMicros, b.minMicros) : b.minMicros;
        into.maxMicros = into.Answered() ? std::max(into.maxMicros, b.maxMicros) : b.maxMicros;
    }
    into.lastMs = b.lastMs;
    into.echoes += b.echoes;
    into.lost += b.lost;
}

}  // namespace

void TraceSeries::Add(const TraceEcho& echo) {
    const std::int64_t at = std::max(echo.atMs, lastMs_);
    lastMs_ = at;
    TraceBin one;
    one.firstMs = one.lastMs = at;
    one.echoes = 1;
    if (echo.answered) {
        one.minMicros = one.maxMicros = echo.rttMicros;
        // Equal counts mean no echo was answered before this one, so the initial 0 must not enter
        // the minimum.
        minMicros_ = lost_ == echoes_ ? echo.rttMicros : std::min(minMicros_, echo.rttMicros);
        maxMicros_ = lost_ == echoes_ ? echo.rttMicros : std::max(maxMicros_, echo.rttMicros);
    } else {
        one.lost = 1;
        ++lost_;
    }
    ++echoes_;
    lastSeq_ = echo.seq;
    if (!bins_.empty() && bins_.back().echoes < perBin_) {
        Merge(bins_.back(), one);
        return;
    }
    // Here every bin is full, so merged ones are too: with 4 bins of 1, the fifth echo leaves 2 of
    // 2 and starts a third.
    if (bins_.size() == maxBins_) {
        // Every two neighbours into one: the series keeps its whole span at
        // half the detail.
        for (std::size_t i = 0; i < maxBins_ / 2; ++i) {
            TraceBin merged = bins_[2 * i];
            Merge(merged, bins_[2 * i + 1]);
            bins_[i] = merged;
            firstSeq_[i] = firstSeq_[2 * i];
        }
        bins_.resize(maxBins_ / 2);
        firstSeq_.resize(maxBins_ / 2);
        perBin_ *= 2;
    }
    if (bins_.capacity() == bins_.size()) {
        const std::size_t room = std::min(maxBins_, std::max<std::size_t>(1024, bins_.size() * 2));
        bins_.reserve(room);
        firstSeq_.reserve(room);
    }
    bins_.push_back(one);
    firstSeq_.push_back(echo.seq);
}

// Binary search; gives the bin count when every bin ends before `ms`.
std::size_t TraceSeries::BinAtOrAfter(std::int64_t ms) const {
    return static_cast<std::size_t>(
        std::partition_point(bins_.begin(), bins_.end(), [ms](const TraceBin& b) { return b.lastMs < ms; }) -
        bins_.begin());
}

std::size_t TraceSeries::BinAfter(std::int64_t ms) const {
    return static_cast<std::size_t>(
        std::partition_point(bins_.begin(), bins_.end(),
                             [ms](const TraceBin& b) { return b.firstMs <= ms; }) -
        bins_.begin());
}

}  // namespace results
