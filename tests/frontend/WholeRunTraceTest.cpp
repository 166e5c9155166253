// The summary's trace of an address's whole run: the series as the run's
// database gives it (the current run's file, read while its writer adds to
// it, and a saved run), its bins once it outgrows them, the zoom and pan of
// the trace (wheel, drag, keys, "Fit all"), the last echoes' view staying
// the default, and the same in the main window and in an opened run's
// window. Over the simulated network.
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "frontend/RunTraceSource.h"
#include "frontend/RunWindow.h"
#include "results/run/RunStore.h"
#include "results/window/SummaryTrace.h"
#include "results/window/SummaryWindow.h"
#include "results/window/TraceSeries.h"
#include "tests/frontend/KorvidFixture.h"
#include "tests/results/run/RunTesting.h"

namespace {

using results::TraceBin;
using results::TraceEcho;
using results::TraceSeries;
using simnet::Host;

constexpr std::uint32_t kA = 0x0A000001;  // 10.0.0.1
constexpr std::uint32_t kB = 0x0A000002;  // 10.0.0.2

// Echoes of every outcome for two addresses, one of them also pinged by a
// name: replies to the microsecond, time-outs, ICMP errors.
std::vector<run::RunEcho> Table(const run::RunSettings& s, int first, int count) {
    const struct {
        std::uint32_t address;
        const char* name;
        std::uint32_t status;
        std::int64_t rttUs;
    } kinds[] = {{kA, "", 0, 1234},  {kB, "", 0, 800},   {kA, "", 11010, 0},  {kA, "gw.example", 0, 5},
                 {kA, "", 11003, 0}, {kB, "", 11013, 0}, {kA, "", 0, 250000}, {kA, "gw.example", 11010, 0}};
    std::vector<run::RunEcho> out;
    for (int i = first; i < first + count; ++i) {
        const auto& k = kinds[static_cast<std::size_t>(i) % std::size(kinds)];
        run::RunEcho e;
        e.timeUs = s.startedUs + i * 1'000'000LL + 17;
        e.address = k.address;
        e.name = k.name;
        e.status = k.status;
        e.rttUs = k.rttUs + i;
        if (k.status != 0) e.rttUs = 0;
        e.ttl = e.status == 0 ? 64 : 0;
        e.replySize = e.status == 0 ? 32 : 0;
        e.pass = i + 1;
        out.push_back(e);
    }
    return out;
}

// What the trace must show of `address` (by `name`) from the echoes.
std::vector<TraceEcho> Expected(const std::vector<run::RunEcho>& echoes, std::uint32_t address,
                                const std::string& name) {
    std::vector<TraceEcho> out;
    for (std::size_t i = 0; i < echoes.size(); ++i) {
        const run::RunEcho& e = echoes[i];
        if (e.address != address || e.name != name) continue;
        TraceEcho t;
        t.atMs = (e.timeUs + e.rttUs) / 1000;
        t.answered = e.status == 0;
        t.rttMicros = t.answered ? static_cast<std::uint32_t>(e.rttUs) : 0;
        t.seq = static_cast<std::int64_t>(i + 1);  // the file numbers them from 1 in the order written
        out.push_back(t);
    }
    return out;
}

// The echoes of a series of one echo a bin.
std::vector<TraceEcho> EchoesOf(const TraceSeries& s) {
    EXPECT_EQ(s.EchoesPerBin(), 1u);
    std::vector<TraceEcho> out;
    for (std::size_t i = 0; i < s.Bins().size(); ++i) {
        const TraceBin& b = s.Bins()[i];
        out.push_back({b.firstMs, b.Answered() ? b.maxMicros : 0, b.Answered(), s.FirstSeq(i)});
    }
    return out;
}

// Takes from `source` until it has read all that is there.
bool ReadAll(results::TraceSource& source, std::vector<TraceEcho>& out, std::size_t least = 0) {
    results::TraceSource::Reach reach;
    return vcl_testing::PumpUntil([&] {
        source.Take(out, reach);
        return !reach.reading && reach.error.empty() && out.size() >= least;
    });
}

// Shows `window` with its trace read from `store`'s file and `address`
// chosen; its trace, or null after a failure it reports.
results::SummaryTrace* ShowChosen(results::SummaryWindow& window, const run::RunStore& store,
                                  const char* address) {
    window.SetTraceSource(std::make_unique<RunTraceSource>([&store] { return store.Path(); }, true));
    window.Show();
    if (!QTest::qWaitForWindowExposed(window.Widget())) {
        ADD_FAILURE() << "the summary window was never shown";
        return nullptr;
    }
    window.Refresh();
    if (!window.Select(address)) {
        ADD_FAILURE() << address << " is not in the summary";
        return nullptr;
    }
    return window.Widget()->findChild<results::SummaryTrace*>();
}

class WholeRunTraceTest : public KorvidTest {
protected:
    run_testing::TempFolder temp_;
    run_testing::CacheHome home_{temp_.Path() + "/cache"};
    std::string Saved() const { return temp_.Path() + "/run.vantrel"; }
};

// A bin per echo, then pairs, fours...: the counts, and each bin's least and
// greatest round trip, are those of the echoes it holds; a time before the
// one before is kept at that one.
TEST(TraceSeriesTest, BinsMergeInPairsKeepingEveryEchoCounted) {
    for (const std::size_t echoes : {1u, 7u, 8u, 9u, 33u, 1000u}) {
        SCOPED_TRACE(echoes);
        TraceSeries s(8);
        std::vector<TraceEcho> all;
        for (std::size_t i = 0; i < echoes; ++i) {
            TraceEcho e{static_cast<std::int64_t>(i * 10 - (i % 5 == 4 ? 25 : 0)),
                        static_cast<std::uint32_t>((i * 7919) % 1000), i % 3 != 1};
            if (!e.answered) e.rttMicros = 0;
            all.push_back(e);
            s.Add(e);
        }
        ASSERT_LE(s.Bins().size(), 8u);
        EXPECT_EQ(s.Echoes(), echoes);
        std::size_t at = 0;
        std::int64_t last = INT64_MIN;
        std::uint64_t lost = 0;
        for (const auto& b : s.Bins()) {
            ASSERT_LE(b.echoes, s.EchoesPerBin());
            std::uint32_t lo = UINT32_MAX, hi = 0, missed = 0;
            for (std::size_t k = at; k < at + b.echoes; ++k) {
                last = std::max(last, all[k].atMs);
                if (!all[k].answered) {
                    ++missed;
                    continue;
                }
                lo = std::min(lo, all[k].rttMicros);
                hi = std::max(hi, all[k].rttMicros);
            }
            EXPECT_EQ(b.lost, missed);
            if (b.Answered()) {
                EXPECT_EQ(b.minMicros, lo);
                EXPECT_EQ(b.maxMicros, hi);
            }
            EXPECT_EQ(b.lastMs, last);
            EXPECT_LE(b.firstMs, b.lastMs);
            at += b.echoes;
            lost += missed;
        }
        EXPECT_EQ(at, echoes);
        EXPECT_EQ(s.Lost(), lost);
        for (std::size_t i = 1; i < s.Bins().size(); ++i)
            EXPECT_LE(s.Bins()[i - 1].lastMs, s.Bins()[i].firstMs);
    }
}

// The current run's file, read while its writer goes on adding to it, and
// the same run saved: each address's series is its echoes, every outcome.
TEST_F(WholeRunTraceTest, RunFile_SeriesOfAnAddressIsItsEchoesLiveAndSaved) {
    const run::RunSettings settings = run_testing::Settings();
    run::RunStore store(temp_.Path(), settings);
    std::vector<run::RunEcho> echoes = Table(settings, 0, 40);
    for (const auto& e : echoes) store.Add(e);
    store.Flush();

    const struct {
        results::TraceSource::Address address;
        std::uint32_t number;
        std::string name;
    } cases[] = {{{"10.0.0.1", true, kA}, kA, ""},
                 {{"10.0.0.2", true, kB}, kB, ""},
                 {{"10.0.0.1 [gw.example]", false, 0}, kA, "gw.example"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.label);
        RunTraceSource live([&store] { return store.Path(); }, true);
        live.Start(c.address);
        std::vector<TraceEcho> read;
        ASSERT_TRUE(ReadAll(live, read));
        EXPECT_EQ(read, Expected(echoes, c.number, c.name));
        ASSERT_FALSE(read.empty());

        // Echoes written after the reading reached the end come too.
        const std::vector<run::RunEcho> more = Table(settings, static_cast<int>(echoes.size()), 16);
        for (const auto& e : more) store.Add(e);
        store.Flush();
        echoes.insert(echoes.end(), more.begin(), more.end());
        const std::vector<TraceEcho> expected = Expected(echoes, c.number, c.name);
        ASSERT_TRUE(ReadAll(live, read, expected.size()));
        EXPECT_EQ(read, expected);
    }

    store.SaveTo(Saved());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.label);
        RunTraceSource saved([this] { return Saved(); }, false);
        saved.Start(c.address);
        std::vector<TraceEcho> read;
        ASSERT_TRUE(ReadAll(saved, read));
        EXPECT_EQ(read, Expected(echoes, c.number, c.name));
    }

    // No file, or an address the file keeps no echoes of by itself: a reason.
    RunTraceSource none([] { return std::string(); }, true);
    none.Start({"10.0.0.1", true, kA});
    std::vector<TraceEcho> read;
    results::TraceSource::Reach reach;
    none.Take(read, reach);
    EXPECT_FALSE(reach.error.empty());
    EXPECT_FALSE(reach.reading);
    EXPECT_TRUE(read.empty());
}

