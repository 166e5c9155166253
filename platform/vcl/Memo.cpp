// The memo: its lines in a TextStore, and a view of our own that lays out
// and paints only the lines on screen.
//
// The lines are the truth: Lines.Count, Strings and Text read the store, and
// the view draws from it. Nothing on screen is kept per line, so adding a
// line and deleting the last one cost the same however long the log is, and
// a line costs only its share of the store. A line changes nothing on
// screen at once: the view catches up (newest line in view, repaint) at most
// once a frame of the display, and its scroll bars at most ten times a
// second, so a run that adds lines thousands of times a second repaints
// sixty times a second.
//
// The vertical scroll bar counts lines, not pixels: a wrapped line is one
// step. Knowing every line's wrapped height would mean laying out the whole
// log; this way only the lines near the end are laid out to find where the
// last page begins. The wheel and the keyboard still move row by row, so a
// line taller than the view can be read through.
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Export.h"
#include "platform/vcl/TextAnnouncer.h"
#include "platform/vcl/TextStore.h"
#include "platform/vcl/Vcl.h"
#include "platform/vcl/VclPrivate.h"

namespace vcl {

std::string TStrings::Text() const {
    std::string text;
    const int n = Count();
    for (int i = 0; i < n; ++i) {
        text += Strings(i);
        text += '\n';
    }
    return text;
}

// ================================================================ the view

namespace {

// A place in the text: a line and a character offset (UTF-16) in it.
struct Pos {
    std::size_t line = 0;
    int column = 0;
    friend bool operator==(const Pos&, const Pos&) = default;
    friend auto operator<=>(const Pos& a, const Pos& b) {
        if (a.line != b.line) return a.line <=> b.line;
        return a.column <=> b.column;
    }
};

// A place on screen: a line and one of the rows it wraps into.
struct RowPos {
    std::size_t line = 0;
    int row = 0;
    friend auto operator<=>(const RowPos&, const RowPos&) = default;
};

int Utf16Length(std::string_view utf8) {
    bool ascii = true;
    for (char c : utf8)
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (ascii) return static_cast<int>(utf8.size());
    return static_cast<int>(ToQString(utf8).size());
}

constexpr int kMargin = 4;
constexpr std::size_t kLayoutCacheLines = 512;

class MemoView : public QAbstractScrollArea {
public:
    MemoView() {
        setFocusPolicy(Qt::StrongFocus);
        viewport()->setCursor(Qt::IBeamCursor);
        viewport()->setBackgroundRole(QPalette::Base);
        viewport()->setAutoFillBackground(true);
        setAttribute(Qt::WA_InputMethodEnabled, false);
        frame_.setSingleShot(true);
        QObject::connect(&frame_, &QTimer::timeout, this, [this] { Frame(); });
        bars_.setSingleShot(true);
        QObject::connect(&bars_, &QTimer::timeout, this, [this] { SyncBars(); });
        autoScroll_.setInterval(50);
        QObject::connect(&autoScroll_, &QTimer::timeout, this, [this] { AutoScrollStep(); });
        QObject::connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
                         [this](int value) { ScrollBarMoved(value); });
        QObject::connect(horizontalScrollBar(), &QScrollBar::valueChanged, this,
                         [this](int) { viewport()->update(); });
        sinceFrame_.start();
        sinceBars_.start();
    }

    // ------------------------------------------------------------ lines

    std::size_t Count() const { return store_.Size(); }
    std::string Line(std::size_t i) const { return store_.At(i); }

    void Add(std::string_view line) {
        if (QAccessible::isActive()) announcer_.Before(CharacterCount(), Between());
        store_.Append(line);
        toEnd_ = true;
        Changed();
    }

    void Delete(std::size_t index) {
        const std::size_t count = store_.Size();
        if (QAccessible::isActive()) {
            // The line and the break that joins it to its neighbour.
            int at = OffsetOf(Pos{index, 0});
            if (index + 1 == count && index > 0) --at;
            announcer_.Before(at, Between());
        }
        if (index + 1 == count) {
            store_.PopBack();
            layouts_.erase(index);
        } else {
            // Not at the end: the lines behind move up, the store is copied.
            TextStore kept;
            TextStore::Reader reader(store_, 0);
            std::string s;
            for (std::size_t i = 0; i < count; ++i) {
                reader.Next(s);
                if (i != index) kept.Append(s);
            }
            store_.Swap(kept);
            layouts_.clear();
        }
        // What the units before later groups counted has changed.
        unitsValid_ = std::min(unitsValid_, index / kUnitGroup + 1);
        // A place in or behind the deleted line moves; one before it stays.
        auto fix = [this, index](Pos& p) {
            if (p.line < index) return;
            if (p.line > index) --p.line;
            else p.column = 0;
            p = Clamp(p);
        };
        fix(anchor_);
        fix(caret_);
        // The first line shown may be gone, or be another line now. Until the
        // next frame settles the view, input still scrolls from it, so it
        // must name a place in the text.
        if (top_.line >= store_.Size())
            top_ = store_.Size() > 0 ? RowPos{store_.Size() - 1, 0} : RowPos{};
        else if (top_.line >= index && top_.row >= RowsOf(top_.line))
            top_.row = 0;
        Changed();
    }

