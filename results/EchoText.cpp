/*
 * Words one echo as a report row's cells and as the log's lines, and packs a run's echoes into
 * small records found by number. An echo of either form is first reduced to a View; Caption,
 * Status, Cell and Line then choose the words, and the Out they are given either writes them or
 * only counts them. EchoBook packs in Keep and fetches in KeptOf, which looks in the tail, then in
 * the cached pages, then in the archive. Its const readers still change the mutable caches and the
 * table of texts, so two threads cannot read one book at once without a lock.
 */
#include "results/EchoText.h"

#include <algorithm>
#include <charconv>

#include "platform/rtl/SysUtils.h"
#include "results/Dotted.h"

namespace results {

namespace {

// What the texts are written from: the echo's numbers and its texts, as an
// EchoResult holds them or as a record of the book does.
struct View {
    std::uint32_t address = 0;
    // The three views borrow their characters from the echo or from the book's table, so a View is
    // made for one call and not stored.
    std::string_view addressText;  // empty: the dotted quad of `address`
    std::string_view host;         // empty: the address's own text
    std::string_view error;
    std::int32_t size = 0;
    std::uint64_t roundTripMicros = 0;
    std::uint16_t dataSize = 0;
    std::uint8_t ttl = 0;
    std::uint8_t tos = 0;
    bool replied = false;
    bool answered = false;
};

View ViewOf(const EchoResult& e) {
    View v;
    v.address = e.address;
    v.addressText = e.addressText;
    v.host = e.host;
    v.error = e.error;
    v.size = e.size;
    v.roundTripMicros = e.roundTripMicros;
    v.dataSize = e.dataSize;
    v.ttl = e.ttl;
    v.tos = e.tos;
    v.replied = e.replied;
    v.answered = e.answered;
    return v;
}

// The row and the log show whole milliseconds.
std::int64_t RoundTripMs(const View& v) { return static_cast<std::int64_t>(v.roundTripMicros / 1000); }

// Writes texts into a string.
struct TextOut {
    // Appends only; WriteCell and WriteLine clear the string first. The templates below need the
    // same three members, Text, Number and Address, of any Out.
    std::string& to;
    void Text(std::string_view text) { to.append(text); }
    void Number(std::int64_t value) {
        // The longest 64-bit number takes 20 characters with its sign, so to_chars cannot run out
        // of room and its error code need not be read.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        to.append(digits, static_cast<std::size_t>(end - digits));
    }
    void Address(const View& v) {
        if (v.addressText.empty())
            AppendDotted(to, v.address);
        else
            to.append(v.addressText);
    }
};

// Counts the UTF-16 units the same texts would take; `ascii` false once a
// text that is not ASCII comes, whose units it cannot tell from its bytes.
struct UnitsOut {
    std::size_t units = 0;
    bool ascii = true;
    void Text(std::string_view text) {
        // One byte is one UTF-16 unit only for ASCII. The sum goes on after another byte is met,
        // but LineUnits then discards it.
        units += text.size();
        for (const char c : text)
            if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    }
    void Number(std::int64_t value) {
        char digits[24];
        units += static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
    }
    void Address(const View& v) {
        if (!v.addressText.empty()) return Text(v.addressText);
        for (int shift = 24; shift >= 0; shift -= 8) Number((v.address >> shift) & 0xFF);
        units += 3;
    }
};

// The fixed parts of the texts.
constexpr std::string_view kSending = "Sending ";
// The spaces around numbers and names belong to these constants, as Cell and Line add none of
// their own.
constexpr std::string_view kBytesTo = " bytes to ";
constexpr std::string_view kHostOpen = " [";
constexpr std::string_view kHostClose = "]";
constexpr std::string_view kReceived = ", Received ";
constexpr std::string_view kReceivedBytes = " bytes ";
constexpr std::string_view kError = ", ERROR: ";
constexpr std::string_view kStatistics = "Statistics for ";
constexpr std::string_view kTransmitted = " Bytes Transmitted, ";
constexpr std::string_view kReceivedIn = " Bytes Received in ";
constexpr std::string_view kNoLoss = " msecs , 0 % Packet Loss";
constexpr std::string_view kAllLost = " Bytes Transmitted, 0 bytes received , 100 % Packet Loss";
constexpr std::string_view kStatusReceived = "Received";
constexpr std::string_view kStatusError = "ERROR: ";
constexpr std::string_view kNone = "*";
constexpr std::string_view kTypeOpen = "Type (";
constexpr std::string_view kTypeClose = ")";

// How many cells and lines an echo has hangs on whether it ended alone.
std::size_t CellsOf(bool replied) { return replied ? std::size_t{kEchoColumns} : std::size_t{1}; }
// The fourth line, index 3, is the empty one that sets an echo apart from the next in the log.
std::size_t LinesOf(bool replied) { return replied ? 4 : 1; }
std::size_t Cells(const View& v) { return CellsOf(v.replied); }
std::size_t Lines(const View& v) { return LinesOf(v.replied); }

template <class Out>
void Caption(const View& v, Out& out) {
    out.Address(v);
    if (!v.host.empty()) {
        out.Text(kHostOpen);
        out.Text(v.host);
        out.Text(kHostClose);
    }
}

template <class Out>
void Status(const View& v, Out& out) {
    if (v.answered) return out.Text(kStatusReceived);
    out.Text(kStatusError);
    out.Text(v.error);
}

template <class Out>
void Cell(const View& v, std::size_t column, Out& out) {
    // While the echo waits Cells is 1, so only the address column gets past this test and nothing
    // below sees an echo that has not ended.
    if (column >= Cells(v)) return;
    if (column == kColumnAddress) return Caption(v, out);
    // Has to come before the test for an answer: a failed echo shows "*" in its number columns but
    // still has a status text.
    if (column == kColumnStatus) return Status(v, out);
    if (!v.answered) return out.Text(kNone);
    switch (column) {
        case kColumnRoundTrip: return out.Number(RoundTripMs(v));
        case kColumnTtl: return out.Number(v.ttl);
        case kColumnType:
            out.Text(kTypeOpen);
            out.Number(v.tos);
            return out.Text(kTypeClose);
        // Only kColumnDataSize is left here, since the test at the top turned away kEchoColumns
        // and beyond.
        default: return out.Number(v.dataSize);
    }
}

template <class Out>
void Line(const View& v, std::size_t line, Out& out) {
    if (line >= Lines(v)) return;
    if (line == 0) {
        out.Text(kSending);
        out.Number(v.size);
        out.Text(kBytesTo);
        Caption(v, out);
        if (!v.replied) return;
        if (v.answered) {
            out.Text(kReceived);
            out.Number(v.dataSize);
            return out.Text(kReceivedBytes);
        }
        out.Text(kError);
        return out.Text(v.error);
    }
    if (line == 1) {
        out.Text(kStatistics);
        // The host as typed: the address's own text when it is the same.
        if (v.host.empty()) return out.Address(v);
        return out.Text(v.host);
    }
    if (line == 3) return;
    out.Number(v.size);
    if (!v.answered) return out.Text(kAllLost);
    out.Text(kTransmitted);
    out.Number(v.dataSize);
    out.Text(kReceivedIn);
    out.Number(RoundTripMs(v));
    out.Text(kNoLoss);
}

void WriteCell(const View& v, std::size_t column, std::string& out) {
    out.clear();
    TextOut text{out};
    Cell(v, column, text);
}

void WriteLine(const View& v, std::size_t line, std::string& out) {
    out.clear();
    TextOut text{out};
    Line(v, line, text);
}

int LineUnits(const View& v, std::size_t line) {
    UnitsOut units;
    Line(v, line, units);
    return units.ascii ? static_cast<int>(units.units) : -1;
}

}  // namespace

std::size_t EchoCells(const EchoResult& echo) { return Cells(ViewOf(echo)); }
void WriteEchoCell(const EchoResult& echo, std::size_t column, std::string& out) {
    WriteCell(ViewOf(echo), column, out);
}
std::string EchoCaption(const EchoResult& echo) {
    std::string text;
    WriteCell(ViewOf(echo), kColumnAddress, text);
    return text;
}
// Goes to Status directly, past Cell's test, so `replied` plays no part: whatever is not answered
// is worded as an error.
std::string EchoStatus(const EchoResult& echo) {
    std::string text;
    TextOut out{text};
    Status(ViewOf(echo), out);
    return text;
}
std::size_t EchoLines(const EchoResult& echo) { return Lines(ViewOf(echo)); }
void WriteEchoLine(const EchoResult& echo, std::size_t line, std::string& out) {
    WriteLine(ViewOf(echo), line, out);
}
int EchoLineUnits(const EchoResult& echo, std::size_t line) { return LineUnits(ViewOf(echo), line); }

// ---------------------------------------------------------------- the book

std::uint32_t EchoBook::Name(std::string_view text) const {
    // Echoes in a row often share a text, and this spares them the string and the hash that the
    // lookup below needs.
    if (last_ != kNoText && names_[last_] == text) return last_;
    const auto found = index_.find(std::string(text));
    if (found != index_.end()) return last_ = found->second;
    // Index kNoText means "no text", so the highest index given out is one below it.
    if (names_.size() >= kNoText) throw rtl::ERangeError("The list is full");
    const auto n = static_cast<std::uint32_t>(names_.size());
    // Growing the table may move its strings, which ends the views Text gave earlier. Take views
    // only after the last call that can reach Name.
    names_.emplace_back(text);
    index_.emplace(names_.back(), n);
    return last_ = n;
}

std::string_view EchoBook::Text(std::uint32_t index) const {
    return index == kNoText ? std::string_view() : std::string_view(names_[index]);
}

// Kept has no room for `pass` and `atMs`, so they are lost here and Result leaves them 0.
EchoBook::Kept EchoBook::Keep(const EchoResult& e) const {
    Kept k;
    if (e.addressText.empty()) {
        k.address = e.address;
    } else {
        k.address = Name(e.addressText);
        k.flags |= kTextAddress;
    }
    k.host = e.host.empty() ? kNoText : Name(e.host);
    // Only a failed echo keeps its error text; one set on a waiting or answered echo is dropped.
    k.error = e.replied && !e.answered ? Name(e.error) : kNoText;
    // Splits the time into whole milliseconds and the rest: 4021 becomes 4 and 21. Past 2^32 - 1
    // ms the first part stays at that limit and the rest at 999, which keeps it within 16 bits. ms
    // * 1000 never exceeds the time itself, so the subtraction cannot wrap.
    const std::uint64_t ms = std::min<std::uint64_t>(e.roundTripMicros / 1000, 0xFFFFFFFFu);
    k.roundTripMs = static_cast<std::uint32_t>(ms);
    k.roundTripRest = static_cast<std::uint16_t>(
        e.roundTripMicros - ms * 1000 < 1000 ? e.roundTripMicros - ms * 1000 : 999);
    k.size = e.size;
    k.status = e.status;
    k.dataSize = e.dataSize;
    k.ttl = e.ttl;
    k.tos = e.tos;
    if (e.answered) k.flags |= kAnswered;
    if (e.replied) k.flags |= kReplied;
    return k;
}

std::uint32_t EchoBook::Add(const EchoResult& echo) {
    // Number kNoText stands for "no record" in newest_ and readRecord_, so no record may get it.
    if (Records() >= kNoText) throw rtl::ERangeError("The list is full");
    kept_.push_back(Keep(echo));
    newest_ = static_cast<std::uint32_t>(Records() - 1);
    // Trimming starts at 16384 + 4096 = 20480 records and works in batches, not on every Add.
    // While the archive lags behind, each further Add tries again.
    if (archive_ && kept_.size() >= kTail + kTrimEvery) Trim();
    return newest_;
}

// The oldest records the archive holds for good leave memory, kTail stay.
void EchoBook::Trim() {
    const std::uint64_t written = archive_->Written();
    // Nothing new is in the archive; this also keeps the unsigned subtraction below from wrapping.
    if (written <= first_) return;
    // With first_ 0, 20480 records kept and 18000 written, 4096 go and 16384 stay; with only 1000
    // written, just those 1000 go. Add calls this only above kTail, so the second difference
    // cannot wrap either.
    const std::uint64_t drop = std::min<std::uint64_t>(written - first_, kept_.size() - kTail);
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(drop));
    // Moves by as many as were erased, so Records() and the number of every record stay the same.
    first_ += drop;
    // Read holds a copy of a tail record only, and that record may just have left the tail.
    readRecord_ = kNoText;
}