// The view's span and place after each action, from a trace of 1000 echoes
// a second apart zoomed twice to the middle quarter.
TEST_F(WholeRunTraceTest, Trace_WheelDragAndKeysZoomAndPan) {
    TraceSeries series;
    constexpr std::int64_t kStart = 1'766'300'000'000;
    for (int i = 0; i < 1000; ++i)
        series.Add({kStart + i * 1000, static_cast<std::uint32_t>(1000 + i), i % 10 != 3});
    const double whole = 999000;

    enum class Act { Wheel, ShiftWheel, Drag, Key, FitAll };
    const struct {
        const char* what;
        Act act;
        double amount;  // wheel notches, pixels dragged, or the key
        double at;      // where, as a fraction of the plot's width
        double v0, v1;  // expected, relative to the start
    } cases[] = {
        {"wheel in at the middle", Act::Wheel, 1, 0.5, 499500 - 0.4 * 249750, 499500 + 0.4 * 249750},
        {"wheel out at the middle", Act::Wheel, -1, 0.5, 499500 - 0.625 * 249750, 499500 + 0.625 * 249750},
        {"wheel in at the left edge", Act::Wheel, 1, 0, 374625, 374625 + 0.8 * 249750},
        {"wheel in at the right edge", Act::Wheel, 1, 1, 624375 - 0.8 * 249750, 624375},
        {"shift+wheel pans back", Act::ShiftWheel, 1, 0.5, 374625 - 24975, 624375 - 24975},
        {"drag right pans back", Act::Drag, 0.25, 0.5, 374625 - 0.25 * 249750, 624375 - 0.25 * 249750},
        {"drag left pans on", Act::Drag, -0.5, 0.5, 374625 + 0.5 * 249750, 624375 + 0.5 * 249750},
        {"+ zooms in", Act::Key, Qt::Key_Plus, 0.5, 499500 - 62437.5, 499500 + 62437.5},
        {"- zooms out", Act::Key, Qt::Key_Minus, 0.5, 249750, 749250},
        {"left pans back", Act::Key, Qt::Key_Left, 0.5, 374625 - 24975, 624375 - 24975},
        {"right pans on", Act::Key, Qt::Key_Right, 0.5, 374625 + 24975, 624375 + 24975},
        {"Home goes to the start", Act::Key, Qt::Key_Home, 0.5, 0, 249750},
        {"End goes to the end", Act::Key, Qt::Key_End, 0.5, whole - 249750, whole},
        {"0 fits all", Act::Key, Qt::Key_0, 0.5, 0, whole},
        {"Fit all", Act::FitAll, 0, 0.5, 0, whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        results::SummaryTrace trace;
        trace.resize(640, 240);
        trace.show();
        trace.SetTrace(QStringLiteral("10.0.0.1"), {});
        trace.SetWholeRun(&series);
        trace.SeriesChanged(QStringLiteral("10.0.0.1"), QString());
        ASSERT_TRUE(trace.ShowsAll());
        EXPECT_EQ(trace.focusPolicy(), Qt::StrongFocus);
        QTest::keyClick(&trace, Qt::Key_Plus);
        QTest::keyClick(&trace, Qt::Key_Plus);
        ASSERT_NEAR(trace.ViewFirstMs() - kStart, 374625, 1e-6);
        ASSERT_NEAR(trace.ViewLastMs() - kStart, 624375, 1e-6);
        ASSERT_FALSE(trace.ShowsAll());

        const QRectF plot = trace.PlotArea();
        const QPointF at(plot.left() + c.at * plot.width(), plot.center().y());
        switch (c.act) {
            case Act::Wheel:
            case Act::ShiftWheel: {
                QWheelEvent wheel(at, trace.mapToGlobal(at), QPoint(),
                                  QPoint(0, static_cast<int>(c.amount * 120)), Qt::NoButton,
                                  c.act == Act::ShiftWheel ? Qt::ShiftModifier : Qt::NoModifier,
                                  Qt::NoScrollPhase, false);
                QApplication::sendEvent(&trace, &wheel);
                break;
            }
            case Act::Drag: {
                const QPointF to = at + QPointF(c.amount * plot.width(), 0);
                QMouseEvent press(QEvent::MouseButtonPress, at, trace.mapToGlobal(at), Qt::LeftButton,
                                  Qt::LeftButton, Qt::NoModifier);
                QMouseEvent move(QEvent::MouseMove, to, trace.mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                                 Qt::NoModifier);
                QMouseEvent release(QEvent::MouseButtonRelease, to, trace.mapToGlobal(to), Qt::LeftButton,
                                    Qt::NoButton, Qt::NoModifier);
                QApplication::sendEvent(&trace, &press);
                QApplication::sendEvent(&trace, &move);
                QApplication::sendEvent(&trace, &release);
                break;
            }
            case Act::Key: QTest::keyClick(&trace, static_cast<Qt::Key>(static_cast<int>(c.amount))); break;
            case Act::FitAll: trace.FitAll(); break;
        }
        EXPECT_NEAR(trace.ViewFirstMs() - kStart, c.v0, 1e-6);
        EXPECT_NEAR(trace.ViewLastMs() - kStart, c.v1, 1e-6);
        EXPECT_EQ(trace.ShowsAll(), c.v1 - c.v0 >= whole);
    }
}

// As the series grows: shown whole it stays whole, shown up to its end it
// moves with the end, shown elsewhere it stays where it is; it never pans
// or zooms out past the run.
TEST_F(WholeRunTraceTest, Trace_FollowsTheRunAsItGrows) {
    const struct {
        const char* what;
        std::function<void(results::SummaryTrace&)> before;
        double v0, v1;  // after 100 more echoes, relative to the start
    } cases[] = {
        {"whole", [](results::SummaryTrace&) {}, 0, 199000},
        {"at the end", [](results::SummaryTrace& t) { t.ZoomBy(0.5, 1); }, 199000 - 49500, 199000},
        {"in the middle", [](results::SummaryTrace& t) { t.ZoomBy(0.5, 0.5); }, 24750, 74250},
        {"past the start", [](results::SummaryTrace& t) { t.ZoomBy(0.5, 0.5), t.PanBy(-5); }, 0, 49500},
        {"out past the whole", [](results::SummaryTrace& t) { t.ZoomBy(8); }, 0, 199000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TraceSeries series;
        for (int i = 0; i < 100; ++i) series.Add({i * 1000, 2000, true});
        results::SummaryTrace trace;
        trace.SetTrace(QStringLiteral("10.0.0.1"), {});
        trace.SetWholeRun(&series);
        trace.SeriesChanged(QStringLiteral("10.0.0.1"), QString());
        c.before(trace);
        for (int i = 100; i < 200; ++i) series.Add({i * 1000, 2000, true});
        trace.SeriesChanged(QStringLiteral("10.0.0.1"), QString());
        EXPECT_NEAR(trace.ViewFirstMs(), c.v0, 1e-6);
        EXPECT_NEAR(trace.ViewLastMs(), c.v1, 1e-6);
    }
}

// The summary window over a run file: unchecked "Whole run" is today's
// trace of the last echoes, look and all; checked, the trace is every echo
// of the address from the file, and "Fit all" shows it whole again.
TEST_F(WholeRunTraceTest, SummaryWindow_LastEchoesByDefault_WholeRunWhenChosen) {
    const run::RunSettings settings = run_testing::Settings();
    run::RunStore store(temp_.Path(), settings);
    const std::vector<run::RunEcho> echoes = Table(settings, 0, 200);
    results::SummaryStore summary;
    for (const auto& e : echoes) {
        store.Add(e);
        summary.Record(TRunWindow::EchoOf(e, settings.size));
    }
    store.Flush();

    results::SummaryWindow plain(summary, QApplication::font());
    results::SummaryWindow window(summary, QApplication::font());
    window.SetTraceSource(std::make_unique<RunTraceSource>([&store] { return store.Path(); }, true));
    QWidget* w = window.Widget();
    QCheckBox* whole = nullptr;
    for (auto* b : w->findChildren<QCheckBox*>())
        if (b->accessibleName() == QStringLiteral("Whole run")) whole = b;
    ASSERT_NE(whole, nullptr);
    QPushButton* fitAll = nullptr;
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->accessibleName() == QStringLiteral("Fit all")) fitAll = b;
    ASSERT_NE(fitAll, nullptr);
    for (const auto* p : plain.Widget()->findChildren<QCheckBox*>())
        EXPECT_FALSE(p->accessibleName() == QStringLiteral("Whole run") && p->isVisibleTo(plain.Widget()));

    for (results::SummaryWindow* each : {&plain, &window}) {
        each->Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(each->Widget()));
        each->Refresh();
        ASSERT_TRUE(each->Select("10.0.0.1"));
    }
    auto* trace = w->findChild<results::SummaryTrace*>();
    auto* plainTrace = plain.Widget()->findChild<results::SummaryTrace*>();
    ASSERT_NE(trace, nullptr);
    ASSERT_NE(plainTrace, nullptr);

    // The default: the last echoes, as without a source.
    EXPECT_TRUE(whole->isVisible());
    EXPECT_FALSE(whole->isChecked());
    EXPECT_FALSE(fitAll->isVisible());
    EXPECT_FALSE(window.WholeRun());
    EXPECT_EQ(trace->focusPolicy(), Qt::NoFocus);
    const std::size_t slot = summary.Find("10.0.0.1");
    const auto last = summary.Trace(slot);
    ASSERT_EQ(last.size(), results::SummaryStore::kTraceLength);
    EXPECT_EQ(window.TracedSamples().size(), last.size());
    EXPECT_EQ(trace->accessibleDescription(), plainTrace->accessibleDescription());
    EXPECT_TRUE(trace->accessibleDescription().contains(QStringLiteral("last 24 echoes")));
    plainTrace->resize(trace->size());
    const QImage before = trace->grab().toImage();
    EXPECT_EQ(before, plainTrace->grab().toImage());

    // Chosen by its mnemonic: the whole run of the address.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    // (A button's accelerator clicks it after Qt's short animation.)
    QTest::keyClick(w->focusWidget(), Qt::Key_W, Qt::AltModifier);
    ASSERT_TRUE(vcl_testing::PumpUntil([&] { return whole->isChecked(); }, 2000));
    ASSERT_TRUE(window.WholeRun());
    const std::vector<TraceEcho> expected = Expected(echoes, kA, "");
    ASSERT_TRUE(vcl_testing::PumpUntil(
        [&] { return !window.WholeRunReading() && window.WholeRunSeries().Echoes() == expected.size(); }));
    EXPECT_EQ(EchoesOf(window.WholeRunSeries()), expected);
    EXPECT_TRUE(fitAll->isVisible());
    EXPECT_FALSE(fitAll->isEnabled());  // it shows all already
    EXPECT_EQ(trace->focusPolicy(), Qt::StrongFocus);
    EXPECT_TRUE(trace->accessibleDescription().contains(
        QStringLiteral("10.0.0.1: whole run, %1 echoes").arg(expected.size())));
    EXPECT_NE(trace->grab().toImage(), before);
    EXPECT_EQ(trace->size(), plainTrace->size());

    // Tab reaches the trace after "Whole run"; zoomed in, "Fit all" too.
    auto* table = w->findChild<QTableView*>();
    ASSERT_NE(table, nullptr);
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), whole);
    QTest::keyClick(whole, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), trace);
    QTest::keyClick(trace, Qt::Key_Plus);
    EXPECT_FALSE(trace->ShowsAll());
    EXPECT_TRUE(fitAll->isEnabled());
    whole->setFocus();
    QTest::keyClick(whole, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), fitAll);
    QTest::keyClick(w->focusWidget(), Qt::Key_F, Qt::AltModifier);
    EXPECT_TRUE(vcl_testing::PumpUntil([&] { return trace->ShowsAll(); }, 2000));

    // Another address: its own whole run.
    ASSERT_TRUE(window.Select("10.0.0.2"));
    const std::vector<TraceEcho> second = Expected(echoes, kB, "");
    ASSERT_TRUE(vcl_testing::PumpUntil(
        [&] { return !window.WholeRunReading() && window.WholeRunSeries().Echoes() == second.size(); }));
    EXPECT_EQ(EchoesOf(window.WholeRunSeries()), second);

    // Unchecked, the last echoes again, exactly as before.
    ASSERT_TRUE(window.Select("10.0.0.1"));
    whole->click();
    EXPECT_FALSE(window.WholeRun());
    EXPECT_FALSE(fitAll->isVisible());
    EXPECT_EQ(trace->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(trace->grab().toImage(), before);
}

