// The string store: records in blocks that never move, with an index of
// every sixteenth string.
#include "platform/stores/TextStore.h"

#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace stores {

// A record is a varint V = (length << 1) | isReference, then, for a
// reference, one byte (how many strings back its base is, 1..kWindow) and
// two varints (how many bytes of the base's beginning and of its end it
// keeps), then `length` bytes: the whole string, or what lies between the
// kept beginning and end. Records lie one after another in blocks; one that
// does not fit the rest of a block starts the next. A position is the block
// number in the upper 32 bits and the offset in the lower.

namespace {

constexpr std::size_t kFirstBlock = 4096;
constexpr std::size_t kLargestBlock = std::size_t{1} << 20;
// A reference costs about three bytes more than the whole string.
constexpr std::size_t kLeastSaving = 4;
// A string that differs from a recent one in this few bytes is not compared
// with older ones.
constexpr std::size_t kGoodEnough = 2;

std::uint64_t Pack(std::size_t block, std::size_t offset) {
    return static_cast<std::uint64_t>(block) << 32 | static_cast<std::uint32_t>(offset);
}
std::size_t BlockOf(std::uint64_t position) { return static_cast<std::size_t>(position >> 32); }
std::size_t OffsetOf(std::uint64_t position) { return static_cast<std::size_t>(position & 0xFFFFFFFFu); }

std::size_t VarintSize(std::uint64_t v) {
    std::size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

char* PutVarint(char* p, std::uint64_t v) {
    while (v >= 0x80) {
        *p++ = static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<char>(v);
    return p;
}

const char* GetVarint(const char* p, std::uint64_t& v) {
    v = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*p++);
        v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) return p;
    }
}

// How many bytes `a` and `b` share at their beginnings and, within the
// `n` bytes of the shorter, at their ends; eight bytes at a time.
std::size_t SharedPrefix(const char* a, const char* b, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) {
            const std::uint64_t d = x ^ y;
            if constexpr (std::endian::native == std::endian::little)
                return i + static_cast<std::size_t>(std::countr_zero(d)) / 8;
            else
                return i + static_cast<std::size_t>(std::countl_zero(d)) / 8;
        }
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// The same from the ends: `aEnd` and `bEnd` point behind the last bytes.
std::size_t SharedSuffix(const char* aEnd, const char* bEnd, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, aEnd - i - 8, 8);
        std::memcpy(&y, bEnd - i - 8, 8);
        if (x != y) {
            const std::uint64_t d = x ^ y;
            if constexpr (std::endian::native == std::endian::little)
                return i + static_cast<std::size_t>(std::countl_zero(d)) / 8;
            else
                return i + static_cast<std::size_t>(std::countr_zero(d)) / 8;
        }
    }
    while (i < n && aEnd[-1 - static_cast<std::ptrdiff_t>(i)] == bEnd[-1 - static_cast<std::ptrdiff_t>(i)])
        ++i;
    return i;
}

}  // namespace

struct TextStore::Record {
    bool reference = false;
    int back = 0;
    std::size_t prefix = 0;
    std::size_t suffix = 0;
    const char* bytes = nullptr;
    std::size_t length = 0;
    std::uint64_t position = 0;
    std::size_t size = 0;  // of the whole record
};

TextStore::TextStore() = default;

TextStore::~TextStore() { Clear(); }

std::size_t TextStore::MemoryBytes() const {
    std::size_t bytes = sizeof *this;
    for (std::uint32_t c : capacity_) bytes += c;
    bytes += blocks_.capacity() * sizeof(char*) + used_.capacity() * 4 + capacity_.capacity() * 4 +
             groups_.capacity() * 8;
    for (const Recent& r : recent_) bytes += r.text.capacity();
    bytes += spans_.capacity() * sizeof(Span);
    return bytes;
}