void EchoBook::Set(std::uint32_t record, const EchoResult& echo) {
    // The test against kNoText matters in an empty book, where newest_ is kNoText and there is no
    // back() to assign.
    if (record == newest_ && newest_ != kNoText) {
        kept_.back() = Keep(echo);
    } else {
        // Only records still in memory can change; one already dropped raises. The first
        // comparison guards the subtraction in the second.
        if (record < first_ || record - first_ >= kept_.size()) throw rtl::ERangeError("No such record");
        kept_[record - first_] = Keep(echo);
    }
    // Otherwise Read would go on giving its copy of the echo as it was before the reply.
    if (record == readRecord_) readRecord_ = kNoText;
}

void EchoBook::SetArchive(const EchoArchive* archive) {
    archive_ = archive;
    readRecord_ = kNoText;
    // The cached pages came from the former archive. Swapping frees their memory, which clear()
    // would not.
    std::vector<Page>().swap(pages_);
    lastPage_ = 0;
}

void EchoBook::AddArchived(std::uint64_t count) {
    if (Records() + count > kNoText) throw rtl::ERangeError("The list is full");
    // Kept records are numbered from first_, so raising it under them would renumber them. After
    // 500 archived records, the next Add returns 500.
    if (!kept_.empty()) throw rtl::ERangeError("The book holds records of its own");
    first_ += count;
    readRecord_ = kNoText;
}