    void Clear() {
        if (QAccessible::isActive() && store_.Size() > 0) announcer_.Before(0, Between());
        store_.Clear();
        layouts_.clear();
        std::vector<std::uint64_t>().swap(units_);
        unitsValid_ = 0;
        anchor_ = caret_ = Pos{};
        top_ = RowPos{};
        widest_ = 0;
        Changed();
    }

    // Every line in order, each read in constant time.
    template <class Visit>
    void ForEachLine(Visit visit) const {
        TextStore::Reader reader(store_, 0);
        std::string line;
        while (!reader.AtEnd()) {
            reader.Next(line);
            visit(line);
        }
    }

    std::string Text() const {
        std::string text;
        ForEachLine([&text](const std::string& line) {
            text += line;
            text += '\n';
        });
        return text;
    }

    // ------------------------------------------------------------ settings

    void SetWordWrap(bool wrap) {
        if (wrap == wrap_) return;
        wrap_ = wrap;
        layouts_.clear();
        Changed();
    }
    bool WordWrap() const { return wrap_; }

    // ------------------------------------------------------------ selection

    bool HasSelection() const { return anchor_ != caret_; }

    QString SelectedText() const { return TextBetween(std::min(anchor_, caret_), std::max(anchor_, caret_)); }

    void SelectAll() {
        if (store_.Size() == 0) return;
        anchor_ = Pos{};
        caret_ = EndPos();
        SelectionChanged();
    }

    void CopySelection() {
        if (!HasSelection()) return;
        QGuiApplication::clipboard()->setText(SelectedText());
    }

    // ------------------------------------------------------------ for accessibility

    // Offsets count UTF-16 units of the lines joined by "\n".
    int CharacterCount() const {
        if (store_.Size() == 0) return 0;
        return OffsetOf(EndPos());
    }

    int OffsetOf(Pos p) const {
        const std::uint64_t before = UnitsBefore(p.line);
        return static_cast<int>(std::min<std::uint64_t>(INT_MAX, before + static_cast<std::uint64_t>(p.column)));
    }

    Pos PosOf(int offset) const {
        const std::size_t count = store_.Size();
        if (count == 0 || offset <= 0) return Pos{};
        ExtendUnits();
        const auto target = static_cast<std::uint64_t>(offset);
        // The last group that begins at or before the offset, then its lines.
        const auto it = std::upper_bound(units_.begin(), units_.end(), target);
        std::size_t group = static_cast<std::size_t>(it - units_.begin()) - 1;
        std::uint64_t at = units_[group];
        std::size_t line = group * kUnitGroup;
        TextStore::Reader reader(store_, line);
        std::string s;
        for (; line < count; ++line) {
            reader.Next(s);
            const int length = Utf16Length(s);
            if (target <= at + static_cast<std::uint64_t>(length) || line + 1 == count)
                return Pos{line, static_cast<int>(std::min<std::uint64_t>(target - at, length))};
            at += static_cast<std::uint64_t>(length) + 1;
        }
        return EndPos();
    }

    QString TextBetween(Pos from, Pos to) const {
        if (!(from < to)) return {};
        QString text;
        TextStore::Reader reader(store_, from.line);
        std::string s;
        for (std::size_t line = from.line; line <= to.line && !reader.AtEnd(); ++line) {
            reader.Next(s);
            const QString q = ToQString(s);
            const int begin = line == from.line ? std::min<int>(from.column, q.size()) : 0;
            const int end = line == to.line ? std::min<int>(to.column, q.size()) : q.size();
            if (line != from.line) text += '\n';
            text += q.mid(begin, end - begin);
        }
        return text;
    }

    QString AllText() const { return store_.Size() ? TextBetween(Pos{}, EndPos()) : QString(); }
    // The text between two offsets, b < 0 meaning the end, for the announcer.
    std::function<QString(int, int)> Between() const {
        return [this](int a, int b) { return TextBetween(PosOf(a), b < 0 ? EndPos() : PosOf(b)); };
    }
    QString LineText(std::size_t line) const { return ToQString(store_.At(line)); }

    Pos Anchor() const { return anchor_; }
    Pos Caret() const { return caret_; }

    void Select(Pos anchor, Pos caret) {
        anchor_ = Clamp(anchor);
        caret_ = Clamp(caret);
        EnsureVisible(caret_);
        SelectionChanged();
    }

    QRect CharacterRect(Pos p) {
        const std::optional<int> y = RowTop(p.line);
        if (!y) return {};
        Laid& laid = LayoutOf(p.line);
        const QTextLine row = laid.layout.lineForTextPosition(p.column);
        if (!row.isValid()) return {};
        const qreal x = row.cursorToX(p.column);
        const int next = std::min(p.column + 1, static_cast<int>(laid.layout.text().size()));
        const qreal x2 = next > p.column ? row.cursorToX(next) : x + 1;
        return QRect(QPoint(static_cast<int>(x) + kMargin - horizontalScrollBar()->value(),
                            *y + static_cast<int>(row.y())),
                     QSize(std::max(1, static_cast<int>(x2 - x)), Spacing()));
    }