TextStore::Record TextStore::Decode(std::uint64_t position) const {
    Record r;
    r.position = position;
    const char* start = blocks_[BlockOf(position)] + OffsetOf(position);
    std::uint64_t head = 0;
    const char* p = GetVarint(start, head);
    r.reference = head & 1;
    r.length = static_cast<std::size_t>(head >> 1);
    if (r.reference) {
        r.back = static_cast<unsigned char>(*p++);
        std::uint64_t v = 0;
        p = GetVarint(p, v);
        r.prefix = static_cast<std::size_t>(v);
        p = GetVarint(p, v);
        r.suffix = static_cast<std::size_t>(v);
    }
    r.bytes = p;
    r.size = static_cast<std::size_t>(p - start) + r.length;
    return r;
}

std::uint64_t TextStore::After(const Record& record) const {
    const std::size_t block = BlockOf(record.position);
    const std::size_t end = OffsetOf(record.position) + record.size;
    if (end == used_[block] && block + 1 < blocks_.size()) return Pack(block + 1, 0);
    return Pack(block, end);
}

std::uint64_t TextStore::Locate(std::size_t index) const {
    std::uint64_t position = groups_[index / kGroup];
    for (std::size_t k = index % kGroup; k > 0; --k) position = After(Decode(position));
    return position;
}

inline const TextStore::Recent& TextStore::RecentBack(int k) const {
    const int slot = recentHead_ - k;
    return recent_[slot < 0 ? slot + kWindow : slot];
}

int TextStore::ReadWithDepth(std::size_t index, std::string& out) const {
    // The last few strings are at hand whole.
    if (index + static_cast<std::size_t>(recentCount_) >= plains_) {
        const Recent& r = RecentBack(static_cast<int>(plains_ - index));
        out.assign(r.text);
        return r.depth;
    }
    Record chain[kMaxDepth];
    int depth = 0;
    for (std::size_t at = index;;) {
        const Record r = Decode(Locate(at));
        if (!r.reference) {
            out.assign(r.bytes, r.length);
            break;
        }
        if (depth == kMaxDepth) throw std::logic_error("TextStore: reference chain too long");
        chain[depth++] = r;
        at -= static_cast<std::size_t>(r.back);
    }
    for (int d = depth - 1; d >= 0; --d) {
        const Record& r = chain[d];
        out.replace(r.prefix, out.size() - r.prefix - r.suffix, r.bytes, r.length);
    }
    return depth;
}

// Lines are read near one another (a screenful, a walk from the top): the
// span of the last lookup, or the one after it, is most often the line's.
const TextStore::Span* TextStore::SpanOf(std::size_t index) const {
    if (index >= lines_) return nullptr;
    const auto holds = [index](const Span& s) {
        return index >= s.firstLine && index - s.firstLine < s.Lines();
    };
    if (lastSpan_ < spans_.size() && holds(spans_[lastSpan_])) return &spans_[lastSpan_];
    if (lastSpan_ + 1 < spans_.size() && holds(spans_[lastSpan_ + 1])) return &spans_[++lastSpan_];
    const auto at = std::upper_bound(spans_.begin(), spans_.end(), index,
                                     [](std::size_t i, const Span& s) { return i < s.firstLine; });
    lastSpan_ = static_cast<std::size_t>(at - spans_.begin()) - 1;
    return &spans_[lastSpan_];
}

bool TextStore::ReadRecord(const Span& span, std::size_t index, std::string& out) const {
    if (!span.record) return false;
    out.clear();
    const std::uint64_t offset = index - span.firstLine;
    if (writer_)
        writer_->WriteLine(span.first + static_cast<std::uint32_t>(offset / span.lines),
                           static_cast<std::size_t>(offset % span.lines), out);
    return true;
}

void TextStore::AppendRecord(std::uint32_t record) {
    AppendRecordLines(record, writer_ ? writer_->Lines(record) : 0);
}

