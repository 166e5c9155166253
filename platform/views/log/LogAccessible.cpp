/*
 * Presents a LogView to assistive technology as one read-only text, addressed by a single running
 * offset in UTF-16 units in which the break between two lines takes one place. The installed
 * factory gives a log its interface. A request's offset becomes a line and column through the
 * view's Utf16(), the view answers, and positions in the answer become offsets again the same way.
 * No text, caret or selection is kept here, so the answers follow the view as it stands. The two
 * LogView methods at the end supply the geometry and scrolling that this needs from the view's own
 * layout.
 */
#include "platform/views/log/LogAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QScrollBar>
#include <QTextBoundaryFinder>

#include <algorithm>

#include "platform/views/common/CallbackGuard.h"
#include "platform/views/log/LogView.h"

namespace views {

namespace {

// Does the work without catching anything; GuardedLogAccessible puts the guard around it. Calls
// made here to the class's own virtual methods, such as textAtOffset or characterCount, land in
// the guarded overrides, so a failure inside them arrives as their fallback value and not as an
// exception.
class LogAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    // The role announces an editable text, so state() has to add that it is read only.
    explicit LogAccessible(LogView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast must come before the conversion to void*: the text interface is the second base
        // and lies at another address than `this`, and the caller turns the pointer straight back
        // into a QAccessibleTextInterface.
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    QString text(QAccessible::Text t) const override {
        // The value is the whole log as one string, so its cost grows with the log; the other
        // kinds of text come from the widget.
        if (t == QAccessible::Value) return View()->Utf16().AllText();
        return QAccessibleWidget::text(t);
    }

    // QAccessibleTextInterface
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        if (index != 0 || !View()->HasSelection()) return;
        // The caret may stand before the anchor, while the caller expects start <= end: anchor 12
        // and caret 5 give 5 to 12. Which end the caret is on can be learned from
        // cursorPosition().
        const int a = View()->Utf16().OffsetOf(View()->Anchor());
        const int c = View()->Utf16().OffsetOf(View()->Caret());
        *start = std::min(a, c);
        *end = std::max(a, c);
    }
    int selectionCount() const override { return View()->HasSelection() ? 1 : 0; }
    // There is one selection at most, so adding one replaces what was selected.
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override {
        // Selecting from the caret to itself drops the selection and leaves the caret where it
        // was.
        if (index == 0) View()->Select(View()->Caret(), View()->Caret());
    }
    void setSelection(int index, int start, int end) override {
        if (index != 0) return;
        View()->Select(View()->Utf16().PosOf(start), View()->Utf16().PosOf(end));
    }
    int cursorPosition() const override { return View()->Utf16().OffsetOf(View()->Caret()); }
    void setCursorPosition(int position) override {
        const Pos p = View()->Utf16().PosOf(position);
        View()->Select(p, p);
    }
    QString text(int start, int end) const override {
        return View()->Utf16().TextBetween(View()->Utf16().PosOf(start), View()->Utf16().PosOf(end));
    }
    int characterCount() const override { return View()->Utf16().CharacterCount(); }
    QRect characterRect(int offset) const override {
        const QRect r = View()->CharacterRect(View()->Utf16().PosOf(offset));
        // Leaves before the mapping, which would otherwise give an empty rectangle a place on the
        // screen.
        if (r.isNull()) return {};
        return QRect(View()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint local = View()->viewport()->mapFromGlobal(point);
        // Screen points over the scroll bars or outside the widget belong to no character and
        // answer -1.
        if (!View()->viewport()->rect().contains(local)) return -1;
        return View()->Utf16().OffsetOf(View()->PosAtViewport(local));
    }
    // Only the start is brought into view; the end of the substring plays no part.
    void scrollToSubstring(int start, int) override { View()->ScrollTo(View()->Utf16().PosOf(start)); }
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return {};
    }