// Hidden and shown again, the whole run is read anew and shows the times it
// showed: a view inside the run stays where it was, one at the run's end
// moves to its end with its span kept, as the run went on meanwhile.
TEST_F(WholeRunTraceTest, SummaryWindow_HiddenAndShownAgain_KeepsTheTimesShown) {
    const run::RunSettings settings = run_testing::Settings();
    run::RunStore store(temp_.Path(), settings);
    results::SummaryStore summary;
    auto add = [&](int first, int count) {
        for (const auto& e : Table(settings, first, count)) {
            store.Add(e);
            summary.Record(TRunWindow::EchoOf(e, settings.size));
        }
        store.Flush();
    };
    add(0, 400);
    results::SummaryWindow window(summary, QApplication::font());
    auto* trace = ShowChosen(window, store, "10.0.0.1");
    ASSERT_NE(trace, nullptr);
    window.SetWholeRun(true);
    auto readAgain = [&](std::size_t echoes) {
        return vcl_testing::PumpUntil(
            [&] { return !window.WholeRunReading() && window.WholeRunSeries().Echoes() == echoes; });
    };
    ASSERT_TRUE(readAgain(Expected(Table(settings, 0, 400), kA, "").size()));

    trace->ZoomBy(0.25, 0.3);
    const double first = trace->ViewFirstMs(), last = trace->ViewLastMs();
    ASSERT_FALSE(trace->ShowsAll());
    window.Widget()->hide();
    window.Show();
    ASSERT_TRUE(readAgain(Expected(Table(settings, 0, 400), kA, "").size()));
    EXPECT_FALSE(trace->ShowsAll());
    EXPECT_DOUBLE_EQ(trace->ViewFirstMs(), first);
    EXPECT_DOUBLE_EQ(trace->ViewLastMs(), last);

    trace->ShowEnd();
    const double span = trace->ViewLastMs() - trace->ViewFirstMs();
    window.Widget()->hide();
    add(400, 200);
    window.Refresh();
    window.Show();
    const std::vector<TraceEcho> all = Expected(Table(settings, 0, 600), kA, "");
    ASSERT_TRUE(readAgain(all.size()));
    EXPECT_FALSE(trace->ShowsAll());
    EXPECT_DOUBLE_EQ(trace->ViewLastMs(), static_cast<double>(all.back().atMs));
    EXPECT_DOUBLE_EQ(trace->ViewLastMs() - trace->ViewFirstMs(), span);

    // Fit all stays fit all.
    trace->FitAll();
    window.Widget()->hide();
    window.Show();
    ASSERT_TRUE(readAgain(all.size()));
    EXPECT_TRUE(trace->ShowsAll());
}

