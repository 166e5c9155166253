/*
 * Paints round-trip times against time in one of two modes: the samples given to SetTrace or, once
 * SetWholeRun has set a series, a span of that series which can be zoomed and panned. Wheel, drag
 * and keys all lead to SetView, which bounds the span and sets the flags all_ and atEnd_ that
 * Follow reads when the series grows. PaintWhole draws from pixel columns that Columns gathers and
 * keeps until the view, the width or generation_ changes. Series and detail are held as plain
 * pointers, so they must outlive their use here.
 */
#include "results/window/SummaryTrace.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <string>

namespace results {

namespace {

const QColor kNoReply(200, 30, 30);

// The least of 1, 2 or 5 times a power of ten that is at least `raw`.
std::uint32_t NiceStep(double raw) {
    // A raw of 30 passes 1, 2, 5, 10 and 20 and gives 50. Callers pass at most a quarter of a
    // 32-bit value, so the step returned fits in 32 bits.
    std::uint32_t power = 1;
    for (;;) {
        for (std::uint32_t m : {1u, 2u, 5u})
            if (raw <= static_cast<double>(m) * power) return m * power;
        if (power > 100000000u) return 1000000000u;
        power *= 10;
    }
}

QString ClockText(std::int64_t ms) { return QString::fromStdString(results::SummaryTimeText(ms)).left(8); }

// The whole run's view: the shortest span it zooms to, a notch of the wheel
// and a key's zoom, and an arrow key's pan.
constexpr double kLeastSpanMs = 10;
// Three notches leave 0.8 * 0.8 * 0.8 = 0.512 of the span, about half.
constexpr double kWheelZoom = 0.8;
// The minus key uses the inverse, 2, so that it undoes a plus.
constexpr double kKeyZoom = 0.5;
// A share of the span shown, so a key press moves the picture equally far at every zoom.
constexpr double kKeyPan = 0.1;

// About four lines across the plot, the top one at or above `top`, as the
// last echoes' trace has them.
void NiceScale(std::uint32_t top, std::uint32_t& step, std::uint32_t& ceiling) {
    // A top of 87 asks for 21.75, which gives a step of 50 and a ceiling of (87 + 49) / 50 * 50 =
    // 100. A top of 0 gives a step of 1 and a ceiling of 4.
    step = NiceStep(std::max(1.0, top / 4.0));
    ceiling = std::max<std::uint32_t>(step, (top + step - 1) / step * step);
    if (top == 0) ceiling = step * 4;
}

QString MsText(std::uint32_t micros) { return QString::number(micros / 1000.0, 'f', 3); }

}  // namespace

SummaryTrace::SummaryTrace(QWidget* parent) : QWidget(parent) {
    // Qt then erases nothing before a paint, so paintEvent has to fill the whole widget first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Keys act only on a whole run, so SetWholeRun turns the focus on and off.
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Round-trip trace"));
    Describe();
}

// The samples must come oldest first, as PlaceOf spreads them between the first one's time and the
// last one's. While a series is set they are kept but not drawn.
void SummaryTrace::SetTrace(const QString& address, std::vector<results::SummarySample> samples) {
    address_ = address;
    samples_ = std::move(samples);
    std::uint32_t top = 0;
    for (const auto& s : samples_)
        if (s.answered) top = std::max(top, s.rttMs);
    // About four lines across the plot, the top one at or above the
    // largest time.
    step_ = NiceStep(std::max(1.0, top / 4.0));
    // At least one step, so PlaceOf never divides by zero.
    ceiling_ = std::max<std::uint32_t>(step_, (top + step_ - 1) / step_ * step_);
    if (top == 0) ceiling_ = step_ * 4;
    Describe();
    update();
}

// The text is also the title that paintEvent draws, so whatever changes the address, the echoes or
// the view calls this before the repaint.
void SummaryTrace::Describe() {
    if (series_) return DescribeWhole();
    if (address_.isEmpty()) {
        setAccessibleDescription(QStringLiteral("No address selected"));
        return;
    }
    std::size_t lost = 0;
    std::uint32_t low = 0, high = 0;
    bool any = false;
    for (const auto& s : samples_) {
        if (!s.answered) {
            ++lost;
            continue;
        }
        // The first reply sets both bounds; starting from 0 would leave the least time at 0.
        low = any ? std::min(low, s.rttMicros) : s.rttMicros;
        high = any ? std::max(high, s.rttMicros) : s.rttMicros;
        any = true;
    }
    QString text =
        QStringLiteral("%1: last %2 echoes, %3 without a reply").arg(address_).arg(samples_.size()).arg(lost);
    // To the microsecond, as the table shows round trips.
    const auto ms = [](std::uint32_t micros) { return QString::number(micros / 1000.0, 'f', 3); };
    if (any) text += QStringLiteral(", %1 to %2 ms").arg(ms(low), ms(high));
    setAccessibleDescription(text);
}

// The margins follow the font so that the labels fit. The least size of 1 keeps the divisions by
// the plot's width defined in a widget smaller than its margins.
QRectF SummaryTrace::Plot() const {
    const QFontMetricsF fm(font());
    const qreal left = fm.horizontalAdvance(QStringLiteral("00000 ms")) + 10;
    const qreal top = fm.height() * 2 + 6;      // the title, then half a line for the top label
    const qreal bottom = fm.height() * 2 + 10;  // the crosses, then the clock times
    return QRectF(left, top, std::max<qreal>(1, width() - left - 14),
                  std::max<qreal>(1, height() - top - bottom));
}

// Samples at 1000, 1500 and 3000 ms put the middle one at 500 / 2000 = 0.25 of the width. When the
// last time is not after the first, they are spaced evenly by index instead, and a single sample
// stands in the middle.
QPointF SummaryTrace::PlaceOf(std::size_t i) const {
    const QRectF plot = Plot();
    const std::size_t n = samples_.size();
    qreal fraction = 0.5;
    if (n > 1) {
        const std::int64_t t0 = samples_.front().atMs, t1 = samples_.back().atMs;
        fraction = t1 > t0 ? static_cast<qreal>(samples_[i].atMs - t0) / static_cast<qreal>(t1 - t0)
                           : static_cast<qreal>(i) / static_cast<qreal>(n - 1);
    }
    const qreal x = plot.left() + fraction * plot.width();
    if (!samples_[i].answered) return {x, plot.bottom()};
    const qreal y =
        plot.bottom() - std::min<qreal>(1, static_cast<qreal>(samples_[i].rttMs) / ceiling_) * plot.height();
    return {x, y};
}

namespace {

// Echoes first to end: the answered ones as dots joined while they follow
// one another, the others as a cross on the time axis with a faint band up
// through the plot, so that they show at a glance. `at(i)` is an answered
// echo's point, or its place on the axis.
template <class Answered, class At>
void DrawEchoes(QPainter& p, const QRectF& plot, const QColor& line, const QColor& band, qreal dot, qreal arm,
                std::size_t first, std::size_t end, Answered answered, At at) {
    // An echo without a reply ends the stroke, so no line bridges a gap. An answered echo between
    // two such gaps adds only a starting point to the path and shows by its dot alone.
    QPainterPath path;
    bool joined = false;
    for (std::size_t i = first; i < end; ++i) {
        if (!answered(i)) {
            joined = false;
            continue;
        }
        if (joined)
            path.lineTo(at(i));
        else
            path.moveTo(at(i));
        joined = true;
    }
    p.setPen(QPen(line, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.setBrush(line);
    p.setPen(Qt::NoPen);
    for (std::size_t i = first; i < end; ++i)
        if (answered(i)) p.drawEllipse(at(i), dot, dot);
    // A pass of its own, after the line and the dots, so that the crosses lie on top of them.
    for (std::size_t i = first; i < end; ++i) {
        if (answered(i)) continue;
        const QPointF point = at(i);
        p.setPen(QPen(band, std::max<qreal>(1, arm)));
        p.drawLine(QPointF(point.x(), plot.top()), QPointF(point.x(), plot.bottom()));
        p.setPen(QPen(kNoReply, 1.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(point + QPointF(-arm, -arm), point + QPointF(arm, arm));
        p.drawLine(point + QPointF(-arm, arm), point + QPointF(arm, -arm));
    }
}

}  // namespace

void SummaryTrace::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    p.setRenderHint(QPainter::Antialiasing);
    const QColor text = palette().color(QPalette::Text);
    const QFontMetricsF fm(font());
    if (address_.isEmpty()) {
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Select an address to see its round-trip times."));
        return;
    }
    const QRectF plot = Plot();
    p.setPen(text);
    p.drawText(QRectF(6, 2, width() - 12, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(QStringLiteral("Round-trip times of ") + accessibleDescription(), Qt::ElideRight,
                             width() - 12));
    if (series_) return PaintWhole(p, plot, text, fm);

    // The scale: a line and a label at every step.
    QColor grid = palette().color(QPalette::Mid);
    grid.setAlpha(110);
    for (std::uint32_t v = 0; v <= ceiling_; v += step_) {
        const qreal y = plot.bottom() - static_cast<qreal>(v) / ceiling_ * plot.height();
        p.setPen(QPen(v == 0 ? text : grid, 1));
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.setPen(text);
        p.drawText(QRectF(0, y - fm.height() / 2, plot.left() - 6, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("%1 ms").arg(v));
        if (ceiling_ - v < step_) break;  // no wrap past the top
    }
    p.setPen(QPen(text, 1));
    p.drawLine(plot.bottomLeft(), plot.topLeft());
    // Without samples the scale and the axis still show.
    if (samples_.empty()) return;

    // The clock times of the first and last echo shown.
    const qreal labelsTop = plot.bottom() + fm.height() + 6;
    p.drawText(QRectF(plot.left(), labelsTop, plot.width() / 2, fm.height()),
               Qt::AlignLeft | Qt::AlignVCenter, ClockText(samples_.front().atMs));
    if (samples_.size() > 1)
        p.drawText(QRectF(plot.center().x(), labelsTop, plot.width() / 2, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, ClockText(samples_.back().atMs));

    // The answered echoes, joined while they follow one another, and the
    // ones without a reply as crosses on the time axis.
    QColor band = kNoReply;
    band.setAlpha(40);
    // Arms shrink as echoes crowd: 100 samples on 500 pixels are 5 apart, which gives an arm of 2.
    // The bounds are 1.5 and 4 pixels.
    const qreal arm = std::min<qreal>(4, std::max<qreal>(1.5, plot.width() / samples_.size() / 2.5));
    DrawEchoes(
        p, plot, palette().color(QPalette::Highlight), band, samples_.size() > 200 ? 1.25 : 2.5, arm, 0,
        samples_.size(), [&](std::size_t i) { return samples_[i].answered; },
        [&](std::size_t i) { return PlaceOf(i); });
}

// ------------------------------------------------------------ the whole run

void SummaryTrace::SetWholeRun(const results::TraceSeries* series) {
    series_ = series;
    // A detail belongs to the series it was made for, so it goes with the old one, and the caller
    // sets a new one afterwards.
    detail_ = nullptr;
    drawn_ = {};
    // Makes Columns gather again even if the new series has the same span as the old.
    ++generation_;
    dragging_ = false;
    // A new series starts out shown whole, and Follow widens the view as it grows.
    all_ = atEnd_ = true;
    if (series_) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::OpenHandCursor);
        view0_ = static_cast<double>(series_->FirstMs());
        view1_ = static_cast<double>(series_->LastMs());
    } else {
        setFocusPolicy(Qt::NoFocus);
        unsetCursor();
        reach_.clear();
    }
    Describe();
    update();
    emit viewChanged();
}

// Call this after each change to the series or to the contents of its detail: the columns are kept
// by generation_, and a change inside the bins does not show in that.
void SummaryTrace::SeriesChanged(const QString& address, const QString& reach) {
    address_ = address;
    reach_ = reach;
    if (!series_) return;
    ++generation_;
    // Before Describe, whose text quotes the times of the view.
    Follow();
    Describe();
    update();
}

// Only the title depends on the reach, so the columns stay valid.
void SummaryTrace::SetReach(const QString& reach) {
    if (reach == reach_) return;
    reach_ = reach;
    Describe();
    update();
}

void SummaryTrace::SetDetail(const results::TraceSeries* detail) {
    // Compares pointers only: a detail refilled in place counts as unchanged here.
    if (detail == detail_) return;
    detail_ = detail;
    ++generation_;
    update();
}

// The caller makes sure that there is a series.
void SummaryTrace::Follow() {
    if (series_->Empty()) {
        view0_ = view1_ = 0;
        all_ = atEnd_ = true;
        return;
    }
    const double first = static_cast<double>(series_->FirstMs());
    const double last = static_cast<double>(series_->LastMs());
    // A whole view widens with the run, a view at the end slides along, and one elsewhere stays on
    // its times. A view of 8000 to 10000 at the end becomes 8500 to 10500 when the last echo moves
    // to 10500.
    if (all_) {
        view0_ = first;
        view1_ = last;
    } else if (atEnd_) {
        const double span = view1_ - view0_;
        SetView(last - span, last);
        // SetView has already emitted viewChanged.
        return;
    }
    emit viewChanged();
}

// A span that reaches past an end is moved back, not cut: in a run of 0 to 10000, asking for -500
// to 1500 shows 0 to 2000.
void SummaryTrace::SetView(double v0, double v1) {
    if (!series_) return;
    const double first = static_cast<double>(series_->FirstMs());
    const double last = static_cast<double>(series_->LastMs());
    const double whole = last - first;
    // A run shorter than the least span lowers that bound to its own length, as std::clamp needs a
    // lower bound no greater than the upper.
    double span = std::clamp(v1 - v0, std::min(kLeastSpanMs, whole), std::max(whole, 0.0));
    if (span >= whole) {
        v0 = first;
        span = whole;
    }
    v0 = std::clamp(v0, first, last - span);
    view0_ = v0;
    view1_ = v0 + span;
    // Taken from the bounded result, so panning or zooming to the end is enough to follow the run
    // again, and leaving it stops that.
    all_ = span >= whole;
    atEnd_ = view1_ >= last;
    Describe();
    update();
    emit viewChanged();
}

void SummaryTrace::ShowView(const View& view) {
    if (!series_) return;
    // A view of everything or of the end is applied to the series as it is now, not to the times
    // stored in the view. Everything comes first, because SetView marks such a view as at the end
    // too.
    if (view.all) return FitAll();
    const double span = view.lastMs - view.firstMs;
    if (view.atEnd) return ShowEnd(span);
    SetView(view.firstMs, view.lastMs);
}

void SummaryTrace::FitAll() {
    if (!series_) return;
    SetView(static_cast<double>(series_->FirstMs()), static_cast<double>(series_->LastMs()));
}

void SummaryTrace::ZoomBy(double factor, double at) {
    // Written as a negation so that a factor that is not a number is refused as well.
    if (!series_ || !(factor > 0)) return;
    at = std::clamp(at, 0.0, 1.0);
    const double span = view1_ - view0_;
    // The time under `at` keeps its place. For a view of 0 to 1000, `at` 0.25 and a factor of 0.8,
    // the pivot is 250 and the new view 50 to 850, where 250 is again a quarter of the way in.
    const double pivot = view0_ + at * span;
    const double least = std::min(kLeastSpanMs, static_cast<double>(series_->LastMs() - series_->FirstMs()));
    // The least span is applied here already: if SetView widened the span, it would grow from its
    // start and the pivot would drift.
    const double next = std::max(span * factor, least);
    SetView(pivot - at * next, pivot - at * next + next);
}

// At an end of the run SetView keeps the width, so a pan stops there and does not zoom.
void SummaryTrace::PanBy(double fraction) {
    if (!series_) return;
    const double shift = fraction * (view1_ - view0_);
    SetView(view0_ + shift, view1_ + shift);
}

void SummaryTrace::ShowStart() {
    if (!series_) return;
    const double first = static_cast<double>(series_->FirstMs());
    SetView(first, first + (view1_ - view0_));
}

void SummaryTrace::ShowEnd() { ShowEnd(view1_ - view0_); }

void SummaryTrace::ShowEnd(double span) {
    if (!series_) return;
    const double last = static_cast<double>(series_->LastMs());
    SetView(last - span, last);
}

void SummaryTrace::wheelEvent(QWheelEvent* event) {
    // The base class ignores the event, which passes it on to the parent widget.
    if (!series_) return QWidget::wheelEvent(event);
    const QPoint delta = event->angleDelta();
    const QRectF plot = Plot();
    const bool sideways = delta.x() != 0 || (event->modifiers() & Qt::ShiftModifier);
    // Qt reports 120 units for a usual notch. A sideways turn may come with only an x part, so
    // that is used when y is 0. Turning forward gives a positive count, which zooms in or pans to
    // earlier times.
    const double notches = (delta.y() != 0 ? delta.y() : delta.x()) / 120.0;
    if (sideways)
        PanBy(-notches * kKeyPan);
    else
        ZoomBy(std::pow(kWheelZoom, notches), (event->position().x() - plot.left()) / plot.width());
    event->accept();
}

void SummaryTrace::mousePressEvent(QMouseEvent* event) {
    if (!series_ || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    dragging_ = true;
    dragX_ = event->position().x();
    // Moves are measured from the view at the press, not from the last move, so dragging past an
    // end and back returns to the same place.
    dragView0_ = view0_;
    setCursor(Qt::ClosedHandCursor);
    event->accept();
}

void SummaryTrace::mouseMoveEvent(QMouseEvent* event) {
    if (!series_ || !dragging_) return QWidget::mouseMoveEvent(event);
    const double span = view1_ - view0_;
    // The picture follows the pointer: 50 pixels to the right on a plot of 500 with a span of 1000
    // ms start the view 100 ms earlier.
    const double v0 = dragView0_ - (event->position().x() - dragX_) / Plot().width() * span;
    SetView(v0, v0 + span);
    event->accept();
}

void SummaryTrace::mouseReleaseEvent(QMouseEvent* event) {
    if (!series_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    dragging_ = false;
    setCursor(Qt::OpenHandCursor);
    event->accept();
}

void SummaryTrace::keyPressEvent(QKeyEvent* event) {
    if (!series_) return QWidget::keyPressEvent(event);
    switch (event->key()) {
        case Qt::Key_Plus:
        // The equals key counts as plus, since many keyboards have both on one key and plus needs
        // Shift.
        case Qt::Key_Equal: ZoomBy(kKeyZoom); break;
        case Qt::Key_Minus: ZoomBy(1 / kKeyZoom); break;
        case Qt::Key_Left: PanBy(-kKeyPan); break;
        case Qt::Key_Right: PanBy(kKeyPan); break;
        case Qt::Key_Home: ShowStart(); break;
        case Qt::Key_End: ShowEnd(); break;
        case Qt::Key_0: FitAll(); break;
        default: return QWidget::keyPressEvent(event);
    }
    event->accept();
}

void SummaryTrace::Columns(int columns) {
    // Repaints with the same data, view and width reuse the columns. The times can be compared
    // exactly, as the kept ones are copies.
    if (columnsOf_ == generation_ && columnsView0_ == view0_ && columnsView1_ == view1_ &&
        columns_.size() == static_cast<std::size_t>(columns))
        return;
    columnsOf_ = generation_;
    columnsView0_ = view0_;
    columnsView1_ = view1_;
    columns_.assign(static_cast<std::size_t>(columns), Column{});
    const double span = view1_ - view0_;
    // With no span, as for a single echo, there is nothing to scale by, and the bins go to the
    // middle column, where xOf puts them too.
    const double scale = span > 0 ? columns / span : 0;
    const TraceSeries& drawn = detail_ ? *detail_ : *series_;
    const auto& bins = drawn.Bins();
    shown_ = 0;
    topMicros_ = 0;
    // The view can start between two milliseconds, so rounding down may take in a bin just before
    // it; the clamp below puts that one in column 0.
    firstBin_ = drawn.BinAtOrAfter(static_cast<std::int64_t>(std::floor(view0_)));
    std::size_t end = firstBin_;
    for (; end < bins.size() && static_cast<double>(bins[end].firstMs) <= view1_; ++end) {
        const TraceBin& b = bins[end];
        // A bin goes by its first time into one column. At the view's very end, 1000 in a view of
        // 0 to 1000 over 500 columns, it would get 500 and is held at 499.
        const int at = span > 0
                           ? std::clamp(static_cast<int>((static_cast<double>(b.firstMs) - view0_) * scale),
                                        0, columns - 1)
                           : columns / 2;
        Column& c = columns_[static_cast<std::size_t>(at)];
        // A bin without a reply has no times to give and adds only to the counts.
        if (b.Answered()) {
            c.minMicros = std::min(c.minMicros, b.minMicros);
            c.maxMicros = std::max(c.maxMicros, b.maxMicros);
        }
        c.echoes += b.echoes;
        c.lost += b.lost;
        shown_ += b.echoes;
    }
    endBin_ = end;
    // Only what is shown sets the top, so the scale fits the span in view, not the whole run.
    for (const Column& c : columns_)
        if (c.Answered()) topMicros_ = std::max(topMicros_, c.maxMicros);
}

void SummaryTrace::DescribeWhole() {
    if (address_.isEmpty()) {
        setAccessibleDescription(QStringLiteral("No address selected"));
        return;
    }
    // The counts and times are those of the whole run even when zoomed in; the span in view is
    // named separately.
    const results::TraceSeries& s = *series_;
    QString text = QStringLiteral("%1: whole run, %2 echoes, %3 without a reply")
                       .arg(address_)
                       .arg(s.Echoes())
                       .arg(s.Lost());
    // At least one reply, without which there is no least or greatest time to name. An empty
    // series fails this too.
    if (s.Lost() < s.Echoes())
        text += QStringLiteral(", %1 to %2 ms").arg(MsText(s.MinMicros()), MsText(s.MaxMicros()));
    // Rounded outwards, so that the times named enclose the view.
    if (!s.Empty() && !all_)
        text += QStringLiteral("; shown from %1 to %2")
                    .arg(ClockText(static_cast<std::int64_t>(std::floor(view0_))),
                         ClockText(static_cast<std::int64_t>(std::ceil(view1_))));
    if (!reach_.isEmpty()) text += QStringLiteral("; ") + reach_;
    setAccessibleDescription(text);
}

void SummaryTrace::PaintWhole(QPainter& p, const QRectF& plot, const QColor& text, const QFontMetricsF& fm) {
    // The pixel columns of the span shown: of its echoes one by one when
    // there is a detail of them, else of the series' bins.
    const results::TraceSeries& s = *series_;
    const results::TraceSeries& drawn = detail_ ? *detail_ : s;
    const int columns = std::max(1, static_cast<int>(std::ceil(plot.width())));
    // Has to come before the reads below: it fills columns_, the range of bins, the count of
    // echoes and the greatest time.
    Columns(columns);
    const std::vector<Column>& cells = columns_;
    const double span = view1_ - view0_;
    const auto& bins = drawn.Bins();
    const std::size_t firstBin = firstBin_, endBin = endBin_;
    const std::uint64_t shown = shown_;
    // Rounded up to whole milliseconds, 12001 microseconds to 13, so that the greatest time stays
    // under the ceiling.
    const std::uint32_t top = topMicros_ / 1000 + (topMicros_ % 1000 ? 1 : 0);
    std::uint32_t step = 1, ceiling = 1;
    NiceScale(top, step, ceiling);

    // The scale, as the last echoes' trace draws it.
    QColor grid = palette().color(QPalette::Mid);
    grid.setAlpha(110);
    for (std::uint32_t v = 0; v <= ceiling; v += step) {
        const qreal y = plot.bottom() - static_cast<qreal>(v) / ceiling * plot.height();
        p.setPen(QPen(v == 0 ? text : grid, 1));
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.setPen(text);
        p.drawText(QRectF(0, y - fm.height() / 2, plot.left() - 6, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("%1 ms").arg(v));
        if (ceiling - v < step) break;
    }
    p.setPen(QPen(text, 1));
    p.drawLine(plot.bottomLeft(), plot.topLeft());
    if (s.Empty()) return;

    const qreal labelsTop = plot.bottom() + fm.height() + 6;
    p.drawText(QRectF(plot.left(), labelsTop, plot.width() / 2, fm.height()),
               Qt::AlignLeft | Qt::AlignVCenter, ClockText(static_cast<std::int64_t>(std::floor(view0_))));
    // With no span both times would be the same, so one is enough.
    if (span > 0)
        p.drawText(QRectF(plot.center().x(), labelsTop, plot.width() / 2, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter,
                   ClockText(static_cast<std::int64_t>(std::ceil(view1_))));

    const auto xOf = [&](std::int64_t ms) {
        if (span <= 0) return plot.center().x();
        return plot.left() + (static_cast<double>(ms) - view0_) / span * plot.width();
    };
    const auto yOf = [&](std::uint32_t micros) {
        return plot.bottom() - std::min<qreal>(1, micros / 1000.0 / ceiling) * plot.height();
    };
    const QColor line = palette().color(QPalette::Highlight);
    QColor band = kNoReply;
    band.setAlpha(40);
    p.save();
    // The margin leaves room for dots at the edges and for crosses and ticks under the axis, and
    // ends above the clock times.
    p.setClipRect(plot.adjusted(-4, -4, 4, fm.height()));

    // One by one needs bins of a single echo and at least four columns for each: 800 columns allow
    // up to 200 echoes.
    const bool oneByOne = drawn.EchoesPerBin() == 1 && shown * 4 <= static_cast<std::uint64_t>(columns);
    // Notes which bins this paint showed and how. The pointer holds only as long as that series
    // does, and SetWholeRun clears it.
    drawn_ = {&drawn, firstBin, endBin, oneByOne};
    if (oneByOne) {
        // Few enough to draw one by one, as the last echoes are drawn.
        const qreal arm =
            std::min<qreal>(4, std::max<qreal>(1.5, plot.width() / std::max<std::uint64_t>(1, shown) / 2.5));
        DrawEchoes(
            p, plot, line, band, 2.5, arm, firstBin, endBin,
            [&](std::size_t i) { return bins[i].Answered(); },
            [&](std::size_t i) {
                // The bin holds one echo, so its greatest time is that echo's time.
                return QPointF(xOf(bins[i].firstMs),
                               bins[i].Answered() ? yOf(bins[i].maxMicros) : plot.bottom());
            });
        p.restore();
        return;
    }

    // A column at a time: a line from its least to its greatest, drawn on
    // to the range of the column before when that has a reply too, so that
    // the columns join; a column of no reply breaks the line. Lines of
    // whole pixels, without antialiasing: a frame of a thousand columns
    // costs about as much as one of a few.
    const qreal columnWidth = plot.width() / columns;
    std::vector<QLineF> lines;
    lines.reserve(static_cast<std::size_t>(columns));
    // Columns apart (fewer echoes than columns) are joined middle to middle.
    const Column* before = nullptr;
    int beforeAt = 0;
    const auto middle = [](const Column& cell) {
        // Added in 64 bits, as the sum of two large times could wrap in 32.
        return static_cast<std::uint32_t>((std::uint64_t{cell.minMicros} + cell.maxMicros) / 2);
    };
    for (int c = 0; c < columns; ++c) {
        const Column& cell = cells[static_cast<std::size_t>(c)];
        // A column without echoes keeps `before`, so the line goes on across it; only a column
        // whose echoes all went unanswered breaks it.
        if (cell.echoes == 0) continue;
        if (!cell.Answered()) {
            before = nullptr;
            continue;
        }
        std::uint32_t low = cell.minMicros, high = cell.maxMicros;
        const qreal x = plot.left() + (c + 0.5) * columnWidth;
        // Neighbours whose ranges do not meet are drawn towards each other: after a column of 10
        // to 20 ms, one of 30 to 40 is drawn from 20 to 40. Ranges that overlap stay as they are.
        if (before && c == beforeAt + 1) {
            low = std::min(low, before->maxMicros);
            high = std::max(high, before->minMicros);
        } else if (before) {
            lines.emplace_back(QPointF(plot.left() + (beforeAt + 0.5) * columnWidth, yOf(middle(*before))),
                               QPointF(x, yOf(middle(cell))));
        }
        lines.emplace_back(QPointF(x, yOf(low)), QPointF(x, yOf(high)));
        before = &cell;
        beforeAt = c;
    }
    // Stays off for the bands and ticks as well, until the restore at the end.
    p.setRenderHint(QPainter::Antialiasing, false);
    // The square cap extends each line at both ends, so a column with a single time still leaves a
    // mark.
    p.setPen(QPen(line, std::max<qreal>(1, columnWidth), Qt::SolidLine, Qt::SquareCap));
    p.drawLines(lines.data(), static_cast<int>(lines.size()));
    // The columns with echoes without a reply: a faint band, the fainter the
    // fewer of its echoes went unanswered (in four shades), and a tick below
    // the axis; each shade drawn in one call.
    constexpr int kShades = 4;
    std::vector<QLineF> bands[kShades];
    std::vector<QLineF> ticks;
    for (int c = 0; c < columns; ++c) {
        const Column& cell = cells[static_cast<std::size_t>(c)];
        // A column with both kinds of echo gets its line above and a band here.
        if (cell.lost == 0) continue;
        const qreal x = plot.left() + (c + 0.5) * columnWidth;
        // One lost of 10 gives 0.4, shade 0; 5 of 10 give shade 2; all of them would give 4 and
        // are held at 3. The shades have an alpha of 20, 40, 60 and 80.
        const auto shade = std::min<std::size_t>(
            kShades - 1, static_cast<std::size_t>(kShades * static_cast<double>(cell.lost) / cell.echoes));
        bands[shade].emplace_back(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        ticks.emplace_back(QPointF(x, plot.bottom() + 2), QPointF(x, plot.bottom() + 6));
    }
    for (int k = 0; k < kShades; ++k) {
        if (bands[k].empty()) continue;
        QColor shade = kNoReply;
        shade.setAlpha(20 + 20 * k);
        p.setPen(QPen(shade, std::max<qreal>(1, columnWidth), Qt::SolidLine, Qt::FlatCap));
        p.drawLines(bands[k].data(), static_cast<int>(bands[k].size()));
    }
    p.setPen(QPen(kNoReply, std::max<qreal>(1, columnWidth), Qt::SolidLine, Qt::FlatCap));
    p.drawLines(ticks.data(), static_cast<int>(ticks.size()));
    p.restore();
}

}  // namespace results
