// The summary of a run: for every address the run has pinged, how its echoes
// went from the first one on. It is fed one call per echo, with the echo's
// result (the same numbers the report list's row is written from, never
// the row's texts), and read by the summary window.
//
// It needs nothing of Qt or of the window layer, and does not decide when
// anything is drawn: it only says, once, that something changed since the
// reader last looked (SetOnChange, MarkSeen).
//
// What it keeps of each address, exactly: echoes sent, replies, the least,
// greatest, summed and last round-trip time of the replies, the Status text
// of its last row, how many times it went from answered to not answered or
// back between two of its echoes in a row, and the pass and time of the last
// such change; and a trace of its last kTraceLength echoes (time, round-trip
// time or no reply). An address that is the only one of its run (a
// single-host run, or a range of one address) keeps a longer trace, of
// kSoleTraceLength echoes.
//
// Passes: the pass of an echo is the number of echoes its address has had
// so far, that one included. In a range run that is the pass over the range
// (every pass pings every address once, in order); in a single-host run
// every echo is a pass of its own.
//
// An address is kept by its number when its row's caption is the dotted
// quad alone (as in a range run and a single-host run on an address): addresses of a range, met in the order
// the run walks them, sit at their distance from the first one, so finding one is an index, not a search. Any
// other address ("10.1.2.3 [gw.example]") is kept by its row's caption. Either way an echo costs the same
// however many addresses there are. The whole store costs about 64 bytes an address pinged once, the trace's
// room growing with the address's echoes up to about 230 bytes. Clear gives the memory back, not only the
// contents.
//
// Times are the results' milliseconds of the clock given (Now: the wall
// clock by default), kept as offsets from the run's first echo in 32 bits:
// a run longer than 49 days shows its later times at that limit. The
// figures and every trace keep round-trip times in microseconds; a short
// trace (three bytes a round trip) those under 8388.608 ms, and longer ones
// in whole milliseconds, up to 65534.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "results/EchoResult.h"

namespace results {

// One echo of an address's trace.
struct SummarySample {
    std::int64_t atMs = 0;    // the clock's time of the echo
    std::uint32_t rttMs = 0;  // round-trip time, whole ms; 0 when not answered
    // The same to the microsecond (in a short trace, under 8388.608 ms;
    // rttMs × 1000 above).
    std::uint32_t rttMicros = 0;
    bool answered = false;
};

// What is known of one address, as read back.
struct SummaryFigures {
    std::uint32_t sent = 0;
    std::uint32_t replies = 0;
    // Round trips in microseconds.
    std::uint32_t minRttMicros = 0;  // these four only when replies > 0
    std::uint32_t maxRttMicros = 0;
    std::uint64_t sumRttMicros = 0;
    std::uint32_t lastRttMicros = 0;  // of the last echo, when lastAnswered
    bool lastAnswered = false;
    std::string status;  // the last row's Status, the figures' own copy
    std::uint32_t changes = 0;
    std::uint32_t changePass = 0;  // these two only when changes > 0
    std::int64_t changeAtMs = 0;
};

class SummaryStore {
public:
    using Clock = std::int64_t (*)();  // milliseconds
    using ChangeHook = void (*)(void* context);

    static constexpr std::size_t kTraceLength = 24;
    static constexpr std::size_t kSoleTraceLength = 4096;

    SummaryStore();
    ~SummaryStore();
    SummaryStore(const SummaryStore&) = delete;
    SummaryStore& operator=(const SummaryStore&) = delete;

    // Whether echoes are kept at all (on by default). Off, Record returns at
    // once: the benchmark's baseline.
    void SetKeeping(bool keep) { keeping_ = keep; }
    bool Keeping() const { return keeping_; }
    // The clock the results' times are read from (the wall clock, in ms
    // since 1970, by default).
    void SetClock(Clock clock);
    std::int64_t Now() const { return clock_(); }

    // Forgets the run and gives its memory back.
    void Clear();

    // One echo that has ended, at its time (atMs).
    void Record(const EchoResult& echo);

    // Slots 0 .. Slots()-1, in the order the addresses were first met. A
    // slot may be unused (an address of a range the run skipped, such as
    // one the engine refused): readers pass those over.
    std::size_t Slots() const { return slots_; }
    bool Used(std::size_t slot) const;
    std::size_t Addresses() const { return addresses_; }
    // The slot of an address's row caption, or Slots() when it has none.
    std::size_t Find(std::string_view address) const;
    std::size_t FindNumber(std::uint32_t number) const;

    std::string Label(std::size_t slot) const;  // the "IP Address" text
    // True and the number for a slot kept by its dotted quad.
    bool Number(std::size_t slot, std::uint32_t& number) const;
    SummaryFigures Figures(std::size_t slot) const;
    // The same without the Status text (empty): no copy made, for the
    // comparisons and filters that read figures again and again.
    SummaryFigures Numbers(std::size_t slot) const;
    // The slot's last echoes, oldest first.
    std::vector<SummarySample> Trace(std::size_t slot) const;

    // Addresses that changed at least once, and those whose last echo got
    // no reply: what the filters would show, counted as echoes come.
    std::size_t ChangedAddresses() const { return changedAddresses_; }
    std::size_t SilentAddresses() const { return silentAddresses_; }

    // The pass of the last echo recorded; 0 before the first.
    std::uint32_t Pass() const { return pass_; }
    // Echoes recorded since Clear.
    std::uint64_t Echoes() const { return echoes_; }
    // Counts Clear calls: a reader holding slots sees them go stale.
    std::uint64_t Run() const { return run_; }