// Zoomed in where the series keeps bins of several echoes, the trace draws
// the echoes of the span shown one by one as the file has them, read again
// for that span; zoomed out, the bins again; panned past the span read, the
// next span; at the end of a live run, the echoes added since. With every
// echo a bin of its own there is nothing to read again.
TEST_F(WholeRunTraceTest, SummaryWindow_ZoomedIn_DrawsTheFilesEchoesOneByOne) {
    const run::RunSettings settings = run_testing::Settings();
    run::RunStore store(temp_.Path(), settings);
    results::SummaryStore summary;
    int written = 0;
    auto add = [&](int count) {
        for (const auto& e : Table(settings, written, count)) {
            store.Add(e);
            summary.Record(TRunWindow::EchoOf(e, settings.size));
        }
        written += count;
        store.Flush();
    };
    // Half of them the address's: more than four a pixel column of the
    // trace shown whole.
    add(16000);
    results::SummaryWindow window(summary, QApplication::font());
    auto* trace = ShowChosen(window, store, "10.0.0.1");
    ASSERT_NE(trace, nullptr);
    ASSERT_LT(trace->PlotArea().width() * 4, 8000);
    const auto readAll = [&] {
        const std::size_t all = Expected(Table(settings, 0, written), kA, "").size();
        return vcl_testing::PumpUntil(
            [&] { return !window.WholeRunReading() && window.WholeRunSeries().Echoes() == all; });
    };
    // The echoes the last frame drew, and those of the file in the view.
    const auto drawn = [&] {
        trace->grab();
        const auto& d = trace->LastDrawn();
        std::vector<TraceEcho> out;
        for (std::size_t i = d.firstBin; d.series && i < d.endBin; ++i) {
            const TraceBin& b = d.series->Bins()[i];
            EXPECT_EQ(b.echoes, 1u);
            out.push_back({b.firstMs, b.Answered() ? b.maxMicros : 0, b.Answered(), d.series->FirstSeq(i)});
        }
        return out;
    };
    const auto inView = [&] {
        std::vector<TraceEcho> out;
        for (const auto& e : Expected(Table(settings, 0, written), kA, ""))
            if (e.atMs >= std::floor(trace->ViewFirstMs()) && e.atMs <= trace->ViewLastMs()) out.push_back(e);
        return out;
    };
    // Zoomed to a span of about six of the address's echoes (two seconds apart).
    const auto zoomIn = [&](double at) {
        trace->FitAll();
        trace->ZoomBy(12000 / (trace->ViewLastMs() - trace->ViewFirstMs()), at);
    };
    const auto detailDrawn = [&] {
        return vcl_testing::PumpUntil([&] { return window.WholeRunDetailNow().drawn != nullptr; });
    };

    // Every echo a bin: the series itself, no second read.
    window.SetWholeRun(true);
    ASSERT_TRUE(readAll());
    ASSERT_EQ(window.WholeRunSeries().EchoesPerBin(), 1u);
    zoomIn(0.5);
    EXPECT_EQ(drawn(), inView());
    EXPECT_EQ(trace->LastDrawn().series, &window.WholeRunSeries());
    EXPECT_EQ(window.WholeRunDetailNow().reads, 0u);

    // 8000 echoes of the address in at most 16 bins: 512 echoes a bin.
    window.SetWholeRunBins(16);
    window.SetWholeRun(true);
    ASSERT_TRUE(readAll());
    ASSERT_EQ(window.WholeRunSeries().EchoesPerBin(), 512u);
    zoomIn(0.5);
    // Until the window's next look takes the span, it says it reads.
    EXPECT_TRUE(window.WholeRunDetailNow().reading);
    EXPECT_TRUE(trace->accessibleDescription().endsWith(QStringLiteral("reading the echoes shown\u2026")));
    ASSERT_TRUE(detailDrawn());
    EXPECT_FALSE(trace->accessibleDescription().contains(QStringLiteral("reading")));
    std::vector<TraceEcho> want = inView();
    ASSERT_GE(want.size(), 5u);
    EXPECT_EQ(drawn(), want);
    EXPECT_TRUE(trace->LastDrawn().oneByOne);
    EXPECT_EQ(window.WholeRunDetailNow().reads, 1u);
    EXPECT_TRUE(std::any_of(want.begin(), want.end(), [](const TraceEcho& e) { return !e.answered; }));

    // Zoomed out: the bins.
    trace->FitAll();
    EXPECT_EQ(window.WholeRunDetailNow().drawn, nullptr);
    trace->grab();
    EXPECT_EQ(trace->LastDrawn().series, &window.WholeRunSeries());

    // Panned on, span by span: each read when the view leaves the last.
    zoomIn(0.1);
    ASSERT_TRUE(detailDrawn());
    const std::uint64_t reads = window.WholeRunDetailNow().reads;
    for (int step = 0; step < 100 && window.WholeRunDetailNow().reads == reads; ++step) {
        trace->PanBy(10);
        if (window.WholeRunDetailNow().reads == reads) {
            EXPECT_EQ(drawn(), inView());
        }
    }
    EXPECT_EQ(window.WholeRunDetailNow().reads, reads + 1);
    ASSERT_TRUE(detailDrawn());
    EXPECT_EQ(drawn(), inView());

    // At the end of the live run: the echoes added since, one by one.
    trace->ShowEnd();
    ASSERT_TRUE(detailDrawn());
    EXPECT_EQ(drawn(), inView());
    const std::uint64_t before = window.WholeRunDetailNow().reads;
    add(40);
    window.Refresh();
    ASSERT_TRUE(readAll());
    ASSERT_TRUE(detailDrawn());
    want = inView();
    EXPECT_EQ(want.back(), Expected(Table(settings, 0, written), kA, "").back());
    EXPECT_EQ(drawn(), want);
    EXPECT_EQ(window.WholeRunDetailNow().reads, before);
}

