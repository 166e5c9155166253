// The log's view: its lines, and how the screen catches up with them (the
// frame clock and scrolling).
#include "platform/views/log/LogView.h"

#include <QAccessible>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <vector>

#include "platform/views/common/FrameClock.h"
#include "platform/views/log/LogAccessible.h"

namespace views {

using stores::TextStore;

LogView::LogView() {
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
    InstallLogAccessible();
}

// ---------------------------------------------------------------- lines

void LogView::Add(std::string_view line) {
    BeforeAtEnd(store_.Size(), true);
    store_.Append(line);  // continues in platform/stores/TextStore.cpp; the screen follows at the next frame
    toEnd_ = true;
    Changed();
}

// Assistive technology hears of a frame's changes as one update from the
// first changed place on (TextAnnouncer). A line added at the end, or the
// last one going, changes the text from where the first `kept` lines end;
// once an update is pending from the end of the first announceFrom_ lines,
// a change at or after that place adds nothing to tell, and the frame reads
// the text from there. So an echo's lines are neither counted nor written
// when they come: the frame counts them from the text it tells
// (LogText::CountLines).
void LogView::BeforeAtEnd(std::size_t kept, bool add) {
    if (!listening_()) return;
    if (announcer_.Pending() && (add || (announceAtEnd_ && kept >= announceFrom_))) return;
    const int end = text_.CharacterCount();
    const int at = add ? end : end - text_.LastLineUnits() - (kept > 0 ? 1 : 0);
    announcer_.Before(at, Between());
    if (announcer_.From() == at) {
        announceAtEnd_ = true;
        announceFrom_ = kept;
    }
}

void LogView::AddRecord(std::uint32_t record) {
    BeforeAtEnd(store_.Size(), true);
    store_.AppendRecord(record);  // continues in platform/stores/TextStore.cpp
    toEnd_ = true;
    Changed();
}

bool LogView::RemoveLastRecord(std::uint32_t record) {
    std::uint32_t last = 0;
    std::size_t first = 0;
    if (!store_.LastRecord(last, first) || last != record) return false;
    if (anchor_.line >= first || caret_.line >= first || top_.line >= first) {
        while (store_.Size() > first) Delete(store_.Size() - 1);
        return true;
    }
    // No place in the lines that go: Delete's work for the last lines,
    // without its bookkeeping of places.
    while (store_.Size() > first) {
        BeforeAtEnd(store_.Size() - 1, false);
        text_.LastLineGoes();
        store_.PopBack();
        layout_.ForgetLine(store_.Size());
    }
    text_.LinesChangedFrom(first);
    Changed();
    return true;
}

void LogView::ChangeRecord(std::uint32_t record, void (*change)(void*), void* context) {
    std::uint32_t last = 0;
    std::size_t first = 0;
    const bool ends = store_.LastRecord(last, first) && last == record;
    // An entry of one line (an echo waiting) with no place in it is changed
    // in place; any other goes and comes back.
    if (!ends || first + 1 != store_.Size() || anchor_.line >= first || caret_.line >= first ||
        top_.line >= first) {
        if (ends) RemoveLastRecord(record);
        change(context);
        AddRecord(record);
        return;
    }
    // What the line's going tells and counts is worked out from its text
    // before the change, as RemoveLastRecord would; the lines that come
    // after it are in the update already pending from the line's place.
    BeforeAtEnd(first, false);
    text_.LastLineGoes();
    layout_.ForgetLine(first);
    try {
        change(context);
    } catch (...) {
        store_.PopBack();  // as the line's going would have left it
        text_.LinesChangedFrom(first);
        Changed();
        throw;
    }
    store_.ReplaceLastRecord(record);  // continues in platform/stores/TextStore.cpp
    text_.LinesChangedFrom(first);
    toEnd_ = true;
    Changed();
}

void LogView::Delete(std::size_t index) {
    const std::size_t count = store_.Size();
    // The line and the break that joins it to its neighbour; for the last
    // line, counted back from the end rather than read from the lines.
    if (index + 1 == count) {
        BeforeAtEnd(index, false);
    } else if (listening_()) {
        announcer_.Before(text_.OffsetOf(Pos{index, 0}), Between());
        announceAtEnd_ = false;
    }
    if (index + 1 == count) {
        text_.LastLineGoes();
        store_.PopBack();
        layout_.ForgetLine(index);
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
        layout_.Forget();
    }
    // What the units before later groups counted has changed.
    text_.LinesChangedFrom(index);
    // A place in or behind the deleted line moves; one before it stays.
    auto fix = [this, index](Pos& p) {
        if (p.line < index) return;
        if (p.line > index)
            --p.line;
        else
            p.column = 0;
        p = text_.Clamp(p);
    };
    fix(anchor_);
    fix(caret_);
    // The first line shown may be gone, or be another line now. Until the
    // next frame settles the view, input still scrolls from it, so it
    // must name a place in the text.
    if (top_.line >= store_.Size())
        top_ = store_.Size() > 0 ? RowPos{store_.Size() - 1, 0} : RowPos{};
    else if (top_.line >= index && top_.row >= layout_.RowsOf(top_.line))
        top_.row = 0;
    Changed();
}

void LogView::Clear() {
    if (listening_() && store_.Size() > 0) {
        announcer_.Before(0, Between());
        announceAtEnd_ = false;
    }
    store_.Clear();
    layout_.Forget();
    text_.Clear();
    anchor_ = caret_ = Pos{};
    top_ = RowPos{};
    layout_.ForgetWidest();
    Changed();
}

std::function<QString(int, int)> LogView::Between() const {
    return [this](int a, int b) {
        return text_.TextBetween(text_.PosOf(a), b < 0 ? text_.EndPos() : text_.PosOf(b));
    };
}

std::string LogView::Text() const {
    std::string text;
    TextStore::Reader reader(store_, 0);
    std::string line;
    while (!reader.AtEnd()) {
        reader.Next(line);
        text += line;
        text += '\n';
    }
    return text;
}

void LogView::SetWordWrap(bool wrap) {
    if (wrap == layout_.Wrap()) return;
    layout_.SetWrap(wrap);
    Changed();
}

// ---------------------------------------------------------------- the widget's own events

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    if (layout_.Wrap() && event->size().width() != event->oldSize().width()) layout_.Forget();
    SyncScrollBars();
}

