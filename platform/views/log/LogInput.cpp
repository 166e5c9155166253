// What the user does in the log: selecting with the mouse and the keyboard,
// scrolling with the wheel, copying, and the context menu. The log is
// read-only: nothing typed goes in.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QWheelEvent>

#include <algorithm>

#include "platform/views/common/ContextMenu.h"
#include "platform/views/log/LogView.h"

namespace views {

// ---------------------------------------------------------------- selection

QString LogView::SelectedText() const {
    // The anchor lies after the caret when the selection was made backwards, and TextBetween gives
    // nothing unless its first place comes before its second, so the two are put in order here.
    return text_.TextBetween(std::min(anchor_, caret_), std::max(anchor_, caret_));
}

// Selects from the first place to the last, with the caret at the end. The view is not scrolled to
// the caret, so the user keeps the rows being read.
void LogView::SelectAll() {
    if (store_.Size() == 0) return;
    anchor_ = Pos{};
    caret_ = text_.EndPos();
    SelectionChanged();
}

void LogView::CopySelection() {
    // Without a selection the clipboard keeps what it held, rather than being overwritten with an
    // empty text.
    if (!HasSelection()) return;
    QGuiApplication::clipboard()->setText(SelectedText());
}

// Both places are clamped first, so a caller may pass a line or column beyond the text.
// EnsureVisible and the offsets told to assistive technology then work on places that exist.
void LogView::Select(Pos anchor, Pos caret) {
    anchor_ = text_.Clamp(anchor);
    caret_ = text_.Clamp(caret);
    EnsureVisible(caret_);
    SelectionChanged();
}

// Called after anchor_ or caret_ has been set: it asks for a repaint and reports the new state to
// assistive technology.
void LogView::SelectionChanged() {
    viewport()->update();
    // Turning places into offsets may read many lines of the store, so this stops here when
    // listening_ says no.
    if (!listening_()) return;
    const int a = text_.OffsetOf(anchor_);
    const int c = text_.OffsetOf(caret_);
    if (HasSelection()) {
        // The range goes out in ascending order, and the cursor position tells which end moves.
        // With the anchor at offset 9 and the caret at 4, the event says 4 to 9 with the cursor at
        // 4.
        QAccessibleTextSelectionEvent event(this, std::min(a, c), std::max(a, c));
        event.setCursorPosition(c);
        QAccessible::updateAccessibility(&event);
    } else {
        QAccessibleTextCursorEvent event(this, c);
        QAccessible::updateAccessibility(&event);
    }
}

// ---------------------------------------------------------------- mouse

Pos LogView::HitTest(QPoint point) {
    if (store_.Size() == 0) return Pos{};
    const int spacing = layout_.Spacing();
    // Undoes the margin and the horizontal scrolling that paintEvent applies, which gives an x in
    // the layout's own coordinates.
    const int x = point.x() - kLogMargin + horizontalScrollBar()->value();
    // Above or below the view: the first or last row shown.
    const int y = std::clamp(point.y(), kLogMargin, std::max(kLogMargin, viewport()->height() - 1));
    // The first line may begin above the view, as top_.row of its rows are scrolled away. With a
    // spacing of 16 and top_.row 2, its top is 4 - 32 = -28.
    int top = kLogMargin - top_.row * spacing;
    for (std::size_t line = top_.line; line < store_.Size(); ++line) {
        LogLayout::Laid& laid = layout_.Of(line);
        const int bottom = top + laid.rows * spacing;
        if (y < bottom) {
            // With top at -28, spacing 16 and y at 10, the row is 38 / 16 = 2, the first one
            // shown. The clamp keeps the index within the rows of this line.
            const QTextLine row = laid.layout.lineAt(std::clamp((y - top) / spacing, 0, laid.rows - 1));
            return Pos{line, row.isValid() ? row.xToCursor(x) : 0};
        }
        top = bottom;
    }
    // The point lies below the last line, so the place is the end of the text.
    return text_.EndPos();
}

void LogView::mousePressEvent(QMouseEvent* event) {
    // Other buttons leave anchor and caret alone, so a selection is still there when the context
    // menu opens.
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const Pos at = HitTest(event->position().toPoint());
    caret_ = at;
    // With Shift held the anchor stays, and the click extends the selection from it to the new
    // caret.
    if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = at;
    dragging_ = true;
    SelectionChanged();
    event->accept();
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
    // Kept because AutoScrollStep has no mouse event of its own to take the point from.
    dragPoint_ = event->position().toPoint();
    const int h = viewport()->height();
    if (dragPoint_.y() < 0 || dragPoint_.y() >= h) {
        // A timer already running is not started again: that would begin its interval anew, and a
        // steadily moving mouse could hold off its next step.
        if (!autoScroll_.isActive()) autoScroll_.start();
    } else {
        autoScroll_.stop();
    }
    caret_ = HitTest(dragPoint_);
    SelectionChanged();
}

void LogView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    dragging_ = false;
    autoScroll_.stop();
    // X11's primary selection, as every text field offers it.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (HasSelection() && clipboard->supportsSelection())
        clipboard->setText(SelectedText(), QClipboard::Selection);
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const Pos at = HitTest(event->position().toPoint());
    const QString text = text_.LineText(at.line);
    // An empty line has no word to select, so the selection stays as it was.
    if (text.isEmpty()) return;
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(std::min(at.column, static_cast<int>(text.size())));
    // At the start of a word the position itself is kept, since toPreviousBoundary would go back
    // past it. In "foo bar", column 4 is such a start, and column 5 goes back to 4. Both then end
    // at 7.
    int begin = words.isAtBoundary() && (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
                    ? words.position()
                    : static_cast<int>(words.toPreviousBoundary());
    // The end is sought from the word's beginning, not from the click. The finder answers -1 when
    // there is no boundary further that way, hence the limit of 0 here and the two corrections
    // below.
    words.setPosition(std::max(begin, 0));
    int end = static_cast<int>(words.toNextBoundary());
    if (begin < 0) begin = 0;
    if (end < 0) end = text.size();
    anchor_ = Pos{at.line, begin};
    caret_ = Pos{at.line, end};
    // Ends the drag state, so that moving the mouse before the release does not change the
    // selected word.
    dragging_ = false;
    SelectionChanged();
}

void LogView::AutoScrollStep() {
    if (!dragging_) {
        autoScroll_.stop();
        return;
    }
    // Scrolling comes before the hit test, which starts from top_. HitTest limits y to the view,
    // so the caret lands in the row at the edge and the selection grows with each step.
    ScrollByRows(dragPoint_.y() < 0 ? -1 : 1);
    caret_ = HitTest(dragPoint_);
    SelectionChanged();
}

void LogView::wheelEvent(QWheelEvent* event) {
    // Qt reports 120 for one notch of a usual wheel. The division drops what is less than a notch,
    // and a result of 0 goes to the base class.
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // A positive delta means scrolling up, hence the minus sign. Two notches at three lines each
    // give -6 rows.
    ScrollByRows(-steps * QApplication::wheelScrollLines());
    event->accept();
}

// ---------------------------------------------------------------- keyboard

bool LogView::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Ours, not the window's, while we have the focus.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            // Accepting the override makes Qt deliver the key as an ordinary key press, which
            // keyPressEvent handles, instead of triggering a shortcut.
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void LogView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        CopySelection();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
        return;
    }
    struct Move {
        QKeySequence::StandardKey key;
        int kind;
        bool extend;
    };
    enum { Left, Right, WordLeft, WordRight, Up, Down, RowStart, RowEnd, Start, End, PageUp, PageDown };
    // The standard keys stand for the platform's own bindings, so no key codes appear here. Each
    // movement has two entries, one that moves the caret and one that extends the selection.
    static const Move moves[] = {
        {QKeySequence::MoveToPreviousChar, Left, false},
        {QKeySequence::SelectPreviousChar, Left, true},
        {QKeySequence::MoveToNextChar, Right, false},
        {QKeySequence::SelectNextChar, Right, true},
        {QKeySequence::MoveToPreviousWord, WordLeft, false},
        {QKeySequence::SelectPreviousWord, WordLeft, true},
        {QKeySequence::MoveToNextWord, WordRight, false},
        {QKeySequence::SelectNextWord, WordRight, true},
        {QKeySequence::MoveToPreviousLine, Up, false},
        {QKeySequence::SelectPreviousLine, Up, true},
        {QKeySequence::MoveToNextLine, Down, false},
        {QKeySequence::SelectNextLine, Down, true},
        {QKeySequence::MoveToStartOfLine, RowStart, false},
        {QKeySequence::SelectStartOfLine, RowStart, true},
        {QKeySequence::MoveToEndOfLine, RowEnd, false},
        {QKeySequence::SelectEndOfLine, RowEnd, true},
        {QKeySequence::MoveToStartOfDocument, Start, false},
        {QKeySequence::SelectStartOfDocument, Start, true},
        {QKeySequence::MoveToEndOfDocument, End, false},
        {QKeySequence::SelectEndOfDocument, End, true},
        {QKeySequence::MoveToPreviousPage, PageUp, false},
        {QKeySequence::SelectPreviousPage, PageUp, true},
        {QKeySequence::MoveToNextPage, PageDown, false},
        {QKeySequence::SelectNextPage, PageDown, true},
    };
    for (const Move& m : moves) {
        if (!event->matches(m.key)) continue;
        // The key is still taken in an empty log, but there is nowhere to move to, and the layout
        // calls below need a line that exists.
        if (store_.Size() == 0) return;
        Pos p = caret_;
        // One row fewer than fits, so that a row of the old page stays in sight: with 20 rows
        // visible, a page is 19. The minimum of 1 keeps the keys working in a very low view.
        const int page = std::max(1, layout_.VisibleRows() - 1);
        switch (m.kind) {
            case Left: p = layout_.Step(p, false, QTextLayout::SkipCharacters); break;
            case Right: p = layout_.Step(p, true, QTextLayout::SkipCharacters); break;
            case WordLeft: p = layout_.Step(p, false, QTextLayout::SkipWords); break;
            case WordRight: p = layout_.Step(p, true, QTextLayout::SkipWords); break;
            case Up: p = layout_.Vertical(p, -1); break;
            case Down: p = layout_.Vertical(p, 1); break;
            case RowStart: p = layout_.RowEdge(p, false); break;
            case RowEnd: p = layout_.RowEdge(p, true); break;
            case Start: p = Pos{}; break;
            case End: p = text_.EndPos(); break;
            case PageUp: p = layout_.Vertical(p, -page); break;
            case PageDown: p = layout_.Vertical(p, page); break;
        }
        caret_ = p;
        // Without extension the anchor follows the caret, which drops the selection. Otherwise it
        // stays and the range grows or shrinks.
        if (!m.extend) anchor_ = p;
        EnsureVisible(caret_);
        SelectionChanged();
        return;
    }
    // Read-only: nothing typed goes in. Tab and the rest go on to the
    // window (focus chain, default button, accelerators).
    QAbstractScrollArea::keyPressEvent(event);
}

// ---------------------------------------------------------------- context menu

void LogView::contextMenuEvent(QContextMenuEvent* event) {
    ContextMenuEntries entries;
    entries.hasSelection = HasSelection();
    entries.hasContent = store_.Size() > 0;
    // The entries hold a plain pointer to this view, so they must not be called after it is gone.
    // CopySelection and SelectAll check the state again when they run.
    entries.copy = [this] { CopySelection(); };
    entries.selectAll = [this] { SelectAll(); };
    entries.saveText = QStringLiteral("Save Log\u2026");
    entries.save = onSave;
    ShowContextMenu(this, event->globalPos(), entries);
}

}  // namespace views