    // How far a range run is: it pings `addresses` a pass, for `passes`
    // passes (0 or less: until Stop). Set after Clear, which forgets it; a
    // run that never sets it (one host) has no progress.
    void SetPassSize(std::uint64_t addresses, std::int32_t passes);
    struct RunProgress {
        std::uint64_t pass = 1;   // the pass under way, from 1
        std::uint64_t done = 0;   // its addresses done
        std::uint64_t total = 0;  // of its addresses in all
        // The time left at the pace since the first echo: of the run, or for
        // a run until Stop of the pass; -1 before there is a pace.
        std::int64_t msLeft = -1;
    };
    // False when the run has no progress to give.
    bool Progress(RunProgress& progress) const;
    // The run is over (ended, stopped or halted): its progress stays, with
    // no time left. SetPassSize and Clear start a new run.
    void EndRun();

    // Bytes the store holds from the heap, for its own accounting.
    std::size_t MemoryBytes() const;

    // `hook` is called at the first change (an echo or a Clear) after
    // MarkSeen, and not again until MarkSeen is called; null for none.
    void SetOnChange(ChangeHook hook, void* context);
    void MarkSeen() { pending_ = false; }

private:
    struct Entry;
    static constexpr std::size_t kBlockShift = 8;
    static constexpr std::size_t kBlock = std::size_t{1} << kBlockShift;
    static constexpr std::size_t kGapFill = 64;  // unused slots put in for skipped addresses

    Entry& At(std::size_t slot);
    const Entry& At(std::size_t slot) const;
    std::size_t Append();
    std::size_t Slot(const EchoResult& echo);
    void Changed();
    std::uint32_t Offset(std::int64_t nowMs) const;
    std::uint32_t StatusIndex(const EchoResult& echo);
    // The slot's Status text, for the store's own comparisons only: it goes
    // with the next Clear.
    const std::string& StatusOf(std::size_t slot) const;
    friend int SummaryCompare(const SummaryStore& store, std::size_t a, std::size_t b, int column);

    bool keeping_ = true;
    Clock clock_;
    ChangeHook hook_ = nullptr;
    void* hookContext_ = nullptr;
    bool pending_ = false;

    std::vector<std::unique_ptr<Entry[]>> blocks_;
    std::size_t slots_ = 0;
    std::size_t addresses_ = 0;
    std::size_t changedAddresses_ = 0;
    std::size_t silentAddresses_ = 0;
    std::size_t dense_ = 0;  // slots 0 .. dense_-1 hold base_ + slot
    bool based_ = false;
    std::uint32_t base_ = 0;
    bool scattered_ = false;  // an address came out of the walk's order: new ones go by the maps
    std::unordered_map<std::uint32_t, std::uint32_t> numbers_;  // address number -> slot, off the walk
    std::unordered_map<std::string, std::uint32_t> labels_;     // other texts -> slot
    std::unordered_map<std::uint32_t, std::string> labelOf_;    // slot -> its text

    std::vector<std::string> statuses_;    // every Status text met, once
    std::vector<std::string> statusKeys_;  // the error text of each ("" with a reply)
    std::vector<bool> statusAnswered_;
    std::unordered_map<std::string, std::uint32_t> statusIndex_;
    // The address last kept by its caption, and its slot.
    std::size_t lastLabel_ = static_cast<std::size_t>(-1);
    std::uint32_t lastLabelNumber_ = 0;
    std::string lastLabelHost_;
    std::string lastLabelText_;
    std::uint32_t lastStatus_[2] = {0, 0};  // the two met last, tried first

    // The longer trace of the run's only address; dropped when a second one
    // comes.
    struct SoleSample {
        std::uint32_t at;
        std::uint32_t rtt;  // microseconds; kNoReply: none
    };
    std::vector<SoleSample> sole_;
    std::size_t soleHead_ = 0;
    std::uint64_t soleCount_ = 0;

    bool started_ = false;
    std::int64_t originMs_ = 0;
    std::uint32_t pass_ = 0;
    std::uint64_t echoes_ = 0;
    std::uint64_t run_ = 0;
    std::uint64_t passSize_ = 0;
    std::int32_t passes_ = 0;
    bool ended_ = false;
    std::size_t ringBytes_ = 0;  // the trace rings of all entries
};

// ---------------------------------------------------------------- as a table

// The summary as the window's table and its CSV show it, one row a used
// slot: the columns, their captions and the text of each cell.
enum SummaryColumn : int {
    kColAddress,
    kColSent,
    kColReplies,
    kColLoss,
    kColMinRtt,
    kColAvgRtt,
    kColMaxRtt,
    kColLastRtt,
    kColStatus,
    kColChanges,
    kColChangePass,
    kColChangeTime,
    kSummaryColumns
};

enum class SummaryFilter { All, Changed, NoReplyNow };

const char* SummaryCaption(int column);

// Numbers in plain decimal; loss as a percentage with one decimal where it
// is not whole ("33.3"), never shown as 0 or 100 unless it is; round-trip
// times in milliseconds to the microsecond ("4.021"), the average rounded
// half up to it, "*" where there is none (no reply at all, or for Last none
// to the last echo); the last change's pass and time (local,
// "HH:MM:SS.mmm") empty while there is none.
std::string SummaryCell(const SummaryStore& store, std::size_t slot, int column);

// Orders two used slots by a column: numbers by value, loss by the exact
// fraction, round-trip times with "*" first, texts byte by byte, addresses
// by number (texts after numbers). Ties keep neither first: 0.
int SummaryCompare(const SummaryStore& store, std::size_t a, std::size_t b, int column);

// Changed: the address changed between answered and not answered at least
// once. NoReplyNow: its last echo got no reply.
bool SummaryMatches(const SummaryStore& store, std::size_t slot, SummaryFilter filter);

// "HH:MM:SS.mmm" of a clock time in ms since 1970, in local time.
std::string SummaryTimeText(std::int64_t ms);

}  // namespace results