    // Boundaries within one line; the whole text is never fetched for them.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                         int* end) const override {
        *start = *end = -1;
        const int count = characterCount();
        // An offset equal to the count is allowed: it is the caret's place after the last
        // character. Beyond it the answer is empty text with both ends at -1, which the before and
        // after searches rely on.
        if (offset < 0 || offset > count) return {};
        if (type == QAccessible::NoBoundary) {
            *start = 0;
            *end = count;
            return View()->Utf16().AllText();
        }
        const Pos p = View()->Utf16().PosOf(offset);
        const QString line = View()->Utf16().LineText(p.line);
        const int lineStart = offset - p.column;
        int begin = 0, finish = line.size();
        if (type == QAccessible::CharBoundary) {
            // A column at the line's end stands on its break: in "ab\ncd" offset 2 answers 2 to 3.
            if (p.column >= line.size()) {
                // The line break after the line (none after the last).
                if (p.line + 1 >= View()->Count()) return {};
                *start = offset;
                *end = offset + 1;
                return QStringLiteral("\n");
            }
            begin = p.column;
            // A character outside the basic plane takes two units, and both are returned so that
            // the pair is not split: one at column 3 spans 3 to 5.
            finish = p.column + (line.at(p.column).isHighSurrogate() ? 2 : 1);
        } else if (type == QAccessible::WordBoundary || type == QAccessible::SentenceBoundary) {
            QTextBoundaryFinder finder(
                type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word : QTextBoundaryFinder::Sentence,
                line);
            finder.setPosition(std::min<int>(p.column, line.size()));
            // A place already on a boundary begins its own item, otherwise the item began earlier.
            // In "foo bar" column 5 goes back to 4 and on to 7, "bar"; column 3 is a boundary, so
            // the item is the space, 3 to 4.
            begin = finder.isAtBoundary() ? finder.position() : static_cast<int>(finder.toPreviousBoundary());
            if (begin < 0) begin = 0;
            // A search that finds no boundary leaves the finder without a valid position, so it is
            // set again before looking forward.
            finder.setPosition(begin);
            finish = static_cast<int>(finder.toNextBoundary());
            // No boundary follows the line's end, so the item stops there; an empty line gives an
            // empty item.
            if (finish < 0) finish = line.size();
        }
        // Line and paragraph: the whole line.
        *start = lineStart + begin;
        *end = lineStart + finish;
        return line.mid(begin, finish - begin);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                             int* end) const override {
        int s = 0, e = 0;
        textAtOffset(offset, type, &s, &e);
        // Covers two cases: the item at the offset begins the text, or there was none and s is -1.
        // Otherwise the place just before the item lies in the previous one: in "ab\ncd", by line,
        // offset 4 has s = 3, and offset 2 yields "ab".
        if (s <= 0) {
            *start = *end = -1;
            return {};
        }
        return textAtOffset(s - 1, type, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                            int* end) const override {
        int s = 0, e = 0;
        textAtOffset(offset, type, &s, &e);
        const int count = characterCount();
        // The end of a line is also a place in that line: the next item
        // is the first one that begins at or after this one's end.
        for (int at = e; at >= 0 && at < count; ++at) {
            QString next = textAtOffset(at, type, start, end);
            if (*start >= e) return next;
        }
        *start = *end = -1;
        return {};
    }

private:
    // The cast holds because the constructor accepts nothing but a LogView.
    LogView* View() const { return static_cast<LogView*>(widget()); }
};

// Every call of the bridge into the log, guarded: what one throws (an
// allocation that fails on a long log) is reported through the window
// layer, and the call answers as for an empty log.
class GuardedLogAccessible final : public LogAccessible {
public:
    using LogAccessible::LogAccessible;