// The cache adds at most 64 * 256 = 16384 records to the tail.
std::size_t EchoBook::RecordsInMemory() const {
    std::size_t n = kept_.size();
    for (const Page& page : pages_) n += page.kept.size();
    return n;
}

// A record before the tail: from the cache, or read back with its page into
// the least recently used one.
const EchoBook::Kept& EchoBook::KeptOf(std::uint32_t record) const {
    if (record == newest_ && newest_ != kNoText) return kept_.back();
    if (record >= first_) return kept_.at(record - first_);
    // Rounds down to the page's first record: 1000 gives 768, and the record is entry 232 of that
    // page.
    const std::uint64_t first = record / kPage * kPage;
    // A count of lookups serves as the clock for `used`: the page with the smallest value has gone
    // unread the longest.
    ++reads_;
    if (lastPage_ < pages_.size() && pages_[lastPage_].first == first) {
        pages_[lastPage_].used = reads_;
        return pages_[lastPage_].kept[record - first];
    }
    std::size_t slot = 0;
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        if (pages_[i].first == first) {
            pages_[i].used = reads_;
            lastPage_ = i;
            return pages_[i].kept[record - first];
        }
        // The search for the page also finds the one to replace, so a miss needs no second pass.
        if (pages_[i].used < pages_[slot].used) slot = i;
    }
    // Until all kPages exist a miss adds a page; only then does it overwrite the least recently
    // used one.
    if (pages_.size() < kPages) {
        slot = pages_.size();
        pages_.emplace_back();
    }
    Page& page = pages_[slot];
    page.first = first;
    page.used = reads_;
    lastPage_ = slot;
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kPage, first_ - first));
    page.kept.assign(count, Kept{});
    // An archive that reports success but gives another number of records counts as failed.
    // readBack_ is a member so that its room serves the next page too.
    if (archive_ && archive_->Read(first, count, readBack_) && readBack_.size() == count) {
        for (std::size_t i = 0; i < count; ++i) page.kept[i] = Keep(readBack_[i]);
    } else {
        // Nothing to show of them but that they ended; the page is read
        // again when next asked for.
        for (Kept& k : page.kept) {
            k.flags = kTextAddress | kReplied;
            k.address = k.error = Name({});
        }
        // No record's page starts at this number, so the failed page is never found again, and
        // with `used` at 0 it is the first to be replaced once the cache is full.
        page.first = UINT64_MAX;
        page.used = 0;
    }
    return page.kept[record - first];
}

