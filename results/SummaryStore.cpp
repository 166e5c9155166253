#include "results/SummaryStore.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "results/Dotted.h"
#include "results/EchoText.h"

namespace results {

namespace {

constexpr std::uint32_t kNoReply = 0xFFFFFFFFu;

// A short trace's round trip in three bytes: microseconds below kTraceFine,
// whole milliseconds (up to kTraceTopMs) above it, or no reply.
constexpr std::uint32_t kTraceFine = 1u << 23;  // 8388.608 ms
constexpr std::uint32_t kTraceTopMs = 0xFFFE;
constexpr std::uint32_t kTraceNoReply = 0xFFFFFF;
constexpr std::size_t kTraceRttBytes = 3;

std::int64_t WallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

template <class Map>
std::size_t MapBytes(const Map& map, std::size_t perNode) {
    return map.bucket_count() * sizeof(void*) + map.size() * perNode;
}

}  // namespace

// 64 bytes: the figures, the first echo's time and the room of the rest.
// An address's first echo keeps its sample inline (its round trip is the
// last one of the figures); from the second on the
// trace lives in a ring of its own that grows, while it fills in order, to
// 2, 4, 8, 16 and kTraceLength samples, so an address pinged once costs no
// trace room beyond its entry and one with its full ring allocates nothing.
struct SummaryStore::Entry {
    std::uint32_t address = 0;  // the number, or 0 for a slot kept by its text
    std::uint32_t sent = 0;
    std::uint32_t replies = 0;
    std::uint32_t minRtt = 0;
    std::uint32_t maxRtt = 0;
    std::uint32_t lastRtt = 0;
    std::uint64_t sumRtt = 0;
    std::uint32_t status = 0;
    std::uint32_t changes = 0;
    std::uint32_t changePass = 0;
    std::uint32_t changeAt = 0;  // offset from the run's first echo
    // The ring: RingRoom(sent) round trips of kTraceRttBytes, then as many
    // times of four bytes, unaligned so that nothing is padded. Null until
    // the second echo.
    std::unique_ptr<std::uint8_t[]> ring;
    std::uint32_t firstAt = 0;  // the first echo's time while there is no ring
    std::uint8_t flags = 0;
    std::uint8_t head = 0;  // where the next trace sample goes

