/*
 * Echoes are packed into small numeric records, and their texts are produced again on demand.
 * EchoRecords::Keep turns a view into a record, storing repeated texts once in a table, and View
 * turns the record back into a view that the cell and line writers render. A record means
 * something only together with the EchoRecords that made it, and only until Clear. The caller
 * passes the writers the replied state separately, since a view does not carry it.
 */
#include "platform/stores/EchoText.h"

#include <charconv>

#include "platform/rtl/SysUtils.h"

namespace stores {

namespace {

// The longest 64-bit value takes 20 characters with its sign, so 24 are enough and the result of
// to_chars needs no error check.
void AppendDecimal(std::string& to, std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    to.append(digits, static_cast<std::size_t>(end - digits));
}

// The number of a dotted address that reads back the same: four parts of
// 0..255 without leading zeros.
bool DottedNumber(std::string_view text, std::uint32_t& number) {
    std::uint32_t n = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (p == end || *p != '.') return false;
            ++p;
        }
        unsigned value = 0;
        const auto [next, ec] = std::from_chars(p, end, value);
        // Leading zeros are refused because AppendDotted could not give them back: "010" would
        // return as "10". A number too large for unsigned sets ec. A refused address is kept as
        // text by Keep, so nothing is lost.
        if (ec != std::errc() || value > 255 || (next - p > 1 && *p == '0')) return false;
        p = next;
        n = n << 8 | value;
    }
    if (p != end) return false;
    number = n;
    return true;
}

std::size_t DecimalLength(std::int64_t value) {
    char digits[24];
    return static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
}

// The fixed parts of the log's lines, for the writer and the length alike.
constexpr std::string_view kSending = "Sending ";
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

void AppendDotted(std::string& to, std::uint32_t n) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (shift != 24) to.push_back('.');
        AppendDecimal(to, (n >> shift) & 0xFF);
    }
}

}  // namespace

std::size_t EchoCells(bool replied) { return replied ? 6 : 1; }
std::size_t EchoLines(bool replied) { return replied ? 4 : 1; }

void WriteEchoCell(const EchoView& echo, bool replied, std::size_t column, std::string& out) {
    out.clear();
    // Without a reply only column 0 passes, so the code below the caption deals with finished
    // echoes alone.
    if (column >= EchoCells(replied)) return;
    if (column == 0) {
        // The "Sending" line's tail: the address and the host as typed.
        out.assign(echo.address);
        if (echo.address != echo.host) out.append(" [").append(echo.host).append("]");
        return;
    }
    // A failed echo shows its error text in the status column and a star in columns 1, 2, 3 and 5.
    if (!echo.answered) {
        if (column == 4)
            out.assign("ERROR: ").append(echo.error);
        else
            out.assign("*");
        return;
    }
    switch (column) {
        case 1: AppendDecimal(out, echo.roundTrip); break;
        case 2: AppendDecimal(out, echo.ttl); break;
        case 3:
            out.assign("Type (");
            AppendDecimal(out, echo.tos);
            out.append(")");
            break;
        case 4: out.assign("Received"); break;
        // Only column 5 gets here, as larger ones were turned away at the top.
        default: AppendDecimal(out, echo.dataSize); break;
    }
}

void WriteEchoLine(const EchoView& echo, bool replied, std::size_t line, std::string& out) {
    out.clear();
    if (line >= EchoLines(replied)) return;
    if (line == 0) {
        out.assign(kSending);
        AppendDecimal(out, echo.size);
        out.append(kBytesTo).append(echo.address);
        if (echo.address != echo.host) out.append(kHostOpen).append(echo.host).append(kHostClose);
        if (!replied) return;
        if (echo.answered) {
            out.append(kReceived);
            AppendDecimal(out, echo.dataSize);
            out.append(kReceivedBytes);
        } else {
            out.append(kError).append(echo.error);
        }
        return;
    }
    if (line == 1) {
        out.assign(kStatistics).append(echo.host);
        return;
    }
    // The fourth line is blank and parts this echo from the next; out is already empty.
    if (line == 3) return;
    AppendDecimal(out, echo.size);
    if (echo.answered) {
        out.append(kTransmitted);
        AppendDecimal(out, echo.dataSize);
        out.append(kReceivedIn);
        AppendDecimal(out, echo.roundTrip);
        out.append(kNoLoss);
    } else {
        out.append(kAllLost);
    }
}