namespace {

View ViewOfKept(const EchoBook::Kept& k, std::string_view addressText, std::string_view host,
                std::string_view error) {
    View v;
    // With kTextAddress the field is an index into the texts, not an address, and must not reach
    // the view as a number.
    v.address = k.flags & EchoBook::kTextAddress ? 0 : k.address;
    v.addressText = addressText;
    v.host = host;
    v.error = error;
    v.size = k.size;
    // Undoes the split made in Keep: 4 * 1000 + 21 = 4021.
    v.roundTripMicros = std::uint64_t{k.roundTripMs} * 1000 + k.roundTripRest;
    v.dataSize = k.dataSize;
    v.ttl = k.ttl;
    v.tos = k.tos;
    v.replied = k.flags & EchoBook::kReplied;
    v.answered = k.flags & EchoBook::kAnswered;
    return v;
}

}  // namespace

EchoResult EchoBook::Result(std::uint32_t record) const {
    // Checked here because KeptOf does not check a record number from before the tail or past the
    // end in one place.
    if (record >= Records()) throw rtl::ERangeError("No such record");
    const Kept& k = KeptOf(record);
    EchoResult e;
    if (k.flags & kTextAddress)
        e.addressText = Text(k.address);
    else
        e.address = k.address;
    e.host = Text(k.host);
    e.error = Text(k.error);
    e.size = k.size;
    e.replied = k.flags & kReplied;
    e.answered = k.flags & kAnswered;
    e.status = k.status;
    e.roundTripMicros = std::uint64_t{k.roundTripMs} * 1000 + k.roundTripRest;
    e.dataSize = k.dataSize;
    e.ttl = k.ttl;
    e.tos = k.tos;
    return e;
}