// Through the main window's own run, then the same run saved and opened in
// a window of its own: both summaries offer the whole run, and it is the
// run's echoes of the address as the list shows them.
TEST_F(WholeRunTraceTest, MainWindowAndOpenedRun_OfferTheWholeRun) {
    Host fine{true, 3};
    net.SetHost("10.0.0.7", fine);
    int sent = 0;
    std::vector<std::pair<bool, std::uint32_t>> script;  // answered, rtt in µs
    net.onSend = [&](const simnet::Echo&) {
        ++sent;
        Host h{sent % 4 != 2, static_cast<std::uint32_t>(1 + sent % 5)};
        if (sent % 7 == 0) {
            h.answers = false;
            h.status = icmpapi::IP_DEST_HOST_UNREACHABLE;
        }
        net.SetHost("10.0.0.7", h);
        script.emplace_back(h.answers, h.answers ? h.rttMs * 1000 : 0);
    };
    Fill("10.0.0.7", "40");
    Start();
    ASSERT_TRUE(Idle());
    ASSERT_EQ(Rows().size(), 40u);
    ASSERT_EQ(script.size(), 40u);

    const auto check = [&](results::SummaryWindow& window,
                           const std::vector<std::pair<bool, std::uint32_t>>& script,
                           const std::vector<std::vector<std::string>>& rows) {
        window.Refresh();
        ASSERT_TRUE(window.Select("10.0.0.7"));
        window.SetWholeRun(true);
        ASSERT_TRUE(window.WholeRun());
        ASSERT_TRUE(vcl_testing::PumpUntil(
            [&] { return !window.WholeRunReading() && window.WholeRunSeries().Echoes() == script.size(); }));
        const std::vector<TraceEcho> got = EchoesOf(window.WholeRunSeries());
        ASSERT_EQ(got.size(), script.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].answered, script[i].first);
            EXPECT_EQ(got[i].rttMicros, script[i].second);
            if (got[i].answered) {
                EXPECT_EQ(rows[i][1], std::to_string(got[i].rttMicros / 1000));
            }
        }
        EXPECT_EQ(window.WholeRunSeries().Lost(),
                  static_cast<std::uint64_t>(
                      std::count_if(script.begin(), script.end(), [](const auto& s) { return !s.first; })));
    };

    form->SummaryClick(nullptr);
    ASSERT_NE(form->SummaryWindow(), nullptr);
    {
        SCOPED_TRACE("main window");
        check(*form->SummaryWindow(), script, Rows());
    }

    ASSERT_NE(form->Run(), nullptr);
    form->Run()->SaveTo(Saved());
    const auto firstScript = script;
    const auto firstRows = Rows();

    // The next Start: "Whole run" stays checked and reads the new run's file.
    results::SummaryWindow& summary = *form->SummaryWindow();
    const std::string firstFile = form->Run()->Path();
    script.clear();
    sent = 0;
    Fill("10.0.0.7", "9");
    Start();
    ASSERT_TRUE(Idle());
    ASSERT_NE(form->Run()->Path(), firstFile);
    ASSERT_EQ(script.size(), 9u);
    EXPECT_TRUE(summary.WholeRun());
    {
        SCOPED_TRACE("the next run");
        check(summary, script, Rows());
    }
    // Hidden, it lets go of the file; shown again, it reads it anew.
    summary.Close();
    summary.Show();
    summary.Refresh();
    ASSERT_TRUE(summary.Select("10.0.0.7"));
    ASSERT_TRUE(vcl_testing::PumpUntil(
        [&] { return !summary.WholeRunReading() && summary.WholeRunSeries().Echoes() == script.size(); }));
    form->OpenRun(Saved());
    ASSERT_EQ(form->RunWindows().size(), 1u);
    TRunWindow* opened = form->RunWindows().front();
    opened->SummaryClick(nullptr);
    ASSERT_NE(opened->SummaryWindow(), nullptr);
    {
        SCOPED_TRACE("opened run");
        check(*opened->SummaryWindow(), firstScript, firstRows);
    }
}

}  // namespace
