// The log's view: its lines in a TextStore, laid out and painted only where
// they are on screen.
//
// The lines are the truth: the view draws from the store, and nothing on
// screen is kept per line, so adding a line and deleting the last one cost
// the same however long the log is, and a line costs only its share of the
// store. A line changes nothing on screen at once: the view catches up
// (newest line in view, repaint) at most once a frame of the display, and
// its scroll bars at most ten times a second, so a run that adds lines
// thousands of times a second repaints sixty times a second.
//
// The vertical scroll bar counts lines, not pixels: a wrapped line is one
// step. Knowing every line's wrapped height would mean laying out the whole
// log; this way only the lines near the end are laid out to find where the
// last page begins. The wheel and the keyboard still move row by row, so a
// line taller than the view can be read through.
//
// Its parts, one concern a file: LogView.cpp the lines, the frame clock and
// scrolling; LogLayout.cpp the layout and row arithmetic; LogPaint.cpp
// painting; LogInput.cpp mouse, keyboard, selection and the context menu;
// LogText.cpp and LogAccessible.cpp what assistive technology reads, and
// TextAnnouncer.h what it is told of changes, once a frame.
#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/stores/TextStore.h"
#include "platform/views/log/LogLayout.h"
#include "platform/views/log/LogPlaces.h"
#include "platform/views/log/LogText.h"
#include "platform/views/log/TextAnnouncer.h"

namespace views {

class LogView : public QAbstractScrollArea {
public:
    LogView();

    // ------------------------------------------------------------ lines (LogView.cpp)

    std::size_t Count() const { return store_.Size(); }
    const stores::TextStore& Store() const { return store_; }
    std::string Line(std::size_t i) const { return store_.At(i); }
    void Add(std::string_view line);
    // Lines kept as records (stores::TextStore::SetWriter, AppendRecord).
    void SetWriter(const stores::LineWriter* writer) { store_.SetWriter(writer); }
    void AddRecord(std::uint32_t record);
    // Takes the record's lines off the end, as Delete of each would; false,
    // and nothing changed, when the last lines are not that record's.
    bool RemoveLastRecord(std::uint32_t record);
    // The record whose entry ends the log changes: `change(context)` makes
    // it what it becomes, and its lines become the writer's new ones in
    // place. Texts, places and what assistive technology is told come out
    // as RemoveLastRecord before the change and AddRecord after it would
    // leave them; an entry that does not end the log (a line came after
    // it, or a Clear took it) stays, and the record's lines come at the end.
    void ChangeRecord(std::uint32_t record, void (*change)(void*), void* context);
    // `index` below Count().
    void Delete(std::size_t index);
    void Clear();
    // Every line followed by "\n".
    std::string Text() const;

    void SetWordWrap(bool wrap);
    bool WordWrap() const { return layout_.Wrap(); }
    // Whether the screen has something to catch up on: a frame or the
    // scroll bars are due.
    bool Pending() const { return frame_.isActive() || bars_.isActive(); }
    // The frame now rather than when it is due: the text's changes told,
    // the newest line brought into view and the repaint asked for.
    void FlushFrame() {
        frame_.stop();
        Frame();
    }

    // ------------------------------------------------------------ selection (LogInput.cpp)

    bool HasSelection() const { return anchor_ != caret_; }
    QString SelectedText() const;
    void SelectAll();
    void CopySelection();
    Pos Anchor() const { return anchor_; }
    Pos Caret() const { return caret_; }
    void Select(Pos anchor, Pos caret);

    // The context menu's "Save Log…"; errors it raises are its own to show.
    std::function<void()> onSave;

    // ------------------------------------------------------------ for accessibility (LogAccessible.cpp)

    const LogText& Utf16() const { return text_; }
    QRect CharacterRect(Pos p);
    Pos PosAtViewport(QPoint point) { return HitTest(point); }
    void ScrollTo(Pos p);

protected:
    // LogPaint.cpp
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

    // LogView.cpp
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

    // LogInput.cpp
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // ------------------------------------------------------------ frame clock and scrolling (LogView.cpp)

    // Tells the announcer of a line about to be added at the end (`add`) or
    // of the last one about to go, the first `kept` lines staying.
    void BeforeAtEnd(std::size_t kept, bool add);
    // Something changed that the screen should show: at the next repaint
    // (RepaintIntervalMs).
    void Changed();
    // The text between two UTF-16 offsets, b < 0 meaning the end, for the
    // announcer.
    std::function<QString(int, int)> Between() const;
    // The text at every repaint; the scroll bars at most every kBarsMs.
    void Frame(bool repaint = true);
    // Brings the scroll bars in line with the text and the size of the view.
    void SyncScrollBars();
    // Where the view begins, after lines came or went or the view changed
    // size; repaints when asked to.
    void SyncTop(bool repaint);
    void SyncBars();
    void ScrollBarMoved(int value);
    void SetTop(RowPos top);
    void ScrollByRows(int rows);
    // Where a line's first row is drawn, if it is on screen.
    std::optional<int> RowTop(std::size_t line);
    void EnsureVisible(Pos p);

    // ------------------------------------------------------------ input (LogInput.cpp)

    Pos HitTest(QPoint point);
    void AutoScrollStep();
    // Repaints and tells assistive technology where the selection is.
    void SelectionChanged();

    stores::TextStore store_;
    LogText text_{store_};
    LogLayout layout_{store_, *this};
    RowPos top_;  // the first row shown
    Pos anchor_;  // the selection, from anchor to caret
    Pos caret_;
    bool toEnd_ = false;    // the next frame shows the newest line
    bool syncing_ = false;  // the view sets the scroll bars, not the user
    bool dragging_ = false;
    QPoint dragPoint_;
    static constexpr qint64 kBarsMs = 100;
    TextAnnouncer announcer_;  // the text's changes for assistive technology, once a frame
    Listening listening_;
    // While announceAtEnd_, the pending update begins where the first
    // announceFrom_ lines end.
    std::size_t announceFrom_ = 0;
    bool announceAtEnd_ = false;
    QTimer frame_;
    bool frameDue_ = false;  // frame_ runs: told once, not asked of the timer with every line
    QTimer bars_;
    QTimer autoScroll_;
    QElapsedTimer sinceFrame_;
    QElapsedTimer sinceBars_;
};

}  // namespace views