void EchoBook::Clear() {
    std::deque<Kept>().swap(kept_);
    first_ = 0;
    newest_ = kNoText;
    // Also empties the page cache and forgets the record Read holds, both of which point into the
    // texts dropped below.
    SetArchive(nullptr);
    std::vector<EchoResult>().swap(readBack_);
    std::vector<std::string>().swap(names_);
    index_ = {};
    // Name compares names_[last_] whenever last_ is not kNoText, so an old index would reach into
    // the emptied table.
    last_ = kNoText;
}

std::size_t EchoBook::MemoryBytes() const {
    std::size_t bytes = kept_.size() * sizeof(Kept) + names_.capacity() * sizeof(std::string);
    for (const Page& page : pages_) bytes += sizeof(Page) + page.kept.capacity() * sizeof(Kept);
    // Each text is held twice, in names_ and as its key in index_.
    for (const std::string& s : names_) bytes += 2 * s.capacity() + 48;
    return bytes;
}

// A record's lines are read one after another, each asking for the record:
// the last one of the tail read is kept at hand.
const EchoBook::Kept& EchoBook::Read(std::uint32_t record, std::string_view (&texts)[3]) const {
    if (record != readRecord_) {
        const Kept& found = KeptOf(record);
        // An archived record is not kept at hand: if its page could not be read, the copy would
        // hide a later read that succeeds.
        if (record < first_) {
            readRecord_ = kNoText;
            return ReadTexts(found, texts);
        }
        // A copy, so changes to kept_ do not disturb it; in return Set and Trim have to reset
        // readRecord_.
        read_ = found;
        readRecord_ = record;
    }
    return ReadTexts(read_, texts);
}

const EchoBook::Kept& EchoBook::ReadTexts(const Kept& k, std::string_view (&texts)[3]) const {
    // The order is fixed: address, host, error. An address kept as a number leaves the first one
    // empty.
    texts[0] = k.flags & kTextAddress ? Text(k.address) : std::string_view();
    texts[1] = Text(k.host);
    texts[2] = Text(k.error);
    return k;
}

// A record only the archive holds is of an echo that ended (the archive
// takes echoes as they end): its cells and lines are counted unread.
// The counts are read from the record's flags, with no texts looked up: a
// store asks for them with every record added.
std::size_t EchoBook::Cells(std::uint32_t record) const {
    if (record < first_) return CellsOf(true);
    return CellsOf(KeptOf(record).flags & kReplied);
}

void EchoBook::WriteCell(std::uint32_t record, std::size_t column, std::string& out) const {
    std::string_view t[3];
    // The qualifier is needed: inside the class the plain name finds this member and hides the
    // free function.
    results::WriteCell(ViewOfKept(Read(record, t), t[0], t[1], t[2]), column, out);
}

std::size_t EchoBook::Lines(std::uint32_t record) const {
    if (record < first_) return LinesOf(true);
    return LinesOf(KeptOf(record).flags & kReplied);
}

void EchoBook::WriteLine(std::uint32_t record, std::size_t line, std::string& out) const {
    std::string_view t[3];
    results::WriteLine(ViewOfKept(Read(record, t), t[0], t[1], t[2]), line, out);
}

int EchoBook::LineUnits(std::uint32_t record, std::size_t line) const {
    std::string_view t[3];
    return results::LineUnits(ViewOfKept(Read(record, t), t[0], t[1], t[2]), line);
}

}  // namespace results