std::size_t EchoLineLength(const EchoView& echo, bool replied, std::size_t line) {
    if (line >= EchoLines(replied)) return 0;
    if (line == 0) {
        std::size_t n = kSending.size() + DecimalLength(echo.size) + kBytesTo.size() + echo.address.size();
        if (echo.address != echo.host) n += kHostOpen.size() + echo.host.size() + kHostClose.size();
        if (!replied) return n;
        if (echo.answered) return n + kReceived.size() + DecimalLength(echo.dataSize) + kReceivedBytes.size();
        return n + kError.size() + echo.error.size();
    }
    if (line == 1) return kStatistics.size() + echo.host.size();
    if (line == 3) return 0;
    const std::size_t n = DecimalLength(echo.size);
    if (!echo.answered) return n + kAllLost.size();
    return n + kTransmitted.size() + DecimalLength(echo.dataSize) + kReceivedIn.size() +
           DecimalLength(echo.roundTrip) + kNoLoss.size();
}

// Returns the index of the text, adding it if new. A run of equal texts is answered from last_,
// which saves building a string and hashing it. Indexes stay valid until Clear because entries are
// only appended.
std::uint32_t EchoRecords::Name(std::string_view text) {
    if (last_ != kSameHost && names_[last_] == text) return last_;
    const auto found = index_.find(std::string(text));
    if (found != index_.end()) return last_ = found->second;
    // Stops before an index could equal kSameHost, which would make a stored host read as "same as
    // the address".
    if (names_.size() >= kSameHost) throw rtl::ERangeError("The list is full");
    const auto n = static_cast<std::uint32_t>(names_.size());
    names_.emplace_back(text);
    index_.emplace(names_.back(), n);
    return last_ = n;
}

EchoRecords::Record EchoRecords::Keep(const EchoView& echo, bool replied) {
    Record r;
    if (!DottedNumber(echo.address, r.address)) {
        r.address = Name(echo.address);
        r.flags |= kNamedAddress;
    }
    r.host = echo.host == echo.address ? kSameHost : Name(echo.host);
    // The 0 is a filler and not a reference to the first text: View reads the error only when the
    // flags say replied and not answered.
    r.error = echo.answered || !replied ? 0 : Name(echo.error);
    r.roundTrip = echo.roundTrip;
    r.size = echo.size;
    r.dataSize = echo.dataSize;
    r.ttl = echo.ttl;
    r.tos = echo.tos;
    if (echo.answered) r.flags |= kAnswered;
    if (replied) r.flags |= kReplied;
    return r;
}

// For a dotted address the view points into buffer, so a second View with the same buffer spoils
// the first one's address, and its host too if that is shared. A later Keep may grow the table and
// move its strings, so views should be used before more echoes are kept.
EchoView EchoRecords::View(const Record& r, std::string& buffer) const {
    EchoView v;
    if (r.flags & kNamedAddress) {
        v.address = names_[r.address];
    } else {
        buffer.clear();
        AppendDotted(buffer, r.address);
        v.address = buffer;
    }
    v.host = r.host == kSameHost ? v.address : std::string_view(names_[r.host]);
    const bool replied = r.flags & kReplied;
    v.answered = r.flags & kAnswered;
    if (replied && !v.answered) v.error = names_[r.error];
    v.size = r.size;
    v.roundTrip = r.roundTrip;
    v.dataSize = r.dataSize;
    v.ttl = r.ttl;
    v.tos = r.tos;
    return v;
}

void EchoRecords::Clear() {
    // Swapping with an empty vector releases the memory, which clear() would hold on to.
    std::vector<std::string>().swap(names_);
    index_ = {};
    // Name looks up names_[last_] whenever last_ is not kSameHost, so an old index left here would
    // read past the emptied table.
    last_ = kSameHost;
}

std::size_t EchoRecords::MemoryBytes() const {
    std::size_t bytes = names_.capacity() * sizeof(std::string);
    // An estimate: each text counts twice, once in names_ and once as a key of index_, plus a flat
    // 48 bytes per entry.
    for (const std::string& s : names_) bytes += 2 * s.capacity() + 48;
    return bytes;
}

}  // namespace stores