    Pos PosAtViewport(QPoint point) { return HitTest(point); }

    void ScrollTo(Pos p) {
        EnsureVisible(Clamp(p));
        viewport()->update();
    }

protected:
    // ------------------------------------------------------------ painting

    void paintEvent(QPaintEvent* event) override {
        // Painted whole before the frame was due (a picture taken of the
        // window, an expose): what is drawn is the text as it is now, and
        // the frame has come.
        if (frame_.isActive() && event->region().contains(viewport()->rect())) {
            frame_.stop();
            Frame(false);
        }
        QPainter painter(viewport());
        const QPalette& pal = palette();
        painter.setPen(pal.color(QPalette::Text));
        const int height = viewport()->height();
        const int xOrigin = kMargin - horizontalScrollBar()->value();
        const Pos from = std::min(anchor_, caret_);
        const Pos to = std::max(anchor_, caret_);
        QTextLayout::FormatRange selected;
        selected.format.setBackground(pal.brush(QPalette::Highlight));
        selected.format.setForeground(pal.brush(QPalette::HighlightedText));
        int y = kMargin - top_.row * Spacing();
        for (std::size_t line = top_.line; line < store_.Size() && y < height; ++line) {
            Laid& laid = LayoutOf(line);
            const int rows = laid.rows;
            if (y + rows * Spacing() > event->rect().top()) {
                QList<QTextLayout::FormatRange> ranges;
                const int length = laid.layout.text().size();
                const bool inSelection = HasSelection() && line >= from.line && line <= to.line;
                if (inSelection) {
                    const int begin = line == from.line ? std::min(from.column, length) : 0;
                    const int end = line == to.line ? std::min(to.column, length) : length;
                    if (end > begin) {
                        selected.start = begin;
                        selected.length = end - begin;
                        ranges.push_back(selected);
                    }
                }
                laid.layout.draw(&painter, QPointF(xOrigin, y), ranges);
                if (inSelection && line < to.line) {
                    // The selected line break: a blank's width after the text.
                    const QTextLine last = laid.layout.lineAt(laid.layout.lineCount() - 1);
                    const int x = xOrigin + static_cast<int>(last.naturalTextWidth());
                    painter.fillRect(QRect(x, y + static_cast<int>(last.y()), fontMetrics().horizontalAdvance(' '),
                                           Spacing()),
                                     pal.brush(QPalette::Highlight));
                }
                if (hasFocus() && caret_.line == line)
                    laid.layout.drawCursor(&painter, QPointF(xOrigin, y), std::min(caret_.column, length));
            }
            y += rows * Spacing();
        }
    }

    // The scroll bars only follow the view (ScrollBarMoved and the
    // horizontal bar's handler repaint when the user moves them); Qt's own
    // repaint on every change of their value would repaint between frames.
    void scrollContentsBy(int, int) override {}