    static constexpr std::uint8_t kAnswered = 1;  // the last echo got a reply
    static constexpr std::uint8_t kLabelled = 2;  // kept by its text
};

namespace {

// The samples the ring of an address with `sent` echoes has room for: 0
// while one sample fits inline, then the next of 2, 4, 8, 16 and the full
// trace. Its room follows from the count alone, so it is not kept.
std::size_t RingRoom(std::uint32_t sent) {
    if (sent <= 1) return 0;
    if (sent >= SummaryStore::kTraceLength) return SummaryStore::kTraceLength;
    std::size_t room = 2;
    while (room < sent) room *= 2;
    return std::min(room, SummaryStore::kTraceLength);
}

constexpr std::size_t kRingSampleBytes = kTraceRttBytes + sizeof(std::uint32_t);

// The trace's code of a round trip of `micros` (kept in 32 bits).
std::uint32_t TraceCode(bool answered, std::uint32_t micros) {
    if (!answered) return kTraceNoReply;
    if (micros < kTraceFine) return micros;
    return kTraceFine + std::min(micros / 1000, kTraceTopMs);
}

SummarySample TraceSample(std::int64_t atMs, std::uint32_t code) {
    if (code == kTraceNoReply) return {atMs, 0, 0, false};
    if (code < kTraceFine) return {atMs, code / 1000, code, true};
    const std::uint32_t ms = code - kTraceFine;
    return {atMs, ms, ms * 1000, true};
}

std::uint32_t RingAt(const std::uint8_t* ring, std::size_t room, std::size_t k) {
    std::uint32_t at = 0;
    std::memcpy(&at, ring + kTraceRttBytes * room + sizeof at * k, sizeof at);
    return at;
}

std::uint32_t RingRtt(const std::uint8_t* ring, std::size_t k) {
    const std::uint8_t* p = ring + kTraceRttBytes * k;
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}

void PutRing(std::uint8_t* ring, std::size_t room, std::size_t k, std::uint32_t at, std::uint32_t code) {
    std::uint8_t* p = ring + kTraceRttBytes * k;
    p[0] = static_cast<std::uint8_t>(code);
    p[1] = static_cast<std::uint8_t>(code >> 8);
    p[2] = static_cast<std::uint8_t>(code >> 16);
    std::memcpy(ring + kTraceRttBytes * room + sizeof at * k, &at, sizeof at);
}

}  // namespace

SummaryStore::SummaryStore() : clock_(&WallClockMs) {
    static_assert(sizeof(void*) != 8 || sizeof(Entry) <= 64, "an entry grew");
}
SummaryStore::~SummaryStore() = default;

void SummaryStore::SetClock(Clock clock) { clock_ = clock ? clock : &WallClockMs; }

void SummaryStore::SetOnChange(ChangeHook hook, void* context) {
    hook_ = hook;
    hookContext_ = context;
    pending_ = false;
}

void SummaryStore::Changed() {
    if (pending_) return;
    pending_ = true;
    if (hook_) hook_(hookContext_);
}

void SummaryStore::Clear() {
    // Swapped with empty ones: clear() alone would keep the capacity.
    decltype(blocks_)().swap(blocks_);
    decltype(numbers_)().swap(numbers_);
    decltype(labels_)().swap(labels_);
    decltype(labelOf_)().swap(labelOf_);
    decltype(statuses_)().swap(statuses_);
    decltype(statusIndex_)().swap(statusIndex_);
    decltype(statusKeys_)().swap(statusKeys_);
    decltype(statusAnswered_)().swap(statusAnswered_);
    lastLabel_ = std::numeric_limits<std::size_t>::max();
    lastLabelHost_.clear();
    lastLabelText_.clear();
    decltype(sole_)().swap(sole_);
    lastStatus_[0] = lastStatus_[1] = 0;
    soleHead_ = 0;
    soleCount_ = 0;
    slots_ = addresses_ = dense_ = 0;
    changedAddresses_ = silentAddresses_ = 0;
    based_ = scattered_ = false;
    base_ = 0;
    started_ = false;
    originMs_ = 0;
    pass_ = 0;
    echoes_ = 0;
    passSize_ = 0;
    passes_ = 0;
    ended_ = false;
    ringBytes_ = 0;
    ++run_;
    Changed();
}

SummaryStore::Entry& SummaryStore::At(std::size_t slot) {
    return blocks_[slot >> kBlockShift][slot & (kBlock - 1)];
}

const SummaryStore::Entry& SummaryStore::At(std::size_t slot) const {
    return blocks_[slot >> kBlockShift][slot & (kBlock - 1)];
}

std::size_t SummaryStore::Append() {
    if (slots_ >= std::numeric_limits<std::uint32_t>::max()) throw std::length_error("The summary is full");
    if ((slots_ >> kBlockShift) >= blocks_.size()) blocks_.push_back(std::make_unique<Entry[]>(kBlock));
    return slots_++;
}

bool SummaryStore::Used(std::size_t slot) const { return slot < slots_ && At(slot).sent > 0; }

std::size_t SummaryStore::Find(std::string_view address) const {
    std::uint32_t number = 0;
    if (ParseDotted(address, number)) return FindNumber(number);
    const auto it = labels_.find(std::string(address));
    return it == labels_.end() ? slots_ : it->second;
}

std::size_t SummaryStore::FindNumber(std::uint32_t number) const {
    if (!based_) return slots_;
    const std::uint32_t offset = number - base_;
    if (offset < dense_) return offset;
    const auto it = numbers_.find(number);
    return it == numbers_.end() ? slots_ : it->second;
}

// The slot of an address, made when it is new. A range run meets its
// addresses in order, each one past the last: those go at the end, at
// their distance from the first, and are found again by that distance.
std::size_t SummaryStore::Slot(const EchoResult& echo) {
    if (echo.host.empty() && echo.addressText.empty()) {
        const std::uint32_t number = echo.address;
        if (!based_) {
            based_ = true;
            base_ = number;
        }
        const std::uint32_t offset = number - base_;
        if (offset < dense_) return offset;
        if (!scattered_ && offset >= slots_ && offset - slots_ <= kGapFill) {
            // Addresses the run skipped get unused slots, so the walk stays
            // at its distance from the first.
            while (slots_ <= offset) {
                const std::size_t slot = Append();
                At(slot).address = base_ + static_cast<std::uint32_t>(slot);
            }
            dense_ = slots_;
            return offset;
        }
        scattered_ = true;
        const auto [it, added] = numbers_.try_emplace(number, static_cast<std::uint32_t>(slots_));
        if (added) At(Append()).address = number;
        return it->second;
    }
    // Any other address goes by its row's caption, written only when the
    // echo is not of the address labelled last (a single-host run's every
    // echo is).
    scattered_ = true;
    if (lastLabel_ < slots_ && echo.address == lastLabelNumber_ && echo.host == lastLabelHost_ &&
        echo.addressText == lastLabelText_)
        return lastLabel_;
    std::string caption = EchoCaption(echo);
    const auto [it, added] = labels_.try_emplace(caption, static_cast<std::uint32_t>(slots_));
    if (added) {
        const std::size_t slot = Append();
        At(slot).flags = Entry::kLabelled;
        labelOf_.emplace(static_cast<std::uint32_t>(slot), std::move(caption));
    }
    lastLabel_ = it->second;
    lastLabelNumber_ = echo.address;
    lastLabelHost_ = echo.host;
    lastLabelText_ = echo.addressText;
    return it->second;
}

// The status is known by the reply's error text ("" with a reply); its
// Status text is written once, when first met.
std::uint32_t SummaryStore::StatusIndex(const EchoResult& echo) {
    const std::string_view key = echo.answered ? std::string_view() : std::string_view(echo.error);
    const bool answered = echo.answered;
    for (std::uint32_t i : lastStatus_)
        if (i < statuses_.size() && statusAnswered_[i] == answered && statusKeys_[i] == key) return i;
    std::string indexKey(answered ? "+" : "-");
    indexKey.append(key);
    const auto [it, added] =
        statusIndex_.try_emplace(std::move(indexKey), static_cast<std::uint32_t>(statuses_.size()));
    if (added) {
        statuses_.push_back(EchoStatus(echo));
        statusKeys_.emplace_back(key);
        statusAnswered_.push_back(answered);
    }
    lastStatus_[1] = lastStatus_[0];
    lastStatus_[0] = it->second;
    return it->second;
}

void SummaryStore::SetPassSize(std::uint64_t addresses, std::int32_t passes) {
    passSize_ = addresses;
    passes_ = passes;
    ended_ = false;
}

void SummaryStore::EndRun() {
    if (ended_) return;
    ended_ = true;
    if (passSize_ != 0) Changed();
}

bool SummaryStore::Progress(RunProgress& progress) const {
    if (passSize_ == 0) return false;
    progress = RunProgress{};
    progress.total = passSize_;
    if (echoes_ == 0) return true;
    // Every pass pings every address once, so the echoes so far say where
    // the run is; a pass just finished counts as done, not as the next.
    progress.pass = (echoes_ - 1) / passSize_ + 1;
    progress.done = echoes_ - (progress.pass - 1) * passSize_;
    const std::uint64_t passes = passes_ > 0 ? static_cast<std::uint64_t>(passes_) : progress.pass;
    const std::uint64_t end = passes * passSize_;
    const std::uint64_t left = end > echoes_ ? end - echoes_ : 0;
    const std::int64_t elapsed = clock_() - originMs_;
    if (elapsed >= 0 && !ended_) {
        // From the first echo's record to now, about as long as the echoes
        // recorded took.
        const double pace = static_cast<double>(elapsed) / static_cast<double>(echoes_);
        progress.msLeft = std::llround(pace * static_cast<double>(left));
    }
    return true;
}

std::uint32_t SummaryStore::Offset(std::int64_t nowMs) const {
    const std::int64_t d = nowMs - originMs_;
    if (d <= 0) return 0;
    return d >= std::int64_t{0xFFFFFFFF} ? 0xFFFFFFFFu : static_cast<std::uint32_t>(d);
}

void SummaryStore::Record(const EchoResult& echo) {
    if (!keeping_) return;
    const std::int64_t now = echo.atMs;
    const bool answered = echo.answered;
    // Kept in 32 bits: about 71 minutes at most.
    const auto rtt = static_cast<std::uint32_t>(std::min<std::uint64_t>(echo.roundTripMicros, 0xFFFFFFFFu));
    if (!started_) {
        started_ = true;
        originMs_ = now;
    }
    const std::size_t slot = Slot(echo);
    Entry& e = At(slot);
    const std::uint32_t at = Offset(now);
    // The inline first sample, read before the figures move on.
    const std::uint32_t firstCode = TraceCode(e.flags & Entry::kAnswered, e.lastRtt);
    if (e.sent == 0) {
        ++addresses_;
        if (addresses_ == 1) {
            sole_.resize(kSoleTraceLength);
        } else if (!sole_.empty()) {
            decltype(sole_)().swap(sole_);
        }
    }
    if (e.sent < std::numeric_limits<std::uint32_t>::max()) ++e.sent;
    const bool wasAnswered = e.flags & Entry::kAnswered;
    if (e.sent > 1 && wasAnswered != answered) {
        if (++e.changes == 1) ++changedAddresses_;
        e.changePass = e.sent;
        e.changeAt = at;
    }
    if (e.sent == 1 ? !answered : wasAnswered != answered) {
        if (answered)
            --silentAddresses_;
        else
            ++silentAddresses_;
    }
    if (answered) {
        if (e.replies == 0 || rtt < e.minRtt) e.minRtt = rtt;
        if (e.replies == 0 || rtt > e.maxRtt) e.maxRtt = rtt;
        ++e.replies;
        e.sumRtt += rtt;
        e.lastRtt = rtt;
        e.flags |= Entry::kAnswered;
    } else {
        e.lastRtt = 0;
        e.flags &= static_cast<std::uint8_t>(~Entry::kAnswered);
    }
    e.status = StatusIndex(echo);
    const std::size_t room = RingRoom(e.sent);
    if (room == 0) {
        e.firstAt = at;
    } else {
        const std::size_t had = RingRoom(e.sent - 1);
        if (room != had) {
            // Still filling in order: the samples so far sit at 0 .. sent-2.
            auto grown = std::make_unique<std::uint8_t[]>(kRingSampleBytes * room);
            if (had == 0) {
                PutRing(grown.get(), room, 0, e.firstAt, firstCode);
            } else {
                for (std::size_t k = 0; k < e.head; ++k)
                    PutRing(grown.get(), room, k, RingAt(e.ring.get(), had, k), RingRtt(e.ring.get(), k));
            }
            ringBytes_ += (room - had) * kRingSampleBytes;
            e.ring = std::move(grown);
        }
        PutRing(e.ring.get(), room, e.head, at, TraceCode(answered, rtt));
    }
    e.head = static_cast<std::uint8_t>((e.head + 1) % kTraceLength);
    if (!sole_.empty()) {
        sole_[soleHead_] = SoleSample{at, answered ? std::min(rtt, kNoReply - 1) : kNoReply};
        soleHead_ = (soleHead_ + 1) % sole_.size();
        ++soleCount_;
    }
    pass_ = e.sent;
    ++echoes_;
    Changed();
}

std::string SummaryStore::Label(std::size_t slot) const {
    const Entry& e = At(slot);
    if (e.flags & Entry::kLabelled) return labelOf_.at(static_cast<std::uint32_t>(slot));
    return Dotted(e.address);
}

bool SummaryStore::Number(std::size_t slot, std::uint32_t& number) const {
    const Entry& e = At(slot);
    if (e.flags & Entry::kLabelled) return false;
    number = e.address;
    return true;
}

SummaryFigures SummaryStore::Figures(std::size_t slot) const {
    SummaryFigures f = Numbers(slot);
    if (At(slot).sent > 0) f.status = StatusOf(slot);
    return f;
}

const std::string& SummaryStore::StatusOf(std::size_t slot) const {
    static const std::string none;
    const Entry& e = At(slot);
    return e.sent > 0 ? statuses_[e.status] : none;
}

SummaryFigures SummaryStore::Numbers(std::size_t slot) const {
    const Entry& e = At(slot);
    SummaryFigures f;
    f.sent = e.sent;
    f.replies = e.replies;
    f.minRttMicros = e.minRtt;
    f.maxRttMicros = e.maxRtt;
    f.sumRttMicros = e.sumRtt;
    f.lastRttMicros = e.lastRtt;
    f.lastAnswered = e.flags & Entry::kAnswered;
    f.changes = e.changes;
    f.changePass = e.changePass;
    f.changeAtMs = originMs_ + e.changeAt;
    return f;
}

std::vector<SummarySample> SummaryStore::Trace(std::size_t slot) const {
    std::vector<SummarySample> trace;
    const Entry& e = At(slot);
    if (!sole_.empty() && addresses_ == 1 && e.sent > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(soleCount_, sole_.size()));
        const std::size_t first = soleCount_ < sole_.size() ? 0 : soleHead_;
        trace.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const SoleSample& s = sole_[(first + i) % sole_.size()];
            const bool answered = s.rtt != kNoReply;
            trace.push_back(
                {originMs_ + s.at, answered ? s.rtt / 1000 : 0u, answered ? s.rtt : 0u, answered});
        }
        return trace;
    }
    const std::size_t n = std::min<std::size_t>(e.sent, kTraceLength);
    const std::size_t first = e.sent < kTraceLength ? 0 : e.head;
    trace.reserve(n);
    const std::size_t room = RingRoom(e.sent);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = (first + i) % kTraceLength;
        const std::uint32_t code =
            room ? RingRtt(e.ring.get(), k) : TraceCode(e.flags & Entry::kAnswered, e.lastRtt);
        const std::uint32_t at = room ? RingAt(e.ring.get(), room, k) : e.firstAt;
        trace.push_back(TraceSample(originMs_ + at, code));
    }
    return trace;
}

