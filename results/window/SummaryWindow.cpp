// The summary window: its controls and their wiring, and the frames that
// bring the table, the trace and the totals up to date from the store. The
// rows and their order are SummaryModel's; the table view and the totals
// line, SummaryTable's.
#include "results/window/SummaryWindow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "platform/stores/AtomicFile.h"
#include "platform/stores/CsvExport.h"
#include "platform/views/common/Beside.h"
#include "platform/views/common/FrameClock.h"
#include "platform/views/common/QtText.h"
#include "results/window/SummaryModel.h"
#include "results/window/SummaryTable.h"
#include "results/window/SummaryTrace.h"

namespace results {

using views::FrameIntervalMs;
using views::ToQString;
using views::ToStd;

namespace {

// "about 40 s left", "about 3 min 05 s left", "about 2 h 10 min left".
QString TimeLeft(std::int64_t ms) {
    const std::int64_t s = (ms + 500) / 1000;
    if (s < 60) return QStringLiteral("about %1 s left").arg(s);
    if (s < 3600)
        return QStringLiteral("about %1 min %2 s left").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("about %1 h %2 min left").arg(s / 3600).arg(s / 60 % 60, 2, 10, QLatin1Char('0'));
}

// Putting the rows in order may take a twentieth of the time at most, and
// comes no more often than this: at the frame rate while new rows show on
// screen, ten times a second while they only move the scroll bar, four times
// a second when the rows move about (a sort, a filter).
constexpr qint64 kOrderShare = 20;
constexpr qint64 kOutOfSightMs = 100;
constexpr qint64 kMovedMs = 250;

// The size it would like, room allowing: the table's columns in full.
// The whole run's trace reads the echoes of the span shown again one by
// one when the series' bins there hold several and the span has at most
// this many echoes a pixel column; with as many again on each side, at most
// kDetailMost echoes (40 bytes each).
constexpr double kDetailPerColumn = 4;
constexpr std::uint64_t kDetailMost = 65536;

constexpr int kPreferredWidth = 1000;
constexpr int kPreferredHeight = 540;

// The window: Esc and the close box hide it; showing and hiding it tells
// the summary to follow the store or to let go of it.
class SummaryWidget : public QWidget {
public:
    std::function<void(bool shown)> onShown;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            hide();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        if (onShown) onShown(true);
    }
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        if (onShown) onShown(false);
    }
};

// A top-level window of its own, as the main window is: a frame to
// assistive technology, named by its title.
QAccessibleInterface* SummaryAccessible(const QString&, QObject* object) {
    auto* widget = dynamic_cast<SummaryWidget*>(object);
    return widget ? new QAccessibleWidget(widget, QAccessible::Window) : nullptr;
}

}  // namespace

struct SummaryWindow::Impl {
    SummaryWindow* self;
    results::SummaryStore& store;
    std::unique_ptr<SummaryWidget> window;
    SummaryModel* model = nullptr;
    SummaryTable* table = nullptr;
    // What the rows on screen showed at the last frame: their slots and
    // echo counts. A frame where none of them changed paints nothing.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> painted;
    SummaryTrace* trace = nullptr;
    StatusLine* status = nullptr;
    QButtonGroup* filters = nullptr;
    QComboBox* sortBy = nullptr;
    QCheckBox* descending = nullptr;
    QPushButton* save = nullptr;

