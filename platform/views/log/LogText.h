// The log's text as assistive technology and the clipboard see it: the
// lines joined by "\n", counted in UTF-16 units. Places become offsets and
// back without reading the whole text: the offsets where every sixteenth
// line begins are worked out when first asked for and kept from there, and
// kept as lines are counted at the end.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/stores/TextStore.h"
#include "platform/views/log/LogPlaces.h"

namespace views {

class LogText {
public:
    explicit LogText(const stores::TextStore& store) : store_(store) {}

    // The place after the last character; the start when there are no lines.
    Pos EndPos() const;
    // The nearest place that exists.
    Pos Clamp(Pos p) const;

    int CharacterCount() const;
    // The UTF-16 units of the last line, its break not included; 0 when
    // there are no lines.
    int LastLineUnits() const;
    int OffsetOf(Pos p) const;
    Pos PosOf(int offset) const;

    // `units`, when given, gets the UTF-16 units of every line read from
    // its start, from the first on when `from` is at its start and else
    // from the next.
    QString TextBetween(Pos from, Pos to, std::vector<int>* units = nullptr) const;
    QString AllText() const;
    QString LineText(std::size_t line) const;

    // The lines from `first` to the end have these UTF-16 units, as
    // TextBetween read them: those not counted yet are counted without
    // being read again, when every line before them is.
    void CountLines(std::size_t first, const std::vector<int>& units);
    // Lines from `line` on changed: what was counted for them is redone.
    void LinesChangedFrom(std::size_t line);
    // The last line is about to go: the running count of all units (see
    // CharacterCount) drops it without reading the lines before it.
    void LastLineGoes();
    // Everything went: the memory is given back.
    void Clear();

private:
    static constexpr std::size_t kUnitGroup = 16;
    void ExtendUnits() const;
    void ForgetCount() const;
    // Counts line counted_, of `units`.
    void CountLine(int units) const;
    std::uint64_t UnitsBefore(std::size_t line) const;

    const stores::TextStore& store_;
    // UTF-16 units before each group of kUnitGroup lines, line breaks included.
    mutable std::vector<std::uint64_t> units_;
    mutable std::size_t unitsValid_ = 0;  // groups whose start in units_ is final
    // The units of the first counted_ lines, breaks between them included:
    // brought up to the end when the count is asked for, so a line added or
    // removed at the end costs its own length only, and nothing while no
    // one asks.
    mutable std::uint64_t total_ = 0;
    mutable std::size_t counted_ = 0;
    // The units of the last two counted lines, when known, so that an echo's
    // "Sending" line can go without being read again.
    mutable int lastUnits_ = 0;
    mutable int beforeLastUnits_ = 0;
    mutable bool lastKnown_ = false;
    mutable bool beforeLastKnown_ = false;
};

}  // namespace views
