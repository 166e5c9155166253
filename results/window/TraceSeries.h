// The whole run of one address for the summary's trace: every echo it had,
// as read from wherever the run keeps them (TraceSource), in bins of a
// fixed number of echoes each. A bin starts as one echo; when the series
// holds kMaxBins bins, every two neighbours merge into one and bins hold
// twice as many echoes from then on, so an address of any number of echoes
// costs at most kMaxBins × 40 bytes (20 MB, with the seq below) and a
// frame walks at most that many bins. A bin keeps what drawing it needs: its first and last time, its
// least and greatest round trip of the answered echoes, and how many echoes
// it holds and how many of them got no reply. Beside the bins it keeps the
// number (seq) of each bin's first echo in the run, so that the echoes of
// any span of bins can be read again one by one from where the run keeps
// them (8 of the 40 bytes a bin).
//
// Times are kept in the order the echoes came: an echo whose clock time is
// before the one before it (the clock was set back) is kept at that one's
// time, so that the series can be searched by time.
//
// No Qt: plain numbers, for the trace to draw and for tests to read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace results {

// One echo as the trace draws it.
struct TraceEcho {
    std::int64_t atMs = 0;        // when it ended, in ms of the summary's clock
    std::uint32_t rttMicros = 0;  // its round trip; 0 when not answered
    bool answered = false;
    std::int64_t seq = 0;  // its number in the run (of all its echoes)

    bool operator==(const TraceEcho&) const = default;
};

struct TraceBin {
    std::int64_t firstMs = 0;
    std::int64_t lastMs = 0;
    std::uint32_t minMicros = 0;  // these two of the answered echoes, when any
    std::uint32_t maxMicros = 0;
    std::uint32_t echoes = 0;
    std::uint32_t lost = 0;  // echoes without a reply

    bool Answered() const { return lost < echoes; }
};

class TraceSeries {
public:
    static constexpr std::size_t kMaxBins = std::size_t{1} << 19;

    explicit TraceSeries(std::size_t maxBins = kMaxBins);

    void Clear();
    void Add(const TraceEcho& echo);

    const std::vector<TraceBin>& Bins() const { return bins_; }
    std::uint64_t Echoes() const { return echoes_; }
    std::uint64_t Lost() const { return lost_; }
    // Echoes a bin holds (the last bin may hold fewer).
    std::uint64_t EchoesPerBin() const { return perBin_; }
    bool Empty() const { return bins_.empty(); }
    std::int64_t FirstMs() const { return bins_.empty() ? 0 : bins_.front().firstMs; }
    std::int64_t LastMs() const { return bins_.empty() ? 0 : bins_.back().lastMs; }
    // The least and greatest round trip of every answered echo; 0 without one.
    std::uint32_t MinMicros() const { return minMicros_; }
    std::uint32_t MaxMicros() const { return maxMicros_; }
    // The first bin whose last time is at or after `ms`.
    std::size_t BinAtOrAfter(std::int64_t ms) const;
    // The first bin whose first time is after `ms`.
    std::size_t BinAfter(std::int64_t ms) const;
    // The seq of the first echo of bin `bin`, and of the last echo added.
    std::int64_t FirstSeq(std::size_t bin) const { return firstSeq_[bin]; }
    std::int64_t LastSeq() const { return lastSeq_; }

private:
    std::size_t maxBins_;
    std::vector<TraceBin> bins_;
    std::vector<std::int64_t> firstSeq_;  // beside bins_
    std::int64_t lastSeq_ = 0;
    std::uint64_t perBin_ = 1;
    std::uint64_t echoes_ = 0;
    std::uint64_t lost_ = 0;
    std::uint32_t minMicros_ = 0;
    std::uint32_t maxMicros_ = 0;
    std::int64_t lastMs_ = INT64_MIN;
};

// Where the summary window gets an address's whole run from: the run's
// database, which only the program's top layer sees. One address at a time;
// it reads on a thread of its own, and the window takes what it has read at
// its frames.
class TraceSource {
public:
    // What the summary knows of the address: its "IP Address" text, and its
    // number when the text is the dotted quad alone.
    struct Address {
        std::string label;
        bool byNumber = false;
        std::uint32_t number = 0;
    };
    // How far the reading is.
    struct Reach {
        bool reading = false;     // more of what is there is still to come
        bool live = false;        // the run goes on: echoes may be added to it
        std::int64_t upToMs = 0;  // the time of the last echo read of the whole run
        std::string error;        // why it stopped, when it could not read
    };

    virtual ~TraceSource() = default;
    // Forgets the address read before and starts reading this one from the
    // run's first echo; an empty label stops.
    virtual void Start(const Address& address) = 0;
    // Appends the echoes read since the last call, in the run's order, and
    // says how far the reading is.
    virtual void Take(std::vector<TraceEcho>& echoes, Reach& reach) = 0;

    // A span of the address's echoes to read again one by one: bins of a
    // series (their first echo's seq and how many echoes each holds), the
    // last ending at `lastSeq`.
    struct SpanBin {
        std::int64_t firstSeq = 0;
        std::uint32_t echoes = 0;
    };
    // Starts reading the span, in place of any span asked for before; an
    // empty one stops. Without a way to read a span, nothing comes.
    virtual void ReadSpan(std::vector<SpanBin> /*bins*/, std::int64_t /*lastSeq*/) {}
    // True once the span asked for last is read: its echoes, in the run's
    // order, are appended to `echoes`; `error` says why it could not be.
    virtual bool TakeSpan(std::vector<TraceEcho>& /*echoes*/, std::string& /*error*/) { return false; }
};

}  // namespace results