    void* interface_cast(QAccessible::InterfaceType type) override {
        return GuardedCallback(static_cast<void*>(nullptr),
                               [&] { return LogAccessible::interface_cast(type); });
    }
    QAccessible::State state() const override {
        return GuardedCallback(QAccessible::State{}, [&] { return LogAccessible::state(); });
    }
    QString text(QAccessible::Text t) const override {
        return GuardedCallback(QString(), [&] { return LogAccessible::text(t); });
    }
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        GuardedCallback([&] { LogAccessible::selection(index, start, end); });
    }
    int selectionCount() const override {
        return GuardedCallback(0, [&] { return LogAccessible::selectionCount(); });
    }
    void addSelection(int start, int end) override {
        GuardedCallback([&] { LogAccessible::addSelection(start, end); });
    }
    void removeSelection(int index) override {
        GuardedCallback([&] { LogAccessible::removeSelection(index); });
    }
    void setSelection(int index, int start, int end) override {
        GuardedCallback([&] { LogAccessible::setSelection(index, start, end); });
    }
    int cursorPosition() const override {
        return GuardedCallback(0, [&] { return LogAccessible::cursorPosition(); });
    }
    void setCursorPosition(int position) override {
        GuardedCallback([&] { LogAccessible::setCursorPosition(position); });
    }
    QString text(int start, int end) const override {
        return GuardedCallback(QString(), [&] { return LogAccessible::text(start, end); });
    }
    int characterCount() const override {
        return GuardedCallback(0, [&] { return LogAccessible::characterCount(); });
    }
    QRect characterRect(int offset) const override {
        return GuardedCallback(QRect(), [&] { return LogAccessible::characterRect(offset); });
    }
    int offsetAtPoint(const QPoint& point) const override {
        return GuardedCallback(-1, [&] { return LogAccessible::offsetAtPoint(point); });
    }
    void scrollToSubstring(int start, int end) override {
        GuardedCallback([&] { LogAccessible::scrollToSubstring(start, end); });
    }
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return GuardedCallback(QString(), [&] { return LogAccessible::attributes(offset, start, end); });
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                         int* end) const override {
        *start = *end = -1;
        return GuardedCallback(QString(),
                               [&] { return LogAccessible::textAtOffset(offset, type, start, end); });
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                             int* end) const override {
        *start = *end = -1;
        // A failure in the inner textAtOffset is caught there and comes back as -1, which the base
        // takes as nothing before.
        return GuardedCallback(QString(),
                               [&] { return LogAccessible::textBeforeOffset(offset, type, start, end); });
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                            int* end) const override {
        *start = *end = -1;
        // If counting the characters fails, the base sees a count of 0 and ends its search with -1
        // and empty text.
        return GuardedCallback(QString(),
                               [&] { return LogAccessible::textAfterOffset(offset, type, start, end); });
    }
};

QAccessibleInterface* LogAccessibleFactory(const QString&, QObject* object) {
    return GuardedCallback(static_cast<QAccessibleInterface*>(nullptr), [&]() -> QAccessibleInterface* {
        // Chosen by the object's real type, not by the class name Qt passes. Null for other
        // objects lets Qt try its other factories; the interface made here passes to Qt, which
        // deletes it.
        if (auto* view = dynamic_cast<LogView*>(object)) return new GuardedLogAccessible(view);
        return nullptr;
    });
}

}  // namespace

// Call this before Qt first asks for a log's interface: Qt keeps the one it made for an object, so
// a later factory would not replace it.
void InstallLogAccessible() { QAccessible::installFactory(&LogAccessibleFactory); }

// ---------------------------------------------------------------- the view's side

QRect LogView::CharacterRect(Pos p) {
    const std::optional<int> y = RowTop(p.line);
    // Without a top for its line the position has no place to report, and the null rectangle tells
    // characterRect() so.
    if (!y) return {};
    LogLayout::Laid& laid = layout_.Of(p.line);
    const QTextLine row = laid.layout.lineForTextPosition(p.column);
    if (!row.isValid()) return {};
    const qreal x = row.cursorToX(p.column);
    const int next = std::min(p.column + 1, static_cast<int>(laid.layout.text().size()));
    // The width runs to the next cursor place; at the line's end there is none, and the rectangle
    // is one pixel wide, like a caret. With x 40, x2 48 and the scroll bar at 30, the left edge is
    // 10 plus the margin and the width 8.
    const qreal x2 = next > p.column ? row.cursorToX(next) : x + 1;
    return QRect(QPoint(static_cast<int>(x) + kLogMargin - horizontalScrollBar()->value(),
                        *y + static_cast<int>(row.y())),
                 QSize(std::max(1, static_cast<int>(x2 - x)), layout_.Spacing()));
}

void LogView::ScrollTo(Pos p) {
    // The position is clamped to the text first, since it can come from an offset chosen outside
    // the program.
    EnsureVisible(text_.Clamp(p));
    viewport()->update();
}

}  // namespace views