void TextStore::AppendRecordLines(std::uint32_t record, std::size_t lines) {
    if (lines == 0) return;
    if (lines > 0xFFFFFFFFu) throw rtl::ERangeError("TextStore: entry too long");
    const auto n = static_cast<std::uint32_t>(lines);
    Span* last = spans_.empty() ? nullptr : &spans_.back();
    if (last && last->record && last->first + last->count == record && last->lastLines == last->lines &&
        last->lines == n && last->count < UINT32_MAX) {
        ++last->count;
    } else {
        Span span;
        span.firstLine = lines_;
        span.plain = plains_;
        span.first = record;
        span.count = 1;
        span.lines = span.lastLines = n;
        span.record = true;
        spans_.push_back(span);
    }
    lines_ += lines;
}

bool TextStore::LastRecord(std::uint32_t& record, std::size_t& first) const {
    if (spans_.empty() || !spans_.back().record) return false;
    const Span& last = spans_.back();
    record = last.first + last.count - 1;
    first = lines_ - last.lastLines;
    return true;
}

bool TextStore::ReplaceLastRecord(std::uint32_t record) {
    if (spans_.empty() || !spans_.back().record) return false;
    Span& last = spans_.back();
    if (last.first + last.count - 1 != record) return false;
    const std::size_t lines = writer_ ? writer_->Lines(record) : 0;
    // The record's lines go, and the records before it in its span stay
    // whole; then its new lines come, in that span or one of their own.
    lines_ -= last.lastLines;
    if (--last.count == 0)
        spans_.pop_back();
    else
        last.lastLines = last.lines;
    AppendRecordLines(record, lines);
    return true;
}

void TextStore::Read(std::size_t index, std::string& out) const {
    const Span* span = SpanOf(index);
    if (!span) throw rtl::ERangeError();
    if (ReadRecord(*span, index, out)) return;
    ReadPlain(static_cast<std::size_t>(span->first + (index - span->firstLine)), out);
}

void TextStore::NewBlock(std::size_t bytes) {
    std::size_t size =
        blocks_.empty() ? kFirstBlock : std::min(kLargestBlock, std::size_t{capacity_.back()} * 2);
    size = std::max(size, bytes);
    if (size > 0xFFFFFFFFu) throw rtl::ERangeError("TextStore: string too long");
    blocks_.reserve(blocks_.size() + 1);
    used_.reserve(used_.size() + 1);
    capacity_.reserve(capacity_.size() + 1);
    blocks_.push_back(new char[size]);  // cannot throw now
    used_.push_back(0);
    capacity_.push_back(static_cast<std::uint32_t>(size));
}

inline char* TextStore::Reserve(std::size_t bytes, std::uint64_t& position) {
    if (blocks_.empty() || used_.back() + bytes > capacity_.back()) NewBlock(bytes);
    const std::size_t block = blocks_.size() - 1;
    position = Pack(block, used_[block]);
    char* p = blocks_[block] + used_[block];
    used_[block] += static_cast<std::uint32_t>(bytes);
    return p;
}

void TextStore::Truncate(std::uint64_t position) {
    std::size_t block = BlockOf(position);
    // A block left empty behind the last record would be taken for where
    // the next record begins, though that one may not fit it: it goes.
    if (OffsetOf(position) == 0 && block > 0) {
        --block;
        position = Pack(block, used_[block]);
    }
    while (blocks_.size() > block + 1) {
        delete[] blocks_.back();
        blocks_.pop_back();
        used_.pop_back();
        capacity_.pop_back();
    }
    used_[block] = static_cast<std::uint32_t>(OffsetOf(position));
}

void TextStore::RefillRecent() {
    const std::size_t n = std::min<std::size_t>(plains_, kWindow);
    recentCount_ = 0;
    recentHead_ = 0;
    Recent fresh[kWindow];
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t index = plains_ - n + k;
        fresh[k].depth = ReadWithDepth(index, fresh[k].text);
        fresh[k].position = Locate(index);
    }
    for (std::size_t k = 0; k < n; ++k) recent_[k] = std::move(fresh[k]);
    recentCount_ = static_cast<int>(n);
    recentHead_ = static_cast<int>(n % kWindow);
}