    // The whole run's trace: where it is read from, what has been read of
    // the traced slot (of the store's run `wholeRun`), and the controls.
    std::unique_ptr<results::TraceSource> source;
    results::TraceSeries series;
    std::vector<results::TraceEcho> taken;
    results::TraceSource::Reach reach;
    bool whole = false;  // "Whole run" is checked
    std::size_t wholeSlot = kNone;
    std::uint64_t wholeRun = 0;
    QWidget* wholeRow = nullptr;
    QCheckBox* wholeBox = nullptr;
    QPushButton* fitAll = nullptr;
    QTimer wholeTick;  // takes what the source has read, while it shows
    // The view of the trace when the window was hidden, to show again once
    // the same slot of the same run has been read anew.
    std::optional<SummaryTrace::View> hiddenView;
    std::size_t hiddenSlot = kNone;
    std::uint64_t hiddenRun = 0;
    // The echoes of a span of the series, one by one, read again from the
    // source while its bins there hold more than one echo each and the view
    // lies inside the span. A span up to the run's end (`toEnd`) takes the
    // echoes read after it too, so it keeps following the run.
    struct Detail {
        results::TraceSeries series{kDetailMost};
        std::int64_t firstSeq = 0, lastSeq = 0;  // the span: every echo of the address between
        bool asked = false;
        bool reading = false;
        bool toEnd = false;
        std::vector<results::TraceEcho> later;  // read after the span while it is read
        std::vector<results::TraceEcho> taken;
        std::string error;
        std::uint64_t reads = 0;  // spans asked for
    } detail;

    QTimer frame;    // the next frame's look at the store
    QTimer reorder;  // the next rebuild of the rows' order
    QElapsedTimer sinceFrame;
    QElapsedTimer clock;
    qint64 orderDueMs = 0;
    std::uint64_t orderedEchoes = 0;  // the store's echo count when the order was made
    bool syncing = false;             // the controls are being set to match
    std::size_t selected = kNone;     // the slot whose trace is shown

    Impl(SummaryWindow* s, results::SummaryStore& st) : self(s), store(st) {}

    static void StoreChanged(void* context) { static_cast<Impl*>(context)->Soon(); }

    void Soon() {
        if (frame.isActive()) return;
        const qint64 wait = FrameIntervalMs(window.get()) - sinceFrame.elapsed();
        frame.start(static_cast<int>(std::max<qint64>(0, wait)));
    }

    // A frame: the figures on screen, the trace and the status line as the
    // store has them now; the order when it is due.
    void Frame() {
        frame.stop();
        sinceFrame.restart();
        store.MarkSeen();
        if (store.Run() != model->Run()) {
            Reorder();  // cleared: nothing shown may stay
            return;
        }
        RepaintChangedRows();
        ShowTrace();
        ShowStatus();
        if (store.Echoes() != orderedEchoes && !reorder.isActive())
            reorder.start(static_cast<int>(std::max<qint64>(0, orderDueMs - clock.elapsed())));
    }

    void Reorder() {
        reorder.stop();
        orderedEchoes = store.Echoes();
        const qint64 began = clock.elapsed();
        QScrollBar* bar = table->verticalScrollBar();
        const int scrolled = bar->value();
        if (store.Run() != model->Run()) selected = kNone;
        const bool outOfSight =
            table->RowTop(static_cast<int>(model->Order().size())) >= table->viewport()->height();
        const Change change = model->Rebuild();
        if (change == Change::Reset) {
            RestoreSelection();
            bar->setValue(scrolled);
        }
        painted.clear();
        RepaintChangedRows();
        const qint64 cost = clock.elapsed() - began;
        qint64 least = FrameIntervalMs(window.get());
        if (change == Change::Moved || change == Change::Reset) least = kMovedMs;
        if (change == Change::None || (change == Change::Appended && outOfSight)) least = kOutOfSightMs;
        orderDueMs = clock.elapsed() + std::max(least, kOrderShare * cost);
        ShowTrace();
        ShowStatus();
    }

    // Repaints the rows on screen when any of them has had an echo since
    // the last frame.
    void RepaintChangedRows() {
        const auto [first, last] = table->OnScreen();
        std::vector<std::pair<std::uint32_t, std::uint32_t>> now;
        for (int row = first; row <= last; ++row) {
            const std::uint32_t slot = model->Order()[static_cast<std::size_t>(row)];
            now.emplace_back(slot, store.Figures(slot).sent);
        }
        if (now == painted) return;
        painted.swap(now);
        if (first <= last)
            emit model->dataChanged(model->index(first, 0), model->index(last, results::kSummaryColumns - 1),
                                    {Qt::DisplayRole});
    }