    void resizeEvent(QResizeEvent* event) override {
        QAbstractScrollArea::resizeEvent(event);
        if (wrap_ && event->size().width() != event->oldSize().width()) layouts_.clear();
        SyncScrollBars();
    }

    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::FontChange) {
            layouts_.clear();
            widest_ = 0;
            SyncScrollBars();
        }
        QAbstractScrollArea::changeEvent(event);
    }

    void focusInEvent(QFocusEvent* event) override {
        viewport()->update();
        QAbstractScrollArea::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        viewport()->update();
        QAbstractScrollArea::focusOutEvent(event);
    }

    // ------------------------------------------------------------ mouse

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) {
            QAbstractScrollArea::mousePressEvent(event);
            return;
        }
        setFocus(Qt::MouseFocusReason);
        const Pos at = HitTest(event->position().toPoint());
        caret_ = at;
        if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = at;
        dragging_ = true;
        SelectionChanged();
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
        dragPoint_ = event->position().toPoint();
        const int h = viewport()->height();
        if (dragPoint_.y() < 0 || dragPoint_.y() >= h) {
            if (!autoScroll_.isActive()) autoScroll_.start();
        } else {
            autoScroll_.stop();
        }
        caret_ = HitTest(dragPoint_);
        SelectionChanged();
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        dragging_ = false;
        autoScroll_.stop();
        // X11's primary selection, as every text field offers it.
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (HasSelection() && clipboard->supportsSelection())
            clipboard->setText(SelectedText(), QClipboard::Selection);
    }

    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        const Pos at = HitTest(event->position().toPoint());
        const QString text = LineText(at.line);
        if (text.isEmpty()) return;
        QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
        words.setPosition(std::min(at.column, static_cast<int>(text.size())));
        int begin = words.isAtBoundary() && (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
                        ? words.position()
                        : static_cast<int>(words.toPreviousBoundary());
        words.setPosition(std::max(begin, 0));
        int end = static_cast<int>(words.toNextBoundary());
        if (begin < 0) begin = 0;
        if (end < 0) end = text.size();
        anchor_ = Pos{at.line, begin};
        caret_ = Pos{at.line, end};
        dragging_ = false;
        SelectionChanged();
    }

    void wheelEvent(QWheelEvent* event) override {
        const int steps = event->angleDelta().y() / 120;
        if (steps == 0) {
            QAbstractScrollArea::wheelEvent(event);
            return;
        }
        ScrollByRows(-steps * QApplication::wheelScrollLines());
        event->accept();
    }

    // ------------------------------------------------------------ keyboard

    bool event(QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride) {
            // Ours, not the window's, while we have the focus.
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
                event->accept();
                return true;
            }
        }
        return QAbstractScrollArea::event(event);
    }

    void keyPressEvent(QKeyEvent* event) override {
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
        static const Move moves[] = {
            {QKeySequence::MoveToPreviousChar, Left, false},     {QKeySequence::SelectPreviousChar, Left, true},
            {QKeySequence::MoveToNextChar, Right, false},        {QKeySequence::SelectNextChar, Right, true},
            {QKeySequence::MoveToPreviousWord, WordLeft, false}, {QKeySequence::SelectPreviousWord, WordLeft, true},
            {QKeySequence::MoveToNextWord, WordRight, false},    {QKeySequence::SelectNextWord, WordRight, true},
            {QKeySequence::MoveToPreviousLine, Up, false},       {QKeySequence::SelectPreviousLine, Up, true},
            {QKeySequence::MoveToNextLine, Down, false},         {QKeySequence::SelectNextLine, Down, true},
            {QKeySequence::MoveToStartOfLine, RowStart, false},  {QKeySequence::SelectStartOfLine, RowStart, true},
            {QKeySequence::MoveToEndOfLine, RowEnd, false},      {QKeySequence::SelectEndOfLine, RowEnd, true},
            {QKeySequence::MoveToStartOfDocument, Start, false}, {QKeySequence::SelectStartOfDocument, Start, true},
            {QKeySequence::MoveToEndOfDocument, End, false},     {QKeySequence::SelectEndOfDocument, End, true},
            {QKeySequence::MoveToPreviousPage, PageUp, false},   {QKeySequence::SelectPreviousPage, PageUp, true},
            {QKeySequence::MoveToNextPage, PageDown, false},     {QKeySequence::SelectNextPage, PageDown, true},
        };
        for (const Move& m : moves) {
            if (!event->matches(m.key)) continue;
            if (store_.Size() == 0) return;
            Pos p = caret_;
            switch (m.kind) {
            case Left: p = Step(p, false, QTextLayout::SkipCharacters); break;
            case Right: p = Step(p, true, QTextLayout::SkipCharacters); break;
            case WordLeft: p = Step(p, false, QTextLayout::SkipWords); break;
            case WordRight: p = Step(p, true, QTextLayout::SkipWords); break;
            case Up: p = Vertical(p, -1); break;
            case Down: p = Vertical(p, 1); break;
            case RowStart: p = RowEdge(p, false); break;
            case RowEnd: p = RowEdge(p, true); break;
            case Start: p = Pos{}; break;
            case End: p = EndPos(); break;
            case PageUp: p = Vertical(p, -std::max(1, VisibleRows() - 1)); break;
            case PageDown: p = Vertical(p, std::max(1, VisibleRows() - 1)); break;
            }
            caret_ = p;
            if (!m.extend) anchor_ = p;
            EnsureVisible(caret_);
            SelectionChanged();
            return;
        }
        // Read-only: nothing typed goes in. Tab and the rest go on to the
        // window (focus chain, default button, accelerators).
        QAbstractScrollArea::keyPressEvent(event);
    }

    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu menu(this);
        QAction* copy = menu.addAction(QStringLiteral("Copy"));
        copy->setShortcut(QKeySequence::Copy);
        copy->setEnabled(HasSelection());
        QAction* all = menu.addAction(QStringLiteral("Select All"));
        all->setShortcut(QKeySequence::SelectAll);
        all->setEnabled(store_.Size() > 0);
        menu.addSeparator();
        QAction* save = menu.addAction(QStringLiteral("Save Log\u2026"));
        QAction* chosen = menu.exec(event->globalPos());
        if (chosen == all) SelectAll();
        if (chosen == copy) CopySelection();
        if (chosen == save) {
            Guarded([this] {
                if (auto* memo = dynamic_cast<TMemo*>(ControlOf(this))) SaveLogFromMenu(*memo, this);
            });
        }
    }