std::size_t SummaryStore::MemoryBytes() const {
    std::size_t bytes = blocks_.capacity() * sizeof(blocks_[0]) + blocks_.size() * kBlock * sizeof(Entry);
    // A node of an unordered map: the pair, the next pointer and the hash.
    bytes += MapBytes(numbers_, 2 * sizeof(void*) + 8);
    bytes += MapBytes(labels_, 2 * sizeof(void*) + sizeof(std::string) + 8);
    bytes += MapBytes(labelOf_, 2 * sizeof(void*) + sizeof(std::string) + 8);
    bytes += MapBytes(statusIndex_, 2 * sizeof(void*) + sizeof(std::string) + 8);
    bytes += statuses_.capacity() * sizeof(std::string);
    for (const std::string& s : statuses_) bytes += s.capacity() > 15 ? s.capacity() + 1 : 0;
    bytes += statusKeys_.capacity() * sizeof(std::string) + statusAnswered_.capacity() / 8;
    for (const std::string& s : statusKeys_) bytes += s.capacity() > 15 ? s.capacity() + 1 : 0;
    for (const auto& [slot, text] : labelOf_) bytes += 2 * (text.capacity() > 15 ? text.capacity() + 1 : 0);
    bytes += sole_.capacity() * sizeof(SoleSample);
    bytes += ringBytes_;
    return bytes;
}

