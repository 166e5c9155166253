// The trace of one address: its last round-trip times over time, drawn with
// QPainter (no chart library). Answered echoes are points joined by a line,
// the line broken where an echo got no reply; those echoes are marked with
// a red cross on the time axis. The vertical scale runs from 0 to a round
// number above the largest time shown; the time axis from the first echo
// shown to the last, with their clock times at its ends.
//
// Everything is drawn in the widget's own coordinates with fractional
// positions, so on a 2x screen the lines and text are drawn at the screen's
// density, not scaled up from 1x.
#pragma once

#include <QString>
#include <QWidget>

#include <vector>

#include "results/SummaryStore.h"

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

    QSize sizeHint() const override { return {480, 150}; }
    QSize minimumSizeHint() const override { return {200, 90}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF Plot() const;
    void Describe();

    QString address_;
    std::vector<results::SummarySample> samples_;
    std::uint32_t ceiling_ = 1;
    std::uint32_t step_ = 1;
};

}  // namespace results