private:
    struct Laid {
        QTextLayout layout;
        int rows = 1;
    };

    int Spacing() const { return std::max(1, fontMetrics().lineSpacing()); }
    int TextWidth() const { return std::max(1, viewport()->width() - 2 * kMargin); }
    int VisibleRows() const { return std::max(1, (viewport()->height() - kMargin) / Spacing()); }

    Laid& LayoutOf(std::size_t line) {
        const auto found = layouts_.find(line);
        if (found != layouts_.end()) return *found->second;
        if (layouts_.size() >= kLayoutCacheLines) layouts_.clear();
        auto laid = std::make_unique<Laid>();
        laid->layout.setText(LineText(line));
        laid->layout.setFont(font());
        QTextOption option;
        option.setWrapMode(wrap_ ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        laid->layout.setTextOption(option);
        laid->layout.setCacheEnabled(true);
        laid->layout.beginLayout();
        int rows = 0;
        const int spacing = Spacing();
        for (;;) {
            QTextLine row = laid->layout.createLine();
            if (!row.isValid()) break;
            row.setLineWidth(wrap_ ? TextWidth() : 1e7);
            row.setPosition(QPointF(0, rows * spacing));
            if (!wrap_) widest_ = std::max(widest_, static_cast<int>(row.naturalTextWidth()) + 1);
            ++rows;
        }
        laid->layout.endLayout();
        laid->rows = std::max(1, rows);
        Laid& ref = *laid;
        layouts_.emplace(line, std::move(laid));
        return ref;
    }

    int RowsOf(std::size_t line) { return wrap_ ? LayoutOf(line).rows : 1; }

    Pos EndPos() const {
        if (store_.Size() == 0) return Pos{};
        const std::size_t last = store_.Size() - 1;
        return Pos{last, Utf16Length(store_.At(last))};
    }

    Pos Clamp(Pos p) const {
        if (store_.Size() == 0) return Pos{};
        if (p.line >= store_.Size()) return EndPos();
        const int length = Utf16Length(store_.At(p.line));
        p.column = std::clamp(p.column, 0, length);
        return p;
    }

    // The top place that shows the end of the text at the bottom of the view.
    RowPos EndTop() {
        const std::size_t count = store_.Size();
        if (count == 0) return RowPos{};
        int remaining = VisibleRows();
        for (std::size_t line = count; line-- > 0;) {
            const int rows = RowsOf(line);
            if (rows >= remaining) return RowPos{line, rows - remaining};
            remaining -= rows;
        }
        return RowPos{};
    }

    // Brings the scroll bars in line with the text and the size of the view.
    void SyncScrollBars() {
        SyncTop(true);
        SyncBars();
    }

    // Where the view begins, after lines came or went or the view changed
    // size; repaints when asked to.
    void SyncTop(bool repaint) {
        const RowPos end = EndTop();
        if (toEnd_) top_ = end;
        toEnd_ = false;
        if (end < top_) top_ = end;
        if (top_.line < store_.Size() && top_.row >= RowsOf(top_.line)) top_.row = 0;
        if (repaint) viewport()->update();
    }

    void SyncBars() {
        sinceBars_.restart();
        bars_.stop();
        const RowPos end = EndTop();
        syncing_ = true;
        QScrollBar* bar = verticalScrollBar();
        bar->setRange(0, static_cast<int>(std::min<std::size_t>(end.line, INT_MAX)));
        bar->setPageStep(VisibleRows());
        bar->setSingleStep(1);
        bar->setValue(static_cast<int>(std::min<std::size_t>(top_.line, INT_MAX)));
        QScrollBar* across = horizontalScrollBar();
        across->setRange(0, wrap_ ? 0 : std::max(0, widest_ - TextWidth()));
        across->setPageStep(TextWidth());
        across->setSingleStep(fontMetrics().averageCharWidth());
        syncing_ = false;
    }

    void ScrollBarMoved(int value) {
        if (syncing_) return;
        const RowPos end = EndTop();
        top_ = static_cast<std::size_t>(value) >= end.line ? end : RowPos{static_cast<std::size_t>(value), 0};
        viewport()->update();
    }

    void SetTop(RowPos top) {
        const RowPos end = EndTop();
        top_ = std::min(top, end);
        syncing_ = true;
        verticalScrollBar()->setValue(static_cast<int>(std::min<std::size_t>(top_.line, INT_MAX)));
        syncing_ = false;
        viewport()->update();
    }

    RowPos MoveRows(RowPos p, int rows) {
        while (rows > 0) {
            if (p.row + 1 < RowsOf(p.line)) ++p.row;
            else if (p.line + 1 < store_.Size()) p = RowPos{p.line + 1, 0};
            else break;
            --rows;
        }
        while (rows < 0) {
            if (p.row > 0) --p.row;
            else if (p.line > 0) p = RowPos{p.line - 1, RowsOf(p.line - 1) - 1};
            else break;
            ++rows;
        }
        return p;
    }

    void ScrollByRows(int rows) {
        if (store_.Size() == 0) return;
        SetTop(MoveRows(top_, rows));
    }

    // Where a line's first row is drawn, if it is on screen.
    std::optional<int> RowTop(std::size_t line) {
        if (line < top_.line) return std::nullopt;
        int y = kMargin - top_.row * Spacing();
        for (std::size_t l = top_.line; l < line; ++l) {
            y += RowsOf(l) * Spacing();
            if (y > viewport()->height()) return std::nullopt;
        }
        return y;
    }

    RowPos RowOf(Pos p) {
        const QTextLine row = LayoutOf(p.line).layout.lineForTextPosition(p.column);
        return RowPos{p.line, row.isValid() ? row.lineNumber() : 0};
    }

    void EnsureVisible(Pos p) {
        if (store_.Size() == 0) return;
        const RowPos row = RowOf(p);
        if (row < top_) {
            SetTop(row);
            return;
        }
        const RowPos lastShown = MoveRows(top_, VisibleRows() - 1);
        if (lastShown < row) SetTop(MoveRows(row, -(VisibleRows() - 1)));
    }

    Pos HitTest(QPoint point) {
        if (store_.Size() == 0) return Pos{};
        const int spacing = Spacing();
        const int x = point.x() - kMargin + horizontalScrollBar()->value();
        // Above or below the view: the first or last row shown.
        const int y = std::clamp(point.y(), kMargin, std::max(kMargin, viewport()->height() - 1));
        int top = kMargin - top_.row * spacing;
        for (std::size_t line = top_.line; line < store_.Size(); ++line) {
            Laid& laid = LayoutOf(line);
            const int bottom = top + laid.rows * spacing;
            if (y < bottom) {
                const QTextLine row = laid.layout.lineAt(std::clamp((y - top) / spacing, 0, laid.rows - 1));
                return Pos{line, row.isValid() ? row.xToCursor(x) : 0};
            }
            top = bottom;
        }
        return EndPos();
    }

    void AutoScrollStep() {
        if (!dragging_) {
            autoScroll_.stop();
            return;
        }
        ScrollByRows(dragPoint_.y() < 0 ? -1 : 1);
        caret_ = HitTest(dragPoint_);
        SelectionChanged();
    }

    Pos Step(Pos p, bool forward, QTextLayout::CursorMode mode) {
        Laid& laid = LayoutOf(p.line);
        const int length = laid.layout.text().size();
        if (forward) {
            if (p.column >= length) return p.line + 1 < store_.Size() ? Pos{p.line + 1, 0} : p;
            return Pos{p.line, laid.layout.nextCursorPosition(p.column, mode)};
        }
        if (p.column <= 0) {
            if (p.line == 0) return p;
            return Pos{p.line - 1, static_cast<int>(LayoutOf(p.line - 1).layout.text().size())};
        }
        return Pos{p.line, laid.layout.previousCursorPosition(p.column, mode)};
    }

    Pos Vertical(Pos p, int rows) {
        Laid& laid = LayoutOf(p.line);
        const QTextLine current = laid.layout.lineForTextPosition(p.column);
        const qreal x = current.isValid() ? current.cursorToX(p.column) : 0;
        const RowPos target = MoveRows(RowPos{p.line, current.isValid() ? current.lineNumber() : 0}, rows);
        const QTextLine row = LayoutOf(target.line).layout.lineAt(target.row);
        return Pos{target.line, row.isValid() ? row.xToCursor(x) : 0};
    }

    Pos RowEdge(Pos p, bool end) {
        const QTextLine row = LayoutOf(p.line).layout.lineForTextPosition(p.column);
        if (!row.isValid()) return p;
        return Pos{p.line, end ? row.textStart() + row.textLength() : row.textStart()};
    }

    // Something changed that the screen should show: at the next frame.
    void Changed() {
        if (frame_.isActive()) return;
        const int interval = FrameIntervalMs(this);
        const qint64 since = sinceFrame_.elapsed();
        frame_.start(static_cast<int>(std::max<qint64>(0, interval - since)));
    }

    // The text at every frame; the scroll bars, whose thumb moves a pixel
    // now and then while lines stream in and whose painting costs as much
    // as the text's, at most every kBarsMs.
    void Frame(bool repaint = true) {
        sinceFrame_.restart();
        // What changed in the text since the last frame, in one event.
        if (announcer_.Pending()) announcer_.Flush(this, Between());
        SyncTop(repaint);
        if (bars_.isActive()) return;
        const qint64 since = sinceBars_.elapsed();
        if (since >= kBarsMs) SyncBars();
        else bars_.start(static_cast<int>(kBarsMs - since));
    }

    void SelectionChanged() {
        viewport()->update();
        if (!QAccessible::isActive()) return;
        const int a = OffsetOf(anchor_);
        const int c = OffsetOf(caret_);
        if (HasSelection()) {
            QAccessibleTextSelectionEvent event(this, std::min(a, c), std::max(a, c));
            event.setCursorPosition(c);
            QAccessible::updateAccessibility(&event);
        } else {
            QAccessibleTextCursorEvent event(this, c);
            QAccessible::updateAccessibility(&event);
        }
    }

    // UTF-16 units before each group of kUnitGroup lines, line breaks
    // included, worked out when someone first asks and kept up to date from
    // there.
    static constexpr std::size_t kUnitGroup = 16;

    void ExtendUnits() const {
        const std::size_t count = store_.Size();
        const std::size_t groups = (count + kUnitGroup - 1) / kUnitGroup;
        if (unitsValid_ == groups && units_.size() == groups) return;
        units_.resize(std::min(unitsValid_, groups));
        if (units_.empty()) {
            if (count == 0) return;
            units_.push_back(0);
        }
        std::size_t line = (units_.size() - 1) * kUnitGroup;
        std::uint64_t at = units_.back();
        TextStore::Reader reader(store_, line);
        std::string s;
        for (; line < count && units_.size() < groups; ++line) {
            if (line % kUnitGroup == 0 && line / kUnitGroup == units_.size()) units_.push_back(at);
            if (units_.size() == groups) break;
            reader.Next(s);
            at += static_cast<std::uint64_t>(Utf16Length(s)) + 1;
        }
        unitsValid_ = units_.size();
    }

    std::uint64_t UnitsBefore(std::size_t line) const {
        if (line == 0 || store_.Size() == 0) return 0;
        ExtendUnits();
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

    TextStore store_;
    std::unordered_map<std::size_t, std::unique_ptr<Laid>> layouts_;
    mutable std::vector<std::uint64_t> units_;
    mutable std::size_t unitsValid_ = 0;  // groups whose start in units_ is final
    bool wrap_ = true;
    bool toEnd_ = false;
    bool syncing_ = false;
    bool dragging_ = false;
    QPoint dragPoint_;
    int widest_ = 0;  // widest row laid out so far, without wrapping
    RowPos top_;
    Pos anchor_;
    Pos caret_;
    static constexpr qint64 kBarsMs = 100;
    TextAnnouncer announcer_;  // the text's changes for assistive technology, once a frame
    QTimer frame_;
    QTimer bars_;
    QTimer autoScroll_;
    QElapsedTimer sinceFrame_;
    QElapsedTimer sinceBars_;
};

// ---------------------------------------------------------------- accessibility

// What assistive technology reads: the whole text, the selection and the
// caret, as for a read-only multi-line text field.
class MemoAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit MemoAccessible(MemoView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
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
        if (t == QAccessible::Value) return View()->AllText();
        return QAccessibleWidget::text(t);
    }

    // QAccessibleTextInterface
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        if (index != 0 || !View()->HasSelection()) return;
        const int a = View()->OffsetOf(View()->Anchor());
        const int c = View()->OffsetOf(View()->Caret());
        *start = std::min(a, c);
        *end = std::max(a, c);
    }
    int selectionCount() const override { return View()->HasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override {
        if (index == 0) View()->Select(View()->Caret(), View()->Caret());
    }
    void setSelection(int index, int start, int end) override {
        if (index != 0) return;
        View()->Select(View()->PosOf(start), View()->PosOf(end));
    }
    int cursorPosition() const override { return View()->OffsetOf(View()->Caret()); }
    void setCursorPosition(int position) override {
        const Pos p = View()->PosOf(position);
        View()->Select(p, p);
    }
    QString text(int start, int end) const override {
        return View()->TextBetween(View()->PosOf(start), View()->PosOf(end));
    }
    int characterCount() const override { return View()->CharacterCount(); }
    QRect characterRect(int offset) const override {
        const QRect r = View()->CharacterRect(View()->PosOf(offset));
        if (r.isNull()) return {};
        return QRect(View()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint local = View()->viewport()->mapFromGlobal(point);
        if (!View()->viewport()->rect().contains(local)) return -1;
        return View()->OffsetOf(View()->PosAtViewport(local));
    }
    void scrollToSubstring(int start, int) override { View()->ScrollTo(View()->PosOf(start)); }
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return {};
    }

    // Boundaries within one line; the whole text is never fetched for them.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
        *start = *end = -1;
        const int count = characterCount();
        if (offset < 0 || offset > count) return {};
        if (type == QAccessible::NoBoundary) {
            *start = 0;
            *end = count;
            return View()->AllText();
        }
        const Pos p = View()->PosOf(offset);
        const QString line = View()->LineText(p.line);
        const int lineStart = offset - p.column;
        int begin = 0, finish = line.size();
        if (type == QAccessible::CharBoundary) {
            if (p.column >= line.size()) {
                // The line break after the line (none after the last).
                if (p.line + 1 >= View()->Count()) return {};
                *start = offset;
                *end = offset + 1;
                return QStringLiteral("\n");
            }
            begin = p.column;
            finish = p.column + (line.at(p.column).isHighSurrogate() ? 2 : 1);
        } else if (type == QAccessible::WordBoundary || type == QAccessible::SentenceBoundary) {
            QTextBoundaryFinder finder(type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                         : QTextBoundaryFinder::Sentence,
                                       line);
            finder.setPosition(std::min<int>(p.column, line.size()));
            begin = finder.isAtBoundary() ? finder.position() : static_cast<int>(finder.toPreviousBoundary());
            if (begin < 0) begin = 0;
            finder.setPosition(begin);
            finish = static_cast<int>(finder.toNextBoundary());
            if (finish < 0) finish = line.size();
        }
        // Line and paragraph: the whole line.
        *start = lineStart + begin;
        *end = lineStart + finish;
        return line.mid(begin, finish - begin);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
        int s = 0, e = 0;
        textAtOffset(offset, type, &s, &e);
        if (s <= 0) {
            *start = *end = -1;
            return {};
        }
        return textAtOffset(s - 1, type, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
        int s = 0, e = 0;
        textAtOffset(offset, type, &s, &e);
        const int count = characterCount();
        // The end of a line is also a place in that line: the next item
        // is the first one that begins at or after this one's end.
        for (int at = e; at >= 0 && at < count; ++at) {
            const QString next = textAtOffset(at, type, start, end);
            if (*start >= e) return next;
        }
        *start = *end = -1;
        return {};
    }

private:
    MemoView* View() const { return static_cast<MemoView*>(widget()); }
};