void TextStore::Append(std::string_view text) {
    if (text.size() > 0x7FFFFFFFu) throw rtl::ERangeError("TextStore: string too long");
    if (plains_ >= 0xFFFFFFFFu) throw rtl::ERangeError("TextStore: too many strings");
    AppendPlain(text);
    if (spans_.empty() || spans_.back().record) {
        Span span;
        span.firstLine = lines_;
        span.plain = plains_ - 1;
        span.first = static_cast<std::uint32_t>(plains_ - 1);
        spans_.push_back(span);
    }
    ++spans_.back().count;
    ++lines_;
}

void TextStore::AppendPlain(std::string_view text) {
    if (recentCount_ == 0 && plains_ > 0) RefillRecent();

    // The recent string that shares the most with this one, beginning and
    // end together, among those that may still be referred to. The one as
    // far back as the last time comes first: text that repeats in a period
    // (a log's echo, a report's row) then needs one comparison.
    int best = 0;
    std::size_t bestPrefix = 0, bestSuffix = 0;
    const char* const t = text.data();
    const std::size_t tn = text.size();
    // True when a few bytes are left to store: an older string could save
    // no more than those.
    auto consider = [&](int k) {
        const Recent& c = RecentBack(k);
        if (c.depth >= kMaxDepth) return false;
        const char* const a = c.text.data();
        const std::size_t an = c.text.size();
        const std::size_t n = std::min(an, tn);
        if (n <= bestPrefix + bestSuffix) return false;  // cannot share more than the best
        const std::size_t prefix = SharedPrefix(a, t, n);
        const std::size_t suffix = SharedSuffix(a + an, t + tn, n - prefix);
        if (prefix + suffix <= bestPrefix + bestSuffix) return false;
        best = k;
        bestPrefix = prefix;
        bestSuffix = suffix;
        return tn - prefix - suffix <= kGoodEnough;
    };
    const int first = lastBack_ <= recentCount_ ? lastBack_ : 0;
    // An empty string (a record's line holding its place) shares nothing.
    if (tn > 0 && (first == 0 || !consider(first))) {
        for (int k = 1; k <= recentCount_; ++k)
            if (k != first && consider(k)) break;
    }
    const bool reference = best != 0 && bestPrefix + bestSuffix >= kLeastSaving;
    const std::string_view body =
        reference ? text.substr(bestPrefix, text.size() - bestPrefix - bestSuffix) : text;
    const std::uint64_t head = static_cast<std::uint64_t>(body.size()) << 1 | (reference ? 1 : 0);
    std::size_t size = VarintSize(head) + body.size();
    if (reference) size += 1 + VarintSize(bestPrefix) + VarintSize(bestSuffix);

    std::uint64_t position = 0;
    char* p = Reserve(size, position);
    p = PutVarint(p, head);
    if (reference) {
        *p++ = static_cast<char>(best);
        p = PutVarint(p, bestPrefix);
        p = PutVarint(p, bestSuffix);
    }
    if (!body.empty()) std::memcpy(p, body.data(), body.size());
    if (reference) lastBack_ = best;

    if (plains_ % kGroup == 0) groups_.push_back(position);
    const int depth = reference ? RecentBack(best).depth + 1 : 0;
    Recent& slot = recent_[recentHead_];
    slot.text.assign(text);
    slot.position = position;
    slot.depth = depth;
    recentHead_ = (recentHead_ + 1) % kWindow;
    recentCount_ = std::min(recentCount_ + 1, kWindow);
    ++plains_;
}

void TextStore::PopBack() {
    if (lines_ == 0) return;
    Span& last = spans_.back();
    if (last.record) {
        if (--last.lastLines == 0) last.lastLines = --last.count > 0 ? last.lines : 0;
    } else {
        PopPlain();
        --last.count;
    }
    if (last.count == 0) spans_.pop_back();
    --lines_;
}

