/*
 * Translates between places (line and column) and offsets into the whole text, where a line break
 * counts as one unit, and joins lines into a QString. Two caches avoid reading the store again: a
 * running count of the lines from the start, and units_, the offset at which each group of
 * kUnitGroup lines begins. Const methods fill both when needed. They stay right only if changes
 * are announced: LinesChangedFrom for changed lines, LastLineGoes before the last line is removed,
 * Clear for a fresh start.
 */
#include "platform/views/log/LogText.h"

#include <algorithm>
#include <climits>
#include <string>

namespace views {

using stores::TextStore;

Pos LogText::EndPos() const {
    if (store_.Size() == 0) return Pos{};
    const std::size_t last = store_.Size() - 1;
    return Pos{last, Utf16Length(store_.At(last))};
}

Pos LogText::Clamp(Pos p) const {
    if (store_.Size() == 0) return Pos{};
    // A line past the end gives the end of the text, whatever the column was.
    if (p.line >= store_.Size()) return EndPos();
    const int length = Utf16Length(store_.At(p.line));
    p.column = std::clamp(p.column, 0, length);
    return p;
}

int LogText::CharacterCount() const {
    const std::size_t count = store_.Size();
    if (counted_ > count) ForgetCount();  // a change nobody told us of: count again
    if (counted_ < count) {
        // Reading resumes at the first line not yet counted, so repeated calls cost only what was
        // added.
        TextStore::Reader reader(store_, counted_);
        std::string s;
        while (counted_ < count) {
            reader.Next(s);
            CountLine(Utf16Length(s));
        }
    }
    return static_cast<int>(std::min<std::uint64_t>(INT_MAX, total_));
}

int LogText::LastLineUnits() const {
    const std::size_t count = store_.Size();
    if (count == 0) return 0;
    // Brings the count up to the last line, so that lastUnits_ speaks of that line. It can still
    // be unknown after two removals in a row, and then the line itself is read.
    CharacterCount();
    return lastKnown_ ? lastUnits_ : Utf16Length(store_.At(count - 1));
}

// Takes over lengths already measured for the lines from first to the end of the store. With 10
// lines counted, first 8 and 5 lengths for a store of 13, the last three are added.
void LogText::CountLines(std::size_t first, const std::vector<int>& units) {
    // Those counted already are skipped; a gap before them, or lines not
    // among them, leave the count as it is.
    if (counted_ < first || counted_ > first + units.size() || first + units.size() != store_.Size()) return;
    for (std::size_t i = counted_ - first; i < units.size(); ++i) CountLine(units[i]);
}

// Adds one line to the running count, with the break before it unless it is the first. Lines of 2
// and 1 units give totals of 2 and then 4.
void LogText::CountLine(int units) const {
    // Where a group begins, when every group before is known: kept now, so
    // that offsets near the end need no reading of the lines (ExtendUnits).
    const std::uint64_t start = counted_ > 0 ? total_ + 1 : 0;
    if (counted_ % kUnitGroup == 0 && units_.size() == counted_ / kUnitGroup &&
        unitsValid_ == units_.size()) {
        units_.push_back(start);
        unitsValid_ = units_.size();
    }
    // The previous line's length is kept so that LastLineGoes can take one line back without
    // reading the store.
    beforeLastUnits_ = lastUnits_;
    beforeLastKnown_ = lastKnown_;
    lastUnits_ = units;
    lastKnown_ = true;
    total_ = start + static_cast<std::uint64_t>(units);
    ++counted_;
}

void LogText::ForgetCount() const {
    counted_ = 0;
    total_ = 0;
    lastKnown_ = beforeLastKnown_ = false;
}

int LogText::OffsetOf(Pos p) const {
    const std::uint64_t before = UnitsBefore(p.line);
    // Offsets are int for Qt, so a larger sum is held at INT_MAX. The column is added as it is and
    // should lie within its line.
    return static_cast<int>(std::min<std::uint64_t>(INT_MAX, before + static_cast<std::uint64_t>(p.column)));
}

Pos LogText::PosOf(int offset) const {
    const std::size_t count = store_.Size();
    if (count == 0 || offset <= 0) return Pos{};
    const auto target = static_cast<std::uint64_t>(offset);
    // Where the lines counted so far end (a frame's update mostly begins
    // there): the end of the last of them.
    if (counted_ > 0 && counted_ <= count && lastKnown_ && target == total_)
        return Pos{counted_ - 1, lastUnits_};
    ExtendUnits();
    // The last group that begins at or before the offset, then its lines.
    const auto it = std::upper_bound(units_.begin(), units_.end(), target);
    // The first group begins at 0 and the target is above 0, so upper_bound never returns the
    // beginning and this does not go below zero.
    std::size_t group = static_cast<std::size_t>(it - units_.begin()) - 1;
    std::uint64_t at = units_[group];
    std::size_t line = group * kUnitGroup;
    TextStore::Reader reader(store_, line);
    std::string s;
    for (; line < count; ++line) {
        reader.Next(s);
        const int length = Utf16Length(s);
        // An offset equal to the line's end belongs to this line, the next one to the following
        // line. For "ab" and "cd", 2 is column 2 of the first and 3 is column 0 of the second.
        // Beyond the text, the last line's end is given.
        if (target <= at + static_cast<std::uint64_t>(length) || line + 1 == count)
            return Pos{line, static_cast<int>(std::min<std::uint64_t>(target - at, length))};
        at += static_cast<std::uint64_t>(length) + 1;
    }
    return EndPos();
}

// Joins the text from one place up to another, with no break after the last line. If units is
// given, it receives the full length of each line read, even where the range ends inside it. A
// first line entered past column 0 is left out.
QString LogText::TextBetween(Pos from, Pos to, std::vector<int>* units) const {
    if (!(from < to)) return {};
    QString text;
    // ASCII lines (a unit a byte, no conversion of their own) are gathered
    // as bytes and become text together: a frame's update is thousands of
    // lines.
    std::string ascii;
    const auto flush = [&] {
        if (ascii.empty()) return;
        text += QLatin1String(ascii.data(), static_cast<qsizetype>(ascii.size()));
        ascii.clear();
    };
    TextStore::Reader reader(store_, from.line);
    std::string s;
    for (std::size_t line = from.line; line <= to.line && !reader.AtEnd(); ++line) {
        reader.Next(s);
        const bool whole = line != from.line || from.column == 0;
        if (IsAscii(s)) {
            const int size = static_cast<int>(s.size());
            if (units && whole) units->push_back(size);
            const int begin = line == from.line ? std::min(from.column, size) : 0;
            const int end = line == to.line ? std::min(to.column, size) : size;
            // The break goes before each line but the first, so none trails at the end.
            if (line != from.line) ascii += '\n';
            if (end > begin)
                ascii.append(s, static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
            continue;
        }
        // The bytes gathered so far come before this line and must be in the text first, or the
        // order would be lost.
        flush();
        const QString q = ToQString(s);
        if (units && whole) units->push_back(static_cast<int>(q.size()));
        const int begin = line == from.line ? std::min<int>(from.column, q.size()) : 0;
        const int end = line == to.line ? std::min<int>(to.column, q.size()) : q.size();
        if (line != from.line) text += '\n';
        text += q.mid(begin, end - begin);
    }
    flush();
    return text;
}

QString LogText::AllText() const { return store_.Size() ? TextBetween(Pos{}, EndPos()) : QString(); }

QString LogText::LineText(std::size_t line) const { return ToQString(store_.At(line)); }

void LogText::LinesChangedFrom(std::size_t line) {
    unitsValid_ = std::min(unitsValid_, line / kUnitGroup + 1);
    // A count that stops at or before the changed line does not include it and can stay.
    if (counted_ > line) ForgetCount();
}

// Must be called while the line is still in the store: the count has to match the store's size,
// and the line may have to be read.
void LogText::LastLineGoes() {
    const std::size_t count = store_.Size();
    if (count == 0 || counted_ != count) return;
    const int units = lastKnown_ ? lastUnits_ : Utf16Length(store_.At(count - 1));
    // The break before the line goes with it, but a sole line has none.
    total_ -= static_cast<std::uint64_t>(units) + (count > 1 ? 1 : 0);
    --counted_;
    lastUnits_ = beforeLastUnits_;
    lastKnown_ = beforeLastKnown_;
    beforeLastKnown_ = false;
}

void LogText::Clear() {
    // Swapping with an empty vector gives the memory back, which clear would not do.
    std::vector<std::uint64_t>().swap(units_);
    unitsValid_ = 0;
    ForgetCount();
}

void LogText::ExtendUnits() const {
    const std::size_t count = store_.Size();
    const std::size_t groups = (count + kUnitGroup - 1) / kUnitGroup;
    if (unitsValid_ == groups && units_.size() == groups) return;
    // Drops offsets that are no longer valid and groups that now lie past the end.
    units_.resize(std::min(unitsValid_, groups));
    if (units_.empty()) {
        if (count == 0) return;
        units_.push_back(0);
    }
    // Resumes at the last group known. Its offset is there already, so the test in the loop first
    // adds one at the next group's start.
    std::size_t line = (units_.size() - 1) * kUnitGroup;
    std::uint64_t at = units_.back();
    TextStore::Reader reader(store_, line);
    std::string s;
    for (; line < count && units_.size() < groups; ++line) {
        if (line % kUnitGroup == 0 && line / kUnitGroup == units_.size()) units_.push_back(at);
        // The offset of the last group is the final one needed, so the lines in that group are not
        // read.
        if (units_.size() == groups) break;
        reader.Next(s);
        at += static_cast<std::uint64_t>(Utf16Length(s)) + 1;
    }
    unitsValid_ = units_.size();
}

std::uint64_t LogText::UnitsBefore(std::size_t line) const {
    if (line == 0 || store_.Size() == 0) return 0;
    ExtendUnits();
    // A line past the end falls back to the last group, and the reader then stops at the end of
    // the text. Otherwise the loop reads less than one group of lines.
    const std::size_t group = std::min(line / kUnitGroup, units_.size() - 1);
    std::uint64_t at = units_[group];
    TextStore::Reader reader(store_, group * kUnitGroup);
    std::string s;
    for (std::size_t l = group * kUnitGroup; l < line && !reader.AtEnd(); ++l) {
        reader.Next(s);
        at += static_cast<std::uint64_t>(Utf16Length(s)) + 1;
    }
    return at;
}

}  // namespace views