QAccessibleInterface* MemoAccessibleFactory(const QString&, QObject* object) {
    if (auto* view = dynamic_cast<MemoView*>(object)) return new MemoAccessible(view);
    return nullptr;
}

// ---------------------------------------------------------------- Lines

// Where the next "\n" or "\r" is from `from` on; the size when none is.
std::size_t LineBreak(std::string_view text, std::size_t from) {
    const std::size_t n = text.size() - from;
    if (n == 0) return text.size();
    const char* const begin = text.data() + from;
    const void* lf = std::memchr(begin, '\n', n);
    const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - begin) : n;
    const void* cr = std::memchr(begin, '\r', end);
    return from + (cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - begin) : end);
}

class MemoLines : public TStrings {
public:
    explicit MemoLines(MemoView* view) : view_(view) {}

    int Count() const override { return static_cast<int>(std::min<std::size_t>(view_->Count(), INT_MAX)); }

    std::string Strings(int index) const override {
        Check(index);
        return view_->Line(static_cast<std::size_t>(index));
    }

    void Add(std::string_view text) override {
        // A text with line breaks in it adds one line for every part, as
        // typing it into the memo would.
        std::size_t start = 0;
        for (std::size_t i; (i = LineBreak(text, start)) < text.size(); start = i + 1) {
            view_->Add(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        }
        view_->Add(text.substr(start));
    }

    void Delete(int index) override {
        Check(index);
        view_->Delete(static_cast<std::size_t>(index));
    }

    void Clear() override { view_->Clear(); }

    std::string Text() const override { return view_->Text(); }

private:
    void Check(int index) const {
        if (index < 0 || static_cast<std::size_t>(index) >= view_->Count()) throw rtl::ERangeError();
    }

    MemoView* view_;
};

}  // namespace

