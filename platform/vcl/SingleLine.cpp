#include "platform/vcl/SingleLine.h"

#include <algorithm>

namespace vcl {

namespace {

bool IsLineBreak(QChar c) {
    switch (c.unicode()) {
        case 0x0A:    // LF
        case 0x0B:    // VT
        case 0x0C:    // FF
        case 0x0D:    // CR
        case 0x85:    // NEL
        case 0x2028:  // LINE SEPARATOR
        case 0x2029:  // PARAGRAPH SEPARATOR
            return true;
        default: return false;
    }
}

// The embeddings, overrides and isolates of the bidirectional algorithm
// (UAX #9): invisible, they reorder what follows, so a host text holding one
// would show in "Unknown Host '…'" reading like another address.
bool IsBidiControl(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

bool Admitted(QChar c) {
    return !IsLineBreak(c) && c.category() != QChar::Other_Control && !IsBidiControl(c);
}

}  // namespace

QString SingleLine(const QString& text) {
    QString line;
    line.reserve(text.size());
    for (const QChar c : text) {
        if (IsLineBreak(c)) break;
        if (Admitted(c)) line += c;
    }
    return line;
}

QValidator::State SingleLineValidator::validate(QString& input, int& pos) const {
    if (std::all_of(input.cbegin(), input.cend(), Admitted)) {
        accepted_ = input;
        return Acceptable;
    }
    // What follows the cursor was there before the change, and so is what
    // precedes the inserted part as far as old and new text agree. Both
    // come from a text that passed here, so neither holds anything to
    // clean; what lies between is what came in.
    const QString& before = accepted_;
    const qsizetype size = input.size();
    const qsizetype most = std::clamp<qsizetype>(size - pos, 0, std::min(size, before.size()));
    qsizetype tail = 0;
    while (tail < most && input.at(size - 1 - tail) == before.at(before.size() - 1 - tail)) ++tail;
    qsizetype head = 0;
    const qsizetype headLimit = std::min(size - tail, before.size() - tail);
    while (head < headLimit && input.at(head) == before.at(head)) ++head;

    const QString inserted = SingleLine(input.mid(head, size - tail - head));
    input = input.left(head) + inserted + input.right(tail);
    pos = static_cast<int>(head + inserted.size());
    accepted_ = input;
    return Acceptable;
}

}  // namespace vcl