    void RestoreSelection() {
        const std::size_t row = selected == kNone ? kNone : model->RowOf(selected);
        if (row == kNone) return;
        syncing = true;
        table->selectionModel()->setCurrentIndex(
            model->index(static_cast<int>(row), 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        syncing = false;
    }

    void CurrentRowChanged(const QModelIndex& current) {
        if (syncing) return;
        if (!current.isValid() || static_cast<std::size_t>(current.row()) >= model->Order().size()) return;
        selected = model->Order()[static_cast<std::size_t>(current.row())];
        ShowTrace();
    }

    void ShowTrace() {
        if (selected == kNone || !store.Used(selected) || store.Run() != model->Run()) {
            if (!trace->Address().isEmpty()) trace->SetTrace(QString(), {});
            if (whole) ReadWhole();
            return;
        }
        trace->SetTrace(ToQString(store.Label(selected)), store.Trace(selected));
        if (whole) ReadWhole();
    }

    // The whole run of the slot traced: started anew for another slot or
    // run, then what the source has read since the last look.
    void ReadWhole() {
        const bool shown = selected != kNone && store.Used(selected) && store.Run() == model->Run();
        const std::size_t slot = shown ? selected : kNone;
        const bool restart = slot != wholeSlot || store.Run() != wholeRun;
        if (restart) {
            if (slot != hiddenSlot || store.Run() != hiddenRun) hiddenView.reset();
            wholeSlot = slot;
            wholeRun = store.Run();
            DropDetail();
            series.Clear();
            taken.clear();
            reach = {};
            results::TraceSource::Address address;
            if (slot != kNone) {
                address.label = store.Label(slot);
                address.byNumber = store.Number(slot, address.number);
            }
            source->Start(address);
            trace->SetWholeRun(&series);
        }
        if (slot == kNone) {
            if (restart) trace->SeriesChanged(QString(), QString());
            return;
        }
        const results::TraceSource::Reach before = reach;
        const bool detailWas = detail.reading;
        source->Take(taken, reach);
        const bool grew = !taken.empty();
        for (const results::TraceEcho& e : taken) {
            series.Add(e);
            if (detail.toEnd && e.seq > detail.lastSeq) FollowEnd(e);
        }
        taken.clear();
        TakeDetail();
        // A look that found nothing new draws nothing.
        if (restart || grew || reach.reading != before.reading || reach.upToMs != before.upToMs ||
            reach.error != before.error || detail.reading != detailWas)
            trace->SeriesChanged(ToQString(store.Label(slot)), ReachText());
        UpdateDetail();
        // Read again up to where it was: the view it had, unless the user
        // has chosen another meanwhile.
        if (hiddenView && !reach.reading) {
            if (reach.error.empty() && trace->ShowsAll()) trace->ShowView(*hiddenView);
            hiddenView.reset();
        }
    }

    QString ReachText() const {
        if (!reach.error.empty())
            return QStringLiteral("the run could not be read: ") + ToQString(reach.error);
        QString text;
        if (reach.upToMs > 0)
            text = QStringLiteral("read up to ") + ToQString(results::SummaryTimeText(reach.upToMs)).left(8);
        if (reach.reading)
            return text.isEmpty() ? QStringLiteral("reading the run\u2026")
                                  : text + QStringLiteral(", reading\u2026");
        if (!reach.live) text.clear();
        const auto also = [&text](const QString& more) { return text.isEmpty() ? more : text + ", " + more; };
        if (detail.reading) return also(QStringLiteral("reading the echoes shown\u2026"));
        if (!detail.error.empty())
            return also(QStringLiteral("the echoes shown could not be read: ") + ToQString(detail.error));
        return text;
    }

    // The detail's span, as the view needs it now: kept while it covers
    // the view, asked for anew when the view leaves it, dropped when the
    // view shows too many echoes for them to be drawn apart or the series
    // keeps them one by one already.
    void UpdateDetail() {
        if (!whole || wholeSlot == kNone || series.Empty() || series.EchoesPerBin() == 1) return DropDetail();
        const std::size_t n = series.Bins().size();
        const std::size_t b0 =
            series.BinAtOrAfter(static_cast<std::int64_t>(std::floor(trace->ViewFirstMs())));
        const std::size_t b1 = series.BinAfter(static_cast<std::int64_t>(std::floor(trace->ViewLastMs())));
        if (b1 <= b0) return;  // no echo shown either way
        const std::uint64_t perBin = series.EchoesPerBin();
        const std::uint64_t shown = (b1 - b0) * perBin;
        const double columns = std::max<qreal>(1, trace->PlotArea().width());
        if (static_cast<double>(shown) > kDetailPerColumn * columns || shown > kDetailMost)
            return DropDetail();
        const auto endSeq = [&](std::size_t end) {
            return end < n ? series.FirstSeq(end) - 1 : series.LastSeq();
        };
        if (detail.asked && detail.firstSeq <= series.FirstSeq(b0) && endSeq(b1) <= detail.lastSeq) {
            trace->SetDetail(detail.reading || !detail.error.empty() ? nullptr : &detail.series);
            return;
        }
        // The bins shown and as many again on each side, as room allows.
        const std::size_t room = static_cast<std::size_t>(kDetailMost / perBin);
        const std::size_t margin = std::min(b1 - b0, (room - (b1 - b0)) / 2);
        const std::size_t m0 = b0 - std::min(b0, margin), m1 = std::min(n, b1 + margin);
        std::vector<results::TraceSource::SpanBin> bins;
        bins.reserve(m1 - m0);
        for (std::size_t i = m0; i < m1; ++i) bins.push_back({series.FirstSeq(i), series.Bins()[i].echoes});
        detail.series.Clear();
        detail.later.clear();
        detail.taken.clear();
        detail.error.clear();
        detail.firstSeq = series.FirstSeq(m0);
        detail.lastSeq = endSeq(m1);
        detail.toEnd = m1 == n;
        detail.asked = detail.reading = true;
        ++detail.reads;
        trace->SetDetail(nullptr);
        source->ReadSpan(std::move(bins), detail.lastSeq);
        trace->SetReach(ReachText());
    }

    void DropDetail() {
        trace->SetDetail(nullptr);
        if (!detail.asked) return;
        const bool wasReading = detail.reading;
        if (detail.reading && source) source->ReadSpan({}, 0);
        detail.series.Clear();
        detail.later = {};
        detail.taken = {};
        detail.error.clear();
        detail.asked = detail.reading = detail.toEnd = false;
        if (wasReading) trace->SetReach(ReachText());
    }

    // An echo of the run read after the detail's span, which reaches the
    // run's end: it joins the span, while the span has room.
    void FollowEnd(const results::TraceEcho& e) {
        std::vector<results::TraceEcho>& into = detail.later;
        // Full: the view asks for a span of its own again.
        if (detail.series.Echoes() + into.size() >= kDetailMost) return DropDetail();
        if (detail.reading)
            into.push_back(e);
        else
            detail.series.Add(e);
        detail.lastSeq = e.seq;
    }

    void TakeDetail() {
        if (!detail.reading) return;
        std::string error;
        if (!source->TakeSpan(detail.taken, error)) return;
        detail.reading = false;
        detail.error = error;
        if (error.empty())
            for (const auto* part : {&detail.taken, &detail.later})
                for (const results::TraceEcho& e : *part) detail.series.Add(e);
        detail.taken = {};
        detail.later = {};
    }

    void SetWhole(bool on) {
        on = on && source;
        if (on == whole) return;
        whole = on;
        syncing = true;
        wholeBox->setChecked(on);
        syncing = false;
        fitAll->setVisible(on);
        if (on) {
            wholeSlot = kNone;
            ShowTrace();
            if (window->isVisible()) wholeTick.start();
        } else {
            wholeTick.stop();
            DropDetail();
            source->Start({});
            wholeSlot = kNone;
            hiddenView.reset();
            series.Clear();
            trace->SetWholeRun(nullptr);
            ShowTrace();
        }
    }

    void ShowStatus() {
        const std::size_t n = store.Addresses();
        QString text = QStringLiteral("%1 %2").arg(n).arg(n == 1 ? QStringLiteral("address")
                                                                 : QStringLiteral("addresses"));
        if (n > 0)
            text += QStringLiteral(", pass %1: %2 changed, %3 with no reply now")
                        .arg(store.Pass())
                        .arg(store.ChangedAddresses())
                        .arg(store.SilentAddresses());
        if (model->Order().size() != n) text += QStringLiteral("; %1 shown").arg(model->Order().size());
        results::SummaryStore::RunProgress progress;
        if (store.Progress(progress)) {
            text += QStringLiteral("; %1 of %2 of this pass done").arg(progress.done).arg(progress.total);
            if (progress.msLeft >= 0) text += QStringLiteral(", ") + TimeLeft(progress.msLeft);
        }
        status->SetText(text);
    }

    void Shown(bool shown) {
        if (shown) {
            store.SetOnChange(&Impl::StoreChanged, this);
            Reorder();
            if (whole) wholeTick.start();
        } else {
            store.SetOnChange(nullptr, nullptr);
            frame.stop();
            reorder.stop();
            if (whole) {
                // Hidden, it reads nothing: shown again, it reads anew,
                // and shows the times it showed.
                if (wholeSlot != kNone) {
                    hiddenView = trace->CurrentView();
                    hiddenSlot = wholeSlot;
                    hiddenRun = wholeRun;
                }
                wholeTick.stop();
                DropDetail();
                source->Start({});
                wholeSlot = kNone;
            }
        }
    }

    void SyncControls() {
        syncing = true;
        if (QAbstractButton* b = filters->button(static_cast<int>(model->Filter()))) b->setChecked(true);
        sortBy->setCurrentIndex(model->SortColumn() + 1);
        descending->setChecked(model->Descending());
        QHeaderView* header = table->horizontalHeader();
        if (model->SortColumn() >= 0) {
            header->setSortIndicatorShown(true);
            header->setSortIndicator(model->SortColumn(),
                                     model->Descending() ? Qt::DescendingOrder : Qt::AscendingOrder);
        } else {
            header->setSortIndicatorShown(false);
        }
        syncing = false;
    }

    // Sizes and moves the window beside `beside` (or in the middle of its
    // screen), inside the screen's available area.
    void Place(const QWidget* beside) {
        QWidget* w = window.get();
        QScreen* screen = beside ? beside->screen() : w->screen();
        if (!screen) return;
        const QRect area = screen->availableGeometry();
        // Its decorations, as the other window has them: this one has none
        // before it is first shown.
        QSize decorations;
        if (beside) decorations = beside->frameGeometry().size() - beside->geometry().size();
        const QSize least = w->minimumSizeHint().expandedTo(QSize(1, 1));
        const QRect other = beside ? beside->frameGeometry() : QRect(area.center(), QSize(0, 0));
        const QRect place = views::PlaceBeside(
            other, area, QSize(kPreferredWidth, kPreferredHeight) + decorations, least + decorations);
        const QSize inside = (place.size() - decorations).expandedTo(QSize(1, 1));
        // On a screen smaller than its controls want, its controls give way
        // rather than the window running off the screen.
        w->setMinimumSize(least.boundedTo(inside));
        w->resize(inside);
        w->move(place.topLeft());
    }

    void Build(const QFont& font);
};

void SummaryWindow::Impl::Build(const QFont& font) {
    window = std::make_unique<SummaryWidget>();
    QWidget* w = window.get();
    w->setWindowFlags(Qt::Window);
    w->setWindowTitle(QStringLiteral("Summary of the Run - Vantrel"));
    w->setFont(font);
    w->setWindowIcon(QIcon(QStringLiteral(":/vantrel/icon.svg")));
    w->resize(kPreferredWidth, kPreferredHeight);
    // Opened beside the main window, it leaves it the focus.
    w->setAttribute(Qt::WA_ShowWithoutActivating);

    auto* show = new QGroupBox(QStringLiteral("Show"));
    auto* showRow = new QHBoxLayout(show);
    filters = new QButtonGroup(w);
    const struct {
        const char* caption;
        results::SummaryFilter filter;
    } kinds[] = {{"&All", results::SummaryFilter::All},
                 {"&Changed", results::SummaryFilter::Changed},
                 {"&No reply now", results::SummaryFilter::NoReplyNow}};
    for (const auto& k : kinds) {
        auto* radio = new QRadioButton(QString::fromUtf8(k.caption));
        filters->addButton(radio, static_cast<int>(k.filter));
        showRow->addWidget(radio);
    }

    auto* sortLabel = new QLabel(QStringLiteral("Sort &by:"));
    sortBy = new QComboBox;
    sortBy->addItem(QStringLiteral("Order of the run"));
    for (int c = 0; c < results::kSummaryColumns; ++c)
        sortBy->addItem(QString::fromUtf8(results::SummaryCaption(c)));
    sortLabel->setBuddy(sortBy);
    sortBy->setAccessibleName(QStringLiteral("Sort by"));
    descending = new QCheckBox(QStringLiteral("&Descending"));
    save = new QPushButton(QStringLiteral("&Save as CSV\u2026"));
    save->setAutoDefault(false);

    auto* top = new QHBoxLayout;
    top->addWidget(show);
    top->addSpacing(8);
    top->addWidget(sortLabel);
    top->addWidget(sortBy);
    top->addWidget(descending);
    top->addStretch(1);
    top->addWidget(save);

    model = new SummaryModel(store, w);
    table = new SummaryTable;
    table->setModel(model);
    table->WatchModel();
    table->setAccessibleName(QStringLiteral("Addresses"));
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setMinimumSectionSize(1);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 4);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->verticalScrollBar()->setSingleStep(table->verticalHeader()->defaultSectionSize());
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->horizontalHeader()->setHighlightSections(false);
    table->horizontalHeader()->setSectionsClickable(true);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setShowGrid(false);
    table->setWordWrap(false);
    table->setCornerButtonEnabled(false);
    table->setTabKeyNavigation(false);
    const int widths[results::kSummaryColumns] = {112, 44, 52, 52, 56, 60, 58, 58, 200, 58, 104, 104};
    for (int c = 0; c < results::kSummaryColumns; ++c) table->horizontalHeader()->resizeSection(c, widths[c]);

    status = new StatusLine;
    trace = new SummaryTrace;
    wholeBox = new QCheckBox(QStringLiteral("&Whole run"));
    wholeBox->setAccessibleName(QStringLiteral("Whole run"));
    wholeBox->setAccessibleDescription(
        QStringLiteral("The trace shows every echo of the address from the run's start, to zoom and pan"));
    fitAll = new QPushButton(QStringLiteral("&Fit all"));
    fitAll->setAccessibleName(QStringLiteral("Fit all"));
    fitAll->setAutoDefault(false);
    // Hidden, it keeps its room: the trace keeps its size either way.
    QSizePolicy keep = fitAll->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    fitAll->setSizePolicy(keep);
    fitAll->hide();
    wholeRow = new QWidget;
    auto* wholeLine = new QHBoxLayout(wholeRow);
    wholeLine->setContentsMargins(0, 0, 0, 0);
    wholeLine->addWidget(wholeBox);
    wholeLine->addWidget(fitAll);
    wholeLine->addStretch(1);
    wholeRow->hide();  // until there is a source
    auto* lower = new QWidget;
    auto* lowerColumn = new QVBoxLayout(lower);
    lowerColumn->setContentsMargins(0, 0, 0, 0);
    lowerColumn->addWidget(trace, 1);
    lowerColumn->addWidget(wholeRow);

    auto* upper = new QWidget;
    auto* upperColumn = new QVBoxLayout(upper);
    upperColumn->setContentsMargins(0, 0, 0, 0);
    upperColumn->addWidget(table, 1);
    upperColumn->addWidget(status);
    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(upper);
    split->addWidget(lower);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    split->setChildrenCollapsible(false);

    auto* column = new QVBoxLayout(w);
    column->addLayout(top);
    column->addWidget(split, 1);

    // Tab: the filters (arrow keys move among them), Sort by, Descending,
    // Save, the table.
    QWidget::setTabOrder(filters->button(0), filters->button(1));
    QWidget::setTabOrder(filters->button(1), filters->button(2));
    QWidget::setTabOrder(filters->button(2), sortBy);
    QWidget::setTabOrder(sortBy, descending);
    QWidget::setTabOrder(descending, save);
    QWidget::setTabOrder(save, table);
    // Then "Whole run", "Fit all" and the trace, the last two only while
    // the whole run shows (the trace takes the focus only then: it is put
    // in the chain while it would take it).
    QWidget::setTabOrder(table, wholeBox);
    QWidget::setTabOrder(wholeBox, fitAll);
    trace->setFocusPolicy(Qt::StrongFocus);
    QWidget::setTabOrder(fitAll, trace);
    trace->setFocusPolicy(Qt::NoFocus);

    // Every connection of the window, in one place.
    QObject::connect(filters, &QButtonGroup::idToggled, w, [this](int id, bool on) {
        if (on && !syncing) self->SetFilter(static_cast<results::SummaryFilter>(id));
    });
    QObject::connect(sortBy, &QComboBox::currentIndexChanged, w, [this](int index) {
        if (!syncing) self->SetSort(index - 1, model->Descending());
    });
    QObject::connect(descending, &QCheckBox::toggled, w, [this](bool on) {
        if (!syncing) self->SetSort(model->SortColumn(), on);
    });
    QObject::connect(table->horizontalHeader(), &QHeaderView::sectionClicked, w, [this](int section) {
        self->SetSort(section, section == model->SortColumn() ? !model->Descending() : false);
    });
    QObject::connect(table->selectionModel(), &QItemSelectionModel::currentRowChanged, w,
                     [this](const QModelIndex& current) { CurrentRowChanged(current); });
    QObject::connect(save, &QPushButton::clicked, w, [this] {
        if (self->onSave) self->onSave();
    });
    QObject::connect(wholeBox, &QCheckBox::toggled, w, [this](bool on) {
        if (!syncing) SetWhole(on);
    });
    QObject::connect(fitAll, &QPushButton::clicked, w, [this] { trace->FitAll(); });
    QObject::connect(trace, &SummaryTrace::viewChanged, w, [this] {
        fitAll->setEnabled(!trace->ShowsAll());
        UpdateDetail();
    });
    wholeTick.setInterval(50);
    QObject::connect(&wholeTick, &QTimer::timeout, w, [this] { ReadWhole(); });
    frame.setSingleShot(true);
    reorder.setSingleShot(true);
    QObject::connect(&frame, &QTimer::timeout, w, [this] { Frame(); });
    QObject::connect(&reorder, &QTimer::timeout, w, [this] { Reorder(); });
    window->onShown = [this](bool shown) { Shown(shown); };
    sinceFrame.start();
    clock.start();
    SyncControls();
    ShowStatus();
}

SummaryWindow::SummaryWindow(results::SummaryStore& store, const QFont& font)
    : impl_(std::make_unique<Impl>(this, store)) {
    // Qt forgets its factories with its application object.
    QAccessible::removeFactory(&SummaryAccessible);
    QAccessible::installFactory(&SummaryAccessible);
    impl_->Build(font);
}

SummaryWindow::~SummaryWindow() {
    impl_->window->onShown = nullptr;
    impl_->store.SetOnChange(nullptr, nullptr);
    impl_->frame.stop();
    impl_->reorder.stop();
    impl_->wholeTick.stop();
}

void SummaryWindow::Show(const QWidget* beside) {
    QWidget* w = impl_->window.get();
    QWidget* active = QApplication::activeWindow();
    if (!w->isVisible()) impl_->Place(beside);
    impl_->table->setFocus(Qt::OtherFocusReason);
    w->show();
    w->raise();
    // A desktop without a window manager, and some with one, activate every
    // window shown, whatever it asks: the window that had the focus asks for
    // it back.
    if (active && active != w) active->activateWindow();
    if (!impl_->table->currentIndex().isValid() && !impl_->model->Order().empty()) impl_->table->selectRow(0);
}

void SummaryWindow::Close() { impl_->window->hide(); }

bool SummaryWindow::Visible() const { return impl_->window->isVisible(); }

void SummaryWindow::SetFilter(results::SummaryFilter filter) {
    impl_->model->SetFilter(filter);
    impl_->SyncControls();
    impl_->Reorder();
}

results::SummaryFilter SummaryWindow::Filter() const { return impl_->model->Filter(); }

void SummaryWindow::SetSort(int column, bool descending) {
    if (column < -1 || column >= results::kSummaryColumns) column = -1;
    impl_->model->SetSort(column, descending);
    impl_->SyncControls();
    impl_->Reorder();
}

int SummaryWindow::SortColumn() const { return impl_->model->SortColumn(); }
bool SummaryWindow::SortDescending() const { return impl_->model->Descending(); }

void SummaryWindow::Refresh() {
    impl_->store.MarkSeen();
    impl_->Reorder();
}

std::vector<std::vector<std::string>> SummaryWindow::Rows() const {
    std::vector<std::vector<std::string>> rows;
    const SummaryModel& m = *impl_->model;
    if (impl_->store.Run() != m.Run()) return rows;
    rows.reserve(m.Order().size());
    for (std::uint32_t slot : m.Order()) {
        std::vector<std::string> row;
        row.reserve(results::kSummaryColumns);
        for (int c = 0; c < results::kSummaryColumns; ++c)
            row.push_back(results::SummaryCell(impl_->store, slot, c));
        rows.push_back(std::move(row));
    }
    return rows;
}

bool SummaryWindow::Select(const std::string& address) {
    const std::size_t slot = impl_->store.Find(address);
    const std::size_t row = slot < impl_->store.Slots() ? impl_->model->RowOf(slot) : kNone;
    if (row == kNone) return false;
    impl_->table->selectionModel()->setCurrentIndex(
        impl_->model->index(static_cast<int>(row), 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    impl_->table->scrollTo(impl_->model->index(static_cast<int>(row), 0));
    return true;
}

std::string SummaryWindow::TracedAddress() const { return ToStd(impl_->trace->Address()); }

std::vector<results::SummarySample> SummaryWindow::TracedSamples() const { return impl_->trace->Samples(); }

void SummaryWindow::SetTraceSource(std::unique_ptr<results::TraceSource> source) {
    impl_->SetWhole(false);
    impl_->source = std::move(source);
    impl_->wholeRow->setVisible(impl_->source != nullptr);
}

void SummaryWindow::SetWholeRun(bool on) { impl_->SetWhole(on); }
bool SummaryWindow::WholeRun() const { return impl_->whole; }
const results::TraceSeries& SummaryWindow::WholeRunSeries() const { return impl_->series; }
bool SummaryWindow::WholeRunReading() const { return impl_->reach.reading; }

SummaryWindow::WholeRunDetail SummaryWindow::WholeRunDetailNow() const {
    const auto& d = impl_->detail;
    return {impl_->trace->Detail(), d.reading, d.reads, d.firstSeq, d.lastSeq};
}

void SummaryWindow::SetWholeRunBins(std::size_t bins) {
    impl_->SetWhole(false);
    impl_->series = results::TraceSeries(bins);
}

void SummaryWindow::SaveAsCsv(const std::string& path) {
    Refresh();
    std::vector<std::string> captions;
    captions.reserve(results::kSummaryColumns);
    for (int c = 0; c < results::kSummaryColumns; ++c) captions.emplace_back(results::SummaryCaption(c));
    stores::AtomicFile file(path);
    stores::WriteCsv(captions, Rows(), file);
    file.Commit();
}

QWidget* SummaryWindow::Widget() const { return impl_->window.get(); }

}  // namespace results