int FrameIntervalMs(const QWidget* widget) {
    const QScreen* screen = widget ? widget->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    const qreal rate = screen ? screen->refreshRate() : 60;
    return rate >= 1 ? std::max(1, static_cast<int>(1000 / rate)) : 16;
}

struct TMemo::Impl {
    explicit Impl(MemoView* view) : lines(view) {}
    MemoLines lines;
    bool readOnly = false;
};

namespace {
MemoView* ViewOf(const TMemo* memo) { return static_cast<MemoView*>(memo->Widget()); }
}  // namespace

TMemo::TMemo(TComponent* owner) : TWinControl(owner, new MemoView), impl_(std::make_unique<Impl>(ViewOf(this))) {
    // Qt forgets the factories with the application object; installing one
    // again is a no-op.
    QAccessible::installFactory(&MemoAccessibleFactory);
    SetBounds(0, 0, 185, 89);
}

TMemo::~TMemo() = default;

void WriteLog(TMemo& memo, AtomicFile& file) {
    ViewOf(&memo)->ForEachLine([&file](const std::string& line) {
        file.Write(line);
        file.Write("\n");
    });
}

TStrings& TMemo::Lines() { return impl_->lines; }
void TMemo::Clear() { impl_->lines.Clear(); }

void TMemo::SetColor(TColor color) {
    MemoView* view = ViewOf(this);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, ToQColor(color, view));
    view->setPalette(palette);
}

// The memo shows its text read-only whatever the setting: it is a log, and
// typing into it is not supported. Selecting and copying always work.
void TMemo::SetReadOnly(bool readOnly) { impl_->readOnly = readOnly; }

void TMemo::SetScrollBars(TScrollStyle style) {
    MemoView* view = ViewOf(this);
    const bool vertical = style == TScrollStyle::ssVertical || style == TScrollStyle::ssBoth;
    const bool horizontal = style == TScrollStyle::ssHorizontal || style == TScrollStyle::ssBoth;
    view->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    view->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TMemo::SetWordWrap(bool wrap) { ViewOf(this)->SetWordWrap(wrap); }

}  // namespace vcl
