#include "results/window/SummaryTrace.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <string>

namespace results {

namespace {

const QColor kNoReply(200, 30, 30);

// The least of 1, 2 or 5 times a power of ten that is at least `raw`.
std::uint32_t NiceStep(double raw) {
    std::uint32_t power = 1;
    for (;;) {
        for (std::uint32_t m : {1u, 2u, 5u})
            if (raw <= static_cast<double>(m) * power) return m * power;
        if (power > 100000000u) return 1000000000u;
        power *= 10;
    }
}

QString ClockText(std::int64_t ms) { return QString::fromStdString(results::SummaryTimeText(ms)).left(8); }

}  // namespace

SummaryTrace::SummaryTrace(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Round-trip trace"));
    Describe();
}

void SummaryTrace::SetTrace(const QString& address, std::vector<results::SummarySample> samples) {
    address_ = address;
    samples_ = std::move(samples);
    std::uint32_t top = 0;
    for (const auto& s : samples_)
        if (s.answered) top = std::max(top, s.rttMs);
    // About four lines across the plot, the top one at or above the
    // largest time.
    step_ = NiceStep(std::max(1.0, top / 4.0));
    ceiling_ = std::max<std::uint32_t>(step_, (top + step_ - 1) / step_ * step_);
    if (top == 0) ceiling_ = step_ * 4;
    Describe();
    update();
}

void SummaryTrace::Describe() {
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

QRectF SummaryTrace::Plot() const {
    const QFontMetricsF fm(font());
    const qreal left = fm.horizontalAdvance(QStringLiteral("00000 ms")) + 10;
    const qreal top = fm.height() * 2 + 6;      // the title, then half a line for the top label
    const qreal bottom = fm.height() * 2 + 10;  // the crosses, then the clock times
    return QRectF(left, top, std::max<qreal>(1, width() - left - 14),
                  std::max<qreal>(1, height() - top - bottom));
}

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
    if (samples_.empty()) return;

    // The clock times of the first and last echo shown.
    const qreal labelsTop = plot.bottom() + fm.height() + 6;
    p.drawText(QRectF(plot.left(), labelsTop, plot.width() / 2, fm.height()),
               Qt::AlignLeft | Qt::AlignVCenter, ClockText(samples_.front().atMs));
    if (samples_.size() > 1)
        p.drawText(QRectF(plot.center().x(), labelsTop, plot.width() / 2, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, ClockText(samples_.back().atMs));

    // The answered echoes, joined while they follow one another.
    const QColor line = palette().color(QPalette::Highlight);
    QPainterPath path;
    bool joined = false;
    for (std::size_t i = 0; i < samples_.size(); ++i) {
        if (!samples_[i].answered) {
            joined = false;
            continue;
        }
        const QPointF at = PlaceOf(i);
        if (joined)
            path.lineTo(at);
        else
            path.moveTo(at);
        joined = true;
    }
    p.setPen(QPen(line, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.setBrush(line);
    p.setPen(Qt::NoPen);
    const qreal dot = samples_.size() > 200 ? 1.25 : 2.5;
    for (std::size_t i = 0; i < samples_.size(); ++i)
        if (samples_[i].answered) p.drawEllipse(PlaceOf(i), dot, dot);

    // The echoes without a reply: a cross on the time axis, and a faint
    // band up through the plot so that they show at a glance.
    QColor band = kNoReply;
    band.setAlpha(40);
    const qreal arm = std::min<qreal>(4, std::max<qreal>(1.5, plot.width() / samples_.size() / 2.5));
    for (std::size_t i = 0; i < samples_.size(); ++i) {
        if (samples_[i].answered) continue;
        const QPointF at = PlaceOf(i);
        p.setPen(QPen(band, std::max<qreal>(1, arm)));
        p.drawLine(QPointF(at.x(), plot.top()), QPointF(at.x(), plot.bottom()));
        p.setPen(QPen(kNoReply, 1.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(at + QPointF(-arm, -arm), at + QPointF(arm, arm));
        p.drawLine(at + QPointF(-arm, arm), at + QPointF(arm, -arm));
    }
}

}  // namespace results