void TextStore::PopPlain() {
    const std::size_t index = plains_ - 1;
    const std::uint64_t position = recentCount_ > 0 ? RecentBack(1).position : Locate(index);
    Truncate(position);
    if (index % kGroup == 0) groups_.pop_back();
    --plains_;
    if (recentCount_ > 0) {
        recentHead_ = (recentHead_ - 1 + kWindow) % kWindow;
        --recentCount_;
    }
}

void TextStore::Swap(TextStore& other) noexcept {
    blocks_.swap(other.blocks_);
    used_.swap(other.used_);
    capacity_.swap(other.capacity_);
    groups_.swap(other.groups_);
    std::swap(plains_, other.plains_);
    for (int i = 0; i < kWindow; ++i) std::swap(recent_[i], other.recent_[i]);
    std::swap(recentHead_, other.recentHead_);
    std::swap(lastBack_, other.lastBack_);
    std::swap(recentCount_, other.recentCount_);
    spans_.swap(other.spans_);  // each store keeps its own writer
    std::swap(lines_, other.lines_);
    lastSpan_ = other.lastSpan_ = 0;
}

void TextStore::Clear() {
    for (char* b : blocks_) delete[] b;
    std::vector<char*>().swap(blocks_);
    std::vector<std::uint32_t>().swap(used_);
    std::vector<std::uint32_t>().swap(capacity_);
    std::vector<std::uint64_t>().swap(groups_);
    for (Recent& r : recent_) std::string().swap(r.text);
    plains_ = 0;
    recentHead_ = recentCount_ = 0;
    lastBack_ = 0;
    std::vector<Span>().swap(spans_);
    lastSpan_ = 0;
    lines_ = 0;
}

TextStore::Reader::Reader(const TextStore& store, std::size_t first)
    : store_(store), first_(0), next_(first), span_(store.spans_.size()), plainNext_(0), position_(0) {
    // The first string kept in the bytes at or after line `first`: within
    // its span, or the one after a span of records.
    if (const Span* span = store.SpanOf(first)) {
        span_ = static_cast<std::size_t>(span - store.spans_.data());
        if (!span->record) {
            plainNext_ = span->first + (first - static_cast<std::size_t>(span->firstLine));
        } else {
            const std::size_t at = static_cast<std::size_t>(span - store.spans_.data());
            plainNext_ = at + 1 < store.spans_.size() ? static_cast<std::size_t>(store.spans_[at + 1].plain)
                                                      : store.plains_;
        }
    }
    first_ = plainNext_;
    if (plainNext_ < store.plains_) position_ = store.Locate(plainNext_);
}

void TextStore::Reader::Next(std::string& out) {
    // Spans follow one another line by line: the line is in the span of the
    // one before, or it begins the next.
    const std::vector<Span>& spans = store_.spans_;
    const Span* span = nullptr;
    if (next_ < store_.lines_ && span_ < spans.size()) {
        if (next_ - spans[span_].firstLine >= spans[span_].Lines()) ++span_;
        span = &spans[span_];
    }
    ++next_;
    if (span && store_.ReadRecord(*span, next_ - 1, out)) return;
    const Record r = store_.Decode(position_);
    if (!r.reference) {
        out.assign(r.bytes, r.length);
    } else {
        // The base is among the strings this reader has just read, unless
        // the reader began after it.
        const std::size_t base = plainNext_ - static_cast<std::size_t>(r.back);
        if (base >= first_)
            out.assign(recent_[base % kWindow]);
        else
            store_.ReadPlain(base, out);
        out.replace(r.prefix, out.size() - r.prefix - r.suffix, r.bytes, r.length);
    }
    recent_[plainNext_ % kWindow].assign(out);
    ++plainNext_;
    if (plainNext_ < store_.plains_) position_ = store_.After(r);
}

}  // namespace stores
