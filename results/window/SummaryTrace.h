// The trace of one address: its last round-trip times over time, drawn with
// QPainter (no chart library). Answered echoes are points joined by a line,
// the line broken where an echo got no reply; those echoes are marked with
// a red cross on the time axis. The vertical scale runs from 0 to a round
// number above the largest time shown; the time axis from the first echo
// shown to the last, with their clock times at its ends.
//
// With a whole run to draw (SetWholeRun), it draws every echo of the
// address instead (results/window/TraceSeries.h) between two times the user
// chooses: the mouse wheel zooms about the pointer, a drag pans, and with
// the focus on it + and - zoom, the arrows pan, Home and End go to the
// run's start and end, 0 fits the whole run; FitAll does the same. Where
// the echoes shown are more than a quarter of the plot's pixel columns, each
// column draws the least and greatest round trip of its echoes, joined to
// the next, and a column with echoes without a reply is marked below the
// axis; a frame costs a walk over the bins shown, however long the run.
// Shown whole, it keeps showing the whole run as echoes are added; shown up
// to the run's end, it keeps its span and moves with the end; else it stays
// where the user put it. Given the echoes of the span shown one by one
// (SetDetail: read again where the series keeps bins of several), it draws
// those in place of the series' bins.
//
// Everything is drawn in the widget's own coordinates with fractional
// positions, so on a 2x screen the lines and text are drawn at the screen's
// density, not scaled up from 1x.
#pragma once

#include <QColor>
#include <QFontMetricsF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <vector>

#include "results/SummaryStore.h"
#include "results/window/TraceSeries.h"

namespace results {

class SummaryTrace : public QWidget {
    Q_OBJECT

public:
    explicit SummaryTrace(QWidget* parent = nullptr);

    // What to draw; an empty address shows a hint instead.
    void SetTrace(const QString& address, std::vector<results::SummarySample> samples);
    const QString& Address() const { return address_; }
    const std::vector<results::SummarySample>& Samples() const { return samples_; }

    // Where an echo of the trace is drawn (its point, or its cross), in the
    // widget's coordinates; for tests.
    QPointF PlaceOf(std::size_t i) const;
    // The plot's top value in ms.
    std::uint32_t Ceiling() const { return ceiling_; }

    // The whole run of the address: `series` is drawn until it is called
    // again (it must outlive that); null goes back to the last echoes, as
    // SetTrace gives them. It shows the whole run at first.
    void SetWholeRun(const results::TraceSeries* series);
    bool WholeRun() const { return series_ != nullptr; }
    // After the series changed: the address it is of, and how far its
    // reading is, in words (empty when it is all read).
    void SeriesChanged(const QString& address, const QString& reach);
    // How far the reading is, in words, when only that changed.
    void SetReach(const QString& reach);
    // A series of one echo a bin covering at least the span shown, drawn
    // in its place while set (it must outlive that); null: the series.
    void SetDetail(const results::TraceSeries* detail);
    const results::TraceSeries* Detail() const { return detail_; }
    // What the last frame drew of the whole run: the bins [first, end) of
    // the series or the detail, and whether one by one; for tests.
    struct Drawn {
        const results::TraceSeries* series = nullptr;
        std::size_t firstBin = 0, endBin = 0;
        bool oneByOne = false;
    };
    const Drawn& LastDrawn() const { return drawn_; }
    // The times shown, in ms of the summary's clock.
    double ViewFirstMs() const { return view0_; }
    double ViewLastMs() const { return view1_; }
    bool ShowsAll() const { return all_; }
    // The times shown and how they follow the run; shown again over the
    // same run read anew (the summary hidden and shown), a view at the
    // run's end moves to its end now, keeping its span.
    struct View {
        double firstMs = 0, lastMs = 0;
        bool all = true, atEnd = true;
    };
    View CurrentView() const { return {view0_, view1_, all_, atEnd_}; }
    void ShowView(const View& view);
    void FitAll();
    // Zooms by `factor` (below 1: in) about the point at `at` of the plot's
    // width (0: its left edge, 1: its right), and pans by `fraction` of
    // the span shown (positive: later).
    void ZoomBy(double factor, double at = 0.5);
    void PanBy(double fraction);
    void ShowStart();
    void ShowEnd();
    // The plot's area in the widget's coordinates; for tests.
    QRectF PlotArea() const { return Plot(); }

    QSize sizeHint() const override { return {480, 150}; }
    QSize minimumSizeHint() const override { return {200, 90}; }

signals:
    void viewChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRectF Plot() const;
    void Describe();
    void DescribeWhole();
    // The whole run's view below the title: its plot, pen and metrics.
    void PaintWhole(QPainter& p, const QRectF& plot, const QColor& text, const QFontMetricsF& fm);
    void Follow();                       // the view after the series grew
    void SetView(double v0, double v1);  // clamped to the run, then drawn
    void ShowEnd(double span);
    void Scale(std::uint32_t topMs);

    // A pixel column of the whole run's plot: its echoes' least and
    // greatest round trip (of those answered) and how many got no reply.
    struct Column {
        std::uint32_t minMicros = UINT32_MAX;
        std::uint32_t maxMicros = 0;
        std::uint64_t echoes = 0;
        std::uint64_t lost = 0;
        bool Answered() const { return lost < echoes; }
    };
    // The columns of the view, kept while neither it nor the series changes
    // (a repaint of an unchanged view walks no bin).
    void Columns(int columns);

    const results::TraceSeries* series_ = nullptr;
    const results::TraceSeries* detail_ = nullptr;
    Drawn drawn_;
    std::uint64_t generation_ = 0;  // counts the series' changes
    std::vector<Column> columns_;
    std::uint64_t columnsOf_ = UINT64_MAX;  // the generation they were made of
    double columnsView0_ = 0, columnsView1_ = 0;
    std::size_t firstBin_ = 0, endBin_ = 0;  // the bins of the view
    std::uint64_t shown_ = 0;                // their echoes
    std::uint32_t topMicros_ = 0;            // their greatest round trip
    QString reach_;
    double view0_ = 0, view1_ = 0;
    bool all_ = true;    // shows the whole run, and keeps doing so
    bool atEnd_ = true;  // reaches the run's end, and keeps doing so
    bool dragging_ = false;
    qreal dragX_ = 0;
    double dragView0_ = 0;

    QString address_;
    std::vector<results::SummarySample> samples_;
    std::uint32_t ceiling_ = 1;
    std::uint32_t step_ = 1;
};

}  // namespace results