void LogView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        layout_.Forget();
        layout_.ForgetWidest();
        SyncScrollBars();
    }
    QAbstractScrollArea::changeEvent(event);
}

void LogView::focusInEvent(QFocusEvent* event) {
    viewport()->update();
    QAbstractScrollArea::focusInEvent(event);
}

void LogView::focusOutEvent(QFocusEvent* event) {
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(event);
}

// ---------------------------------------------------------------- frame clock

void LogView::Changed() {
    if (frameDue_) return;
    frameDue_ = true;
    const int interval = RepaintIntervalMs(this);
    const qint64 since = sinceFrame_.elapsed();
    frame_.start(static_cast<int>(std::max<qint64>(0, interval - since)));
}

// The scroll bars, whose thumb moves a pixel now and then while lines
// stream in and whose painting costs as much as the text's, follow at most
// every kBarsMs.
void LogView::Frame(bool repaint) {
    frameDue_ = false;
    sinceFrame_.restart();
    // What changed in the text since the last frame, in one event.
    // The text from the first change to the end, which the update is cut
    // from, also counts the lines in it.
    if (announcer_.Pending()) {
        std::vector<int> units;
        std::size_t first = 0;
        announcer_.Flush(this, [this, &units, &first](int a, int b) {
            const Pos from = text_.PosOf(a);
            if (b >= 0) return text_.TextBetween(from, text_.PosOf(b));
            first = from.column == 0 ? from.line : from.line + 1;
            return text_.TextBetween(from, text_.EndPos(), &units);
        });
        text_.CountLines(first, units);
    }
    SyncTop(repaint);
    if (bars_.isActive()) return;
    const qint64 since = sinceBars_.elapsed();
    if (since >= kBarsMs)
        SyncBars();
    else
        bars_.start(static_cast<int>(kBarsMs - since));
}

// ---------------------------------------------------------------- scrolling

void LogView::SyncScrollBars() {
    SyncTop(true);
    SyncBars();
}

void LogView::SyncTop(bool repaint) {
    const RowPos end = layout_.EndTop();
    if (toEnd_) top_ = end;
    toEnd_ = false;
    if (end < top_) top_ = end;
    if (top_.line < store_.Size() && top_.row >= layout_.RowsOf(top_.line)) top_.row = 0;
    if (repaint) viewport()->update();
}

void LogView::SyncBars() {
    sinceBars_.restart();
    bars_.stop();
    const RowPos end = layout_.EndTop();
    syncing_ = true;
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, static_cast<int>(std::min<std::size_t>(end.line, INT_MAX)));
    bar->setPageStep(layout_.VisibleRows());
    bar->setSingleStep(1);
    bar->setValue(static_cast<int>(std::min<std::size_t>(top_.line, INT_MAX)));
    QScrollBar* across = horizontalScrollBar();
    across->setRange(0, layout_.Wrap() ? 0 : std::max(0, layout_.Widest() - layout_.TextWidth()));
    across->setPageStep(layout_.TextWidth());
    across->setSingleStep(fontMetrics().averageCharWidth());
    syncing_ = false;
}

void LogView::ScrollBarMoved(int value) {
    if (syncing_) return;
    const RowPos end = layout_.EndTop();
    top_ = static_cast<std::size_t>(value) >= end.line ? end : RowPos{static_cast<std::size_t>(value), 0};
    viewport()->update();
}

void LogView::SetTop(RowPos top) {
    const RowPos end = layout_.EndTop();
    top_ = std::min(top, end);
    syncing_ = true;
    verticalScrollBar()->setValue(static_cast<int>(std::min<std::size_t>(top_.line, INT_MAX)));
    syncing_ = false;
    viewport()->update();
}

void LogView::ScrollByRows(int rows) {
    if (store_.Size() == 0) return;
    SetTop(layout_.MoveRows(top_, rows));
}

std::optional<int> LogView::RowTop(std::size_t line) {
    if (line < top_.line) return std::nullopt;
    const int spacing = layout_.Spacing();
    int y = kLogMargin - top_.row * spacing;
    for (std::size_t l = top_.line; l < line; ++l) {
        y += layout_.RowsOf(l) * spacing;
        if (y > viewport()->height()) return std::nullopt;
    }
    return y;
}

void LogView::EnsureVisible(Pos p) {
    if (store_.Size() == 0) return;
    const RowPos row = layout_.RowOf(p);
    if (row < top_) {
        SetTop(row);
        return;
    }
    const RowPos lastShown = layout_.MoveRows(top_, layout_.VisibleRows() - 1);
    if (lastShown < row) SetTop(layout_.MoveRows(row, -(layout_.VisibleRows() - 1)));
}

}  // namespace views
