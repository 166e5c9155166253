// The summary window's table view and the line of totals under it: the two
// widgets a frame of a run touches, each made so that the frame costs little.
// What they show comes from the model and the window (SummaryModel.h,
// SummaryWindow.cpp); neither reads the store.
#pragma once

#include <QModelIndex>
#include <QSize>
#include <QString>
#include <QWidget>

#include <utility>

#include "platform/views/common/QuietRowsTable.h"

class QPaintEvent;

namespace results {

// Rows added below the last one on screen change nothing there but the
// scroll bar: the layout that follows them only sets the scroll bar,
// instead of painting every row on screen again (QuietRowsTable).
class SummaryTable : public views::QuietRowsTable {
public:
    // The rows at least partly on screen, or an empty range.
    std::pair<int, int> OnScreen() const;

protected:
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
};

// One line of text under the table, new at every frame of a run: painted
// by itself, so that a new text repaints the line and lays out nothing.
class StatusLine : public QWidget {
public:
    StatusLine();
    void SetText(const QString& text);
    const QString& Text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
};

}  // namespace results
