// The log's rows: each line laid out when it is first needed (wrapped at
// the view's width or not at all) and kept in a small cache, and the
// arithmetic of rows on it: how many rows a line takes, where the last page
// begins, which place lies a row, a character or a word away.
#pragma once

#include <QTextLayout>

#include <cstddef>
#include <memory>
#include <unordered_map>

#include "platform/stores/TextStore.h"
#include "platform/views/log/LogPlaces.h"

class QAbstractScrollArea;

namespace views {

class LogLayout {
public:
    struct Laid {
        QTextLayout layout;
        int rows = 1;
    };

    // `view` gives the font and the width the lines are laid out for.
    LogLayout(const stores::TextStore& store, const QAbstractScrollArea& view) : store_(store), view_(view) {}

    Laid& Of(std::size_t line);
    int RowsOf(std::size_t line) { return wrap_ ? Of(line).rows : 1; }

    bool Wrap() const { return wrap_; }
    void SetWrap(bool wrap) {
        wrap_ = wrap;
        Forget();
    }
    // The widest row laid out so far, without wrapping.
    int Widest() const { return widest_; }

    // The lines are laid out again when next needed (a new width, font or text).
    void Forget() {
        layouts_.clear();
        laidEnd_ = 0;
    }
    // A line that was never laid out (as most lines a run adds and takes
    // back are not) costs no look-up.
    void ForgetLine(std::size_t line) {
        if (line < laidEnd_) layouts_.erase(line);
    }
    void ForgetWidest() { widest_ = 0; }

    int Spacing() const;
    int TextWidth() const;
    int VisibleRows() const;

    // The top place that shows the end of the text at the bottom of the view.
    RowPos EndTop();
    // `rows` rows down (up when negative), stopping at either end.
    RowPos MoveRows(RowPos p, int rows);
    RowPos RowOf(Pos p);

    // The place a character or a word away, over line ends.
    Pos Step(Pos p, bool forward, QTextLayout::CursorMode mode);
    // The place `rows` rows down or up, as near as may be below the same x.
    Pos Vertical(Pos p, int rows);
    // The start or the end of the row the place is in.
    Pos RowEdge(Pos p, bool end);

private:
    static constexpr std::size_t kCacheLines = 512;

    const stores::TextStore& store_;
    const QAbstractScrollArea& view_;
    std::unordered_map<std::size_t, std::unique_ptr<Laid>> layouts_;
    std::size_t laidEnd_ = 0;  // past the last line laid out since Forget
    bool wrap_ = true;
    int widest_ = 0;
};

}  // namespace views