// ---------------------------------------------------------------- as a table

namespace {

const char* const kCaptions[kSummaryColumns] = {
    "IP Address", "Sent",     "Replies", "Loss %",  "Min RTT",          "Avg RTT",
    "Max RTT",    "Last RTT", "Status",  "Changes", "Last Change Pass", "Last Change Time",
};

template <class T>
int Order(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// A round trip in milliseconds to the microsecond: "4.021".
std::string Ms(std::uint64_t micros) {
    const std::uint64_t rest = micros % 1000;
    return std::to_string(micros / 1000) +
           (rest < 10    ? ".00"
            : rest < 100 ? ".0"
                         : ".") +
           std::to_string(rest);
}

// Loss in tenths of a percent, rounded half up, but kept off 0 and 1000
// unless all echoes were answered or none was.
std::uint64_t LossTenths(const SummaryFigures& f) {
    const std::uint64_t lost = f.sent - f.replies;
    if (lost == 0 || f.replies == 0) return lost == 0 ? 0 : 1000;
    const std::uint64_t tenths = (lost * 2000 + f.sent) / (2 * std::uint64_t{f.sent});
    return std::clamp<std::uint64_t>(tenths, 1, 999);
}

}  // namespace

const char* SummaryCaption(int column) {
    return column >= 0 && column < kSummaryColumns ? kCaptions[column] : "";
}

std::string SummaryTimeText(std::int64_t ms) {
    std::int64_t seconds = ms / 1000;
    std::int64_t millis = ms % 1000;
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const time_t t = static_cast<time_t>(seconds);
    tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text;
}

std::string SummaryCell(const SummaryStore& store, std::size_t slot, int column) {
    const SummaryFigures f = store.Numbers(slot);
    switch (column) {
        case kColAddress: return store.Label(slot);
        case kColSent: return std::to_string(f.sent);
        case kColReplies: return std::to_string(f.replies);
        case kColLoss: {
            const std::uint64_t tenths = LossTenths(f);
            if (tenths % 10 == 0) return std::to_string(tenths / 10);
            return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
        }
        case kColMinRtt: return f.replies ? Ms(f.minRttMicros) : "*";
        case kColAvgRtt:
            // The mean to the microsecond, rounded half up.
            return f.replies ? Ms((f.sumRttMicros * 2 + f.replies) / (2 * std::uint64_t{f.replies})) : "*";
        case kColMaxRtt: return f.replies ? Ms(f.maxRttMicros) : "*";
        case kColLastRtt: return f.lastAnswered ? Ms(f.lastRttMicros) : "*";
        case kColStatus: return store.Figures(slot).status;
        case kColChanges: return std::to_string(f.changes);
        case kColChangePass: return f.changes ? std::to_string(f.changePass) : "";
        case kColChangeTime: return f.changes ? SummaryTimeText(f.changeAtMs) : "";
        default: return {};
    }
}

int SummaryCompare(const SummaryStore& store, std::size_t a, std::size_t b, int column) {
    const SummaryFigures x = store.Numbers(a);
    const SummaryFigures y = store.Numbers(b);
    // Round-trip times: none ("*") before any.
    const auto rtt = [](bool hasA, std::uint64_t va, bool hasB, std::uint64_t vb) {
        if (hasA != hasB) return hasA ? 1 : -1;
        return Order(va, vb);
    };
    switch (column) {
        case kColAddress: {
            std::uint32_t na = 0, nb = 0;
            const bool ha = store.Number(a, na), hb = store.Number(b, nb);
            if (ha && hb) return Order(na, nb);
            if (ha != hb) return ha ? -1 : 1;
            return Order(store.Label(a), store.Label(b));
        }
        case kColSent: return Order(x.sent, y.sent);
        case kColReplies: return Order(x.replies, y.replies);
        case kColLoss:
            // lostA / sentA against lostB / sentB, exactly.
            return Order(std::uint64_t{x.sent - x.replies} * y.sent,
                         std::uint64_t{y.sent - y.replies} * x.sent);
        case kColMinRtt: return rtt(x.replies, x.minRttMicros, y.replies, y.minRttMicros);
        case kColAvgRtt:
            if (!x.replies || !y.replies) return rtt(x.replies, 0, y.replies, 0);
            // sumA / repliesA against sumB / repliesB; 128-bit, as the sums may be large.
            return Order(static_cast<unsigned __int128>(x.sumRttMicros) * y.replies,
                         static_cast<unsigned __int128>(y.sumRttMicros) * x.replies);
        case kColMaxRtt: return rtt(x.replies, x.maxRttMicros, y.replies, y.maxRttMicros);
        case kColLastRtt: return rtt(x.lastAnswered, x.lastRttMicros, y.lastAnswered, y.lastRttMicros);
        case kColStatus:
            return Order(std::string_view(store.StatusOf(a)), std::string_view(store.StatusOf(b)));
        case kColChanges: return Order(x.changes, y.changes);
        case kColChangePass: return rtt(x.changes, x.changePass, y.changes, y.changePass);
        case kColChangeTime:
            return rtt(x.changes, static_cast<std::uint64_t>(x.changeAtMs), y.changes,
                       static_cast<std::uint64_t>(y.changeAtMs));
        default: return 0;
    }
}

bool SummaryMatches(const SummaryStore& store, std::size_t slot, SummaryFilter filter) {
    if (!store.Used(slot)) return false;
    switch (filter) {
        case SummaryFilter::All: return true;
        case SummaryFilter::Changed: return store.Numbers(slot).changes > 0;
        case SummaryFilter::NoReplyNow: return !store.Numbers(slot).lastAnswered;
    }
    return false;
}

}  // namespace results
