// The run's summary through the real main window and summary window, over
// the simulated network: runs of several passes where hosts answer, stop and
// answer again, and every figure of the summary set against the report
// list's rows of the same run.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QKeySequence>
#include <QMenu>
#include <QPixmap>
#include <QRadioButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <QTimer>
#include <algorithm>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <thread>

#include "platform/stores/RecordWriter.h"
#include "platform/vcl/Export.h"
#include "platform/vcl/ShortCut.h"
#include "results/EchoText.h"
#include "results/window/SummaryTrace.h"
#include "results/window/SummaryWindow.h"
#include "tests/frontend/KorvidFixture.h"
#include "tests/support/Files.h"

namespace {

using simnet::Host;
using Table = std::vector<std::vector<std::string>>;
using Texts = std::vector<std::string>;

// The summary's clock: echo k of the run (from 1) happens at kBase + k s.
constexpr std::int64_t kBase = 86400000LL * 3 + 3600000LL * 9;  // 09:00:00 UTC
simnet::ScriptedIcmp* g_net = nullptr;
std::int64_t EchoClock() { return kBase + g_net->EchoCount() * 1000; }

std::string TimeText(std::int64_t ms) {
    const time_t t = static_cast<time_t>(ms / 1000);
    tm u{};
    gmtime_r(&t, &u);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", u.tm_hour, u.tm_min, u.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

// What the summary of one address must say, worked out from the list's
// rows alone, row after row.
struct Expected {
    std::string address;
    long sent = 0, replies = 0, minRtt = 0, maxRtt = 0, sum = 0, lastRtt = -1;
    bool lastAnswered = false;
    std::string status;
    long changes = 0, changePass = 0;
    std::int64_t changeAt = 0;
    std::vector<std::pair<bool, long>> echoes;  // answered, rtt

    // The window's row. Loss and the average are rounded half up by hand
    // here: tenths of a percent and microseconds; round trips show in ms to
    // the microsecond.
    Texts Row() const {
        const long lost = sent - replies;
        std::string loss;
        if (lost == 0 || replies == 0) {
            loss = lost == 0 ? "0" : "100";
        } else {
            long tenths = (lost * 1000 * 2 + sent) / (2 * sent);
            tenths = std::min(999L, std::max(1L, tenths));
            loss = std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "");
        }
        std::string avg = "*";
        if (replies) {
            const long us = (sum * 1000 * 2 + replies) / (2 * replies);
            char text[32];
            std::snprintf(text, sizeof text, "%ld.%03ld", us / 1000, us % 1000);
            avg = text;
        }
        auto ms = [&](long v) { return replies ? std::to_string(v) + ".000" : std::string("*"); };
        return {address,
                std::to_string(sent),
                std::to_string(replies),
                loss,
                ms(minRtt),
                avg,
                ms(maxRtt),
                lastAnswered ? std::to_string(lastRtt) + ".000" : "*",
                status,
                std::to_string(changes),
                changes ? std::to_string(changePass) : "",
                changes ? TimeText(changeAt) : ""};
    }
};

std::vector<Expected> FromRows(const Table& rows) {
    std::vector<Expected> out;
    std::map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const auto [it, added] = at.try_emplace(row[0], out.size());
        if (added) {
            out.emplace_back();
            out.back().address = row[0];
        }
        Expected& e = out[it->second];
        const bool answered = row[4] == "Received";
        const long rtt = answered ? std::stol(row[1]) : 0;
        ++e.sent;
        if (e.sent > 1 && answered != e.lastAnswered) {
            ++e.changes;
            e.changePass = e.sent;
            e.changeAt = kBase + static_cast<std::int64_t>(i + 1) * 1000;
        }
        if (answered) {
            e.minRtt = e.replies ? std::min(e.minRtt, rtt) : rtt;
            e.maxRtt = e.replies ? std::max(e.maxRtt, rtt) : rtt;
            ++e.replies;
            e.sum += rtt;
            e.lastRtt = rtt;
        }
        e.lastAnswered = answered;
        e.status = row[4];
        e.echoes.emplace_back(answered, rtt);
    }
    return out;
}

Table RowsOf(const std::vector<Expected>& expected) {
    Table t;
    for (const auto& e : expected) t.push_back(e.Row());
    return t;
}

// RFC 4180 records: quoted fields with doubled quotes, CRLF ends.
Table ParseCsv(const std::string& text, bool* crlf) {
    Table records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;
    *crlf = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            record.push_back(field);
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            record.push_back(field);
            field.clear();
            records.push_back(record);
            record.clear();
            ++i;
        } else if (c == '\n') {
            *crlf = false;
        } else {
            field += c;
        }
    }
    return records;
}

class SummaryTest : public KorvidTest {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        KorvidTest::SetUp();
        g_net = &net;
        form->Summary().SetClock(&EchoClock);
    }
    void TearDown() override {
        KorvidTest::TearDown();
        g_net = nullptr;
    }

    results::SummaryWindow* Open() {
        form->SummaryClick(form);
        // It leaves the focus where it was: the user moves to it.
        form->SummaryWindow()->Widget()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form->SummaryWindow()->Widget()));
        return form->SummaryWindow();
    }
    QTableView* TableOf(results::SummaryWindow* w) const { return w->Widget()->findChild<QTableView*>(); }
    QAbstractButton* Button(results::SummaryWindow* w, const QString& text) const {
        for (QAbstractButton* b : w->Widget()->findChildren<QAbstractButton*>())
            if (b->text() == text) return b;
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
    // The table as it shows, cell by cell, through the view's model.
    Table Shown(results::SummaryWindow* w) const {
        QAbstractItemModel* m = TableOf(w)->model();
        Table t;
        for (int r = 0; r < m->rowCount(); ++r) {
            Texts row;
            for (int c = 0; c < m->columnCount(); ++c)
                row.push_back(m->index(r, c).data().toString().toStdString());
            t.push_back(row);
        }
        return t;
    }
    std::vector<Expected> Only(const std::vector<Expected>& all, bool (*keep)(const Expected&)) {
        std::vector<Expected> out;
        for (const auto& e : all)
            if (keep(e)) out.push_back(e);
        return out;
    }

    // Five hosts over six passes of 10.0.0.1 .. 10.0.0.5:
    //   .1 answers every pass, its round trip moving (1, 2, 3 ms, ...);
    //   .2 answers, stops for passes 3 and 4, answers again;
    //   .3 never answers;
    //   .4 is silent in pass 1 and answers from pass 2 on;
    //   .5 answers until its network becomes unreachable in pass 6.
    void ScriptPasses() {
        net.onSend = [this](const simnet::Echo& echo) {
            if (echo.destination != simnet::Addr("10.0.0.1")) return;
            const int p = ++pass_;
            net.SetHost("10.0.0.1", Host{true, static_cast<std::uint32_t>(1 + p % 3), 64, 0, -1});
            net.SetHost("10.0.0.2", Host{p != 3 && p != 4, static_cast<std::uint32_t>(p * 2), 64, 0, -1});
            net.SetHost("10.0.0.4", Host{p >= 2, 7, 64, 0, -1});
            if (p < 6)
                net.SetHost("10.0.0.5", Host{true, static_cast<std::uint32_t>(10 + p), 64, 0, -1});
            else
                net.SetHost("10.0.0.5", Host{false, 0, 0, 0, -1, icmpapi::IP_DEST_HOST_UNREACHABLE});
        };
    }
    int pass_ = 0;
};

TEST_F(SummaryTest, EveryFigureOfEveryAddressAgreesWithTheListsRows) {
    ScriptPasses();
    Range("10.0.0.1", "10.0.0.5", "6");
    Start();
    ASSERT_EQ(net.EchoCount(), 30);
    const auto expected = FromRows(Rows());
    ASSERT_EQ(expected.size(), 5u);

    // The store itself, figure by figure.
    const results::SummaryStore& store = form->Summary();
    ASSERT_EQ(store.Addresses(), 5u);
    EXPECT_EQ(store.Pass(), 6u);
    for (const auto& e : expected) {
        SCOPED_TRACE(e.address);
        const std::size_t slot = store.Find(e.address);
        ASSERT_LT(slot, store.Slots());
        const results::SummaryFigures f = store.Figures(slot);
        EXPECT_EQ(f.sent, static_cast<std::uint32_t>(e.sent));
        EXPECT_EQ(f.replies, static_cast<std::uint32_t>(e.replies));
        if (e.replies) {
            EXPECT_EQ(f.minRttMicros, static_cast<std::uint32_t>(e.minRtt) * 1000u);
            EXPECT_EQ(f.maxRttMicros, static_cast<std::uint32_t>(e.maxRtt) * 1000u);
            EXPECT_EQ(f.sumRttMicros, static_cast<std::uint64_t>(e.sum) * 1000u);
        }
        EXPECT_EQ(f.lastAnswered, e.lastAnswered);
        EXPECT_EQ(f.status, e.status);
        EXPECT_EQ(f.changes, static_cast<std::uint32_t>(e.changes));
        if (e.changes) {
            EXPECT_EQ(f.changePass, static_cast<std::uint32_t>(e.changePass));
            EXPECT_EQ(f.changeAtMs, e.changeAt);
        }
    }
    // The script's own story, so that the rows cannot agree by accident.
    EXPECT_EQ(expected[1].changes, 2);
    EXPECT_EQ(expected[1].changePass, 5);
    EXPECT_EQ(expected[2].changes, 0);
    EXPECT_EQ(expected[3].changePass, 2);
    EXPECT_EQ(expected[4].status, "ERROR: Destination host unreachable");

    // The window, opened from the list's context menu, shows the same.
    ShowAndActivate(form);
    form->ListView1->SetFocus();
    vcl_testing::ChooseFromNextPopup("Summary\u2026");
    QTest::keyClick(form->ListView1->Widget(), Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(vcl_testing::WaitForPopupChoice());
    results::SummaryWindow* window = form->SummaryWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->Visible());
    EXPECT_EQ(Shown(window), RowsOf(expected));
    EXPECT_EQ(window->Rows(), RowsOf(expected));
}

// The list's rows written with one more column before Status, as a new
// column would put it there: the summary is fed the echoes' results, never
// a row's cells, so not one of its figures moves.
TEST_F(SummaryTest, AColumnAddedBeforeStatusChangesNoSummaryFigure) {
    ScriptPasses();
    Range("10.0.0.1", "10.0.0.5", "6");
    Start();
    ASSERT_EQ(net.EchoCount(), 30);
    // Every cell of the store's table but the change times: the second
    // run's clock runs 30 echoes later.
    const auto figures = [this] {
        const results::SummaryStore& store = form->Summary();
        Table t;
        for (std::size_t slot = 0; slot < store.Slots(); ++slot) {
            if (!store.Used(slot)) continue;
            Texts row;
            for (int c = 0; c < results::kSummaryColumns; ++c)
                if (c != results::kColChangeTime) row.push_back(results::SummaryCell(store, slot, c));
            t.push_back(row);
        }
        return t;
    };
    const Table plain = figures();
    ASSERT_EQ(plain.size(), 5u);

    struct ExtraColumn : stores::RowWriter {
        const stores::RowWriter* rows = nullptr;
        std::size_t Cells(std::uint32_t record) const override {
            const std::size_t n = rows->Cells(record);
            return n > results::kColumnStatus ? n + 1 : n;
        }
        void WriteCell(std::uint32_t record, std::size_t column, std::string& out) const override {
            if (column == results::kColumnStatus && Cells(record) > rows->Cells(record)) {
                out = "extra";
                return;
            }
            rows->WriteCell(record, column > results::kColumnStatus ? column - 1 : column, out);
        }
    } extra;
    extra.rows = &form->Echoes();
    form->ListView1->SetRowWriter(&extra);
    struct Restore {
        TKorvidForm* form;
        ~Restore() { form->ListView1->SetRowWriter(&form->Echoes()); }
    } restore{form};
    pass_ = 0;
    Start();
    ASSERT_EQ(net.EchoCount(), 60);
    ASSERT_EQ(form->ListView1->Items().Item(0).SubItems().Strings(3), "extra") << "the rows have the column";
    EXPECT_EQ(figures(), plain);
}

TEST_F(SummaryTest, FiltersShowExactlyTheAddressesTheyName) {
    ScriptPasses();
    Range("10.0.0.1", "10.0.0.5", "6");
    Start();
    const auto expected = FromRows(Rows());
    results::SummaryWindow* window = Open();

    const struct {
        Qt::Key key;
        results::SummaryFilter filter;
        bool (*keep)(const Expected&);
        std::size_t count;
    } cases[] = {
        {Qt::Key_C, results::SummaryFilter::Changed, [](const Expected& e) { return e.changes > 0; }, 3},
        {Qt::Key_N, results::SummaryFilter::NoReplyNow, [](const Expected& e) { return !e.lastAnswered; }, 2},
        {Qt::Key_A, results::SummaryFilter::All, [](const Expected&) { return true; }, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        // From the keyboard: the filters' accelerators.
        // (A button's accelerator clicks it after Qt's short animation.)
        QTest::keyClick(window->Widget()->focusWidget(), c.key, Qt::AltModifier);
        vcl_testing::PumpUntil([&] { return window->Filter() == c.filter; }, 2000);
        EXPECT_EQ(window->Filter(), c.filter);
        const auto want = Only(expected, c.keep);
        EXPECT_EQ(want.size(), c.count);
        EXPECT_EQ(Shown(window), RowsOf(want));
    }
    // And by a click on the radio button.
    QTest::mouseClick(Button(window, QStringLiteral("&Changed")), Qt::LeftButton);
    EXPECT_EQ(Shown(window), RowsOf(Only(expected, [](const Expected& e) { return e.changes > 0; })));
}

TEST_F(SummaryTest, SortingByHeaderAndBySortBy) {
    ScriptPasses();
    Range("10.0.0.1", "10.0.0.5", "6");
    Start();
    auto expected = FromRows(Rows());
    results::SummaryWindow* window = Open();
    QHeaderView* header = TableOf(window)->horizontalHeader();
    // Avg RTT: .3 has none and comes first; then by the exact average.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(results::kColAvgRtt) + 5, header->height() / 2));
    EXPECT_EQ(window->SortColumn(), results::kColAvgRtt);
    std::stable_sort(expected.begin(), expected.end(), [](const Expected& a, const Expected& b) {
        if (!a.replies || !b.replies) return !a.replies && b.replies;
        return a.sum * b.replies < b.sum * a.replies;
    });
    EXPECT_EQ(Shown(window), RowsOf(expected));
    // A second click: descending.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(results::kColAvgRtt) + 5, header->height() / 2));
    EXPECT_TRUE(window->SortDescending());
    // Ties (.2 and .4 average 7 ms) stay in the run's order.
    std::stable_sort(expected.begin(), expected.end(), [](const Expected& a, const Expected& b) {
        if (!a.replies || !b.replies) return a.replies && !b.replies;
        return a.sum * b.replies > b.sum * a.replies;
    });
    EXPECT_EQ(Shown(window), RowsOf(expected));
    // Sort by: back to the run's order, through the combo box.
    auto* sortBy = window->Widget()->findChild<QComboBox*>();
    ASSERT_NE(sortBy, nullptr);
    sortBy->setCurrentIndex(0);
    window->Widget()->findChild<QCheckBox*>()->setChecked(false);
    EXPECT_EQ(window->SortColumn(), -1);
    EXPECT_EQ(Shown(window), RowsOf(FromRows(Rows())));
}

TEST_F(SummaryTest, TraceOfTheSelectedAddressMarksTheEchoesWithoutReply) {
    ScriptPasses();
    Range("10.0.0.1", "10.0.0.5", "6");
    Start();
    const auto expected = FromRows(Rows());
    results::SummaryWindow* window = Open();
    ASSERT_TRUE(window->Select("10.0.0.2"));
    EXPECT_EQ(window->TracedAddress(), "10.0.0.2");
    const auto samples = window->TracedSamples();
    const Expected& two = expected[1];
    ASSERT_EQ(samples.size(), two.echoes.size());
    for (std::size_t k = 0; k < samples.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(samples[k].answered, two.echoes[k].first);
        EXPECT_EQ(static_cast<long>(samples[k].rttMs), two.echoes[k].second);
        // .2 is the second address: its echo of pass p is echo 5(p-1)+2.
        EXPECT_EQ(samples[k].atMs, kBase + static_cast<std::int64_t>(5 * k + 2) * 1000);
    }
    // Selecting with the keyboard moves the trace along.
    QTest::keyClick(TableOf(window), Qt::Key_Down);
    EXPECT_EQ(window->TracedAddress(), "10.0.0.3");
    auto* trace = window->Widget()->findChild<results::SummaryTrace*>();
    ASSERT_NE(trace, nullptr);
    EXPECT_EQ(trace->accessibleDescription().toStdString(), "10.0.0.3: last 6 echoes, 6 without a reply");
    QTest::keyClick(TableOf(window), Qt::Key_Up);
    EXPECT_EQ(trace->accessibleDescription().toStdString(),
              "10.0.0.2: last 6 echoes, 2 without a reply, 2.000 to 12.000 ms")
        << "round trips to the microsecond, as the table shows them";
    QTest::keyClick(TableOf(window), Qt::Key_Down);

    // Drawn: a red cross at every echo without a reply, the line's colour at
    // every reply, at the screen's own density (2x in the 2x run).
    ASSERT_TRUE(window->Select("10.0.0.2"));
    trace->resize(400, 160);
    const QPixmap picture = trace->grab();
    const qreal ratio = trace->devicePixelRatioF();
    EXPECT_EQ(picture.devicePixelRatio(), ratio);
    EXPECT_EQ(picture.width(), qRound(400 * ratio));
    const QImage image = picture.toImage();
    for (std::size_t k = 0; k < samples.size(); ++k) {
        const QPointF at = trace->PlaceOf(k) * ratio;
        const QColor c = image.pixelColor(qRound(at.x()), qRound(at.y()));
        if (samples[k].answered) {
            EXPECT_EQ(c.rgb(), trace->palette().color(QPalette::Highlight).rgb()) << k;
        } else {
            EXPECT_GT(c.red(), 150) << k;
            EXPECT_LT(c.green(), 100) << k;
        }
    }
}

TEST_F(SummaryTest, TheTableFollowsTheRunAtTheFrameRateNotAtEveryEcho) {
    // 10.0.0.0 .. 10.0.15.255 times out everywhere except a few.
    net.SetHost("10.0.0.7", Host{true, 3, 64, 0, -1});
    net.recordEchoes = false;
    results::SummaryWindow* window = Open();
    QTableView* table = TableOf(window);
    vcl_testing::PaintCounter paints;
    table->viewport()->installEventFilter(&paints);
    std::size_t rowsDuringTheRun = 0;
    net.onSend = [&](const simnet::Echo&) {
        // A pause longer than a frame: the loop call after this echo finds
        // the frame due. The window's frames go by the wall clock (a timer),
        // so the pause, an echo slower than a frame, is the case itself.
        if (net.EchoCount() == 1500) std::this_thread::sleep_for(std::chrono::milliseconds(60));
        if (net.EchoCount() == 1600) rowsDuringTheRun = static_cast<std::size_t>(table->model()->rowCount());
    };
    Range("10.0.0.0", "10.0.15.255", "1");
    Start();
    ASSERT_EQ(net.EchoCount(), 4096);
    EXPECT_GE(rowsDuringTheRun, 1u) << "rows reach the window while the run is going on";
    EXPECT_LE(rowsDuringTheRun, 1600u);
    EXPECT_LT(paints.paints, 4096 / 8) << "painted at frames, not for every echo";
    // The last frame and the last order come by themselves.
    ASSERT_TRUE(vcl_testing::PumpUntil([&] { return table->model()->rowCount() == 4096; }));
    vcl_testing::PumpUntil([&] { return Shown(window).size() == 4096 && Shown(window)[4095][1] == "1"; });
    EXPECT_EQ(Shown(window), RowsOf(FromRows(Rows())));
}

TEST_F(SummaryTest, StartClearsTheSummaryAndGivesItsMemoryBack) {
    ScriptPasses();
    Range("10.0.0.1", "10.0.0.5", "6");
    Start();
    results::SummaryWindow* window = Open();
    ASSERT_EQ(window->Rows().size(), 5u);
    ASSERT_TRUE(window->Select("10.0.0.2"));

    // A Start that goes no further than clearing the list clears it too.
    {
        vcl_testing::ModalDialogs dialogs;
        form->edtTimes->SetText("x");
        Start();
        EXPECT_EQ(dialogs.Texts(), Texts{"Size / Timeout must be  a Number!"});
    }
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(form->Summary().Addresses(), 0u);
    EXPECT_LE(form->Summary().MemoryBytes(), 64u);
    ASSERT_TRUE(vcl_testing::PumpUntil([&] { return TableOf(window)->model()->rowCount() == 0; }));
    EXPECT_EQ(window->TracedAddress(), "") << "the cleared address is not traced";

    net.onSend = nullptr;
    Range("10.0.0.8", "10.0.0.9", "2");
    Start();
    window->Refresh();
    EXPECT_EQ(Shown(window), RowsOf(FromRows(Rows())));
    EXPECT_EQ(Shown(window).size(), 2u);
}

TEST_F(SummaryTest, SingleHostRunIsOneAddressWithAPassForEveryEcho) {
    resolver.Set("gw.example", {"10.1.2.3"});
    net.onSend = [this](const simnet::Echo&) {
        const long long n = net.EchoCount();
        net.SetHost("10.1.2.3", Host{n != 2 && n != 3, static_cast<std::uint32_t>(n), 60, 0, -1});
    };
    Fill("gw.example", "5");
    Start();
    const auto expected = FromRows(Rows());
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_EQ(expected[0].address, "10.1.2.3 [gw.example]");
    EXPECT_EQ(expected[0].changePass, 4);
    results::SummaryWindow* window = Open();
    EXPECT_EQ(Shown(window), RowsOf(expected));
    EXPECT_EQ(form->Summary().Pass(), 5u);
}

// The round trip the library measured to the microsecond reaches the
// summary as it is; the row keeps the record's whole milliseconds.
TEST_F(SummaryTest, RoundTripsFromTheLibraryShowToTheMicrosecond) {
    Host host{true, 4, 60, 0, -1};
    host.rttMicros = 4'021;
    net.SetHost("10.1.2.3", host);
    Fill("10.1.2.3", "1");
    Start();
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0][1], "4");
    results::SummaryWindow* window = Open();
    const Table shown = Shown(window);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(std::count(shown[0].begin(), shown[0].end(), "4.021"), 4)
        << "least, average, greatest and last";
}

// A range keeps every address's trace to the microsecond as well, and its
// description says so.
TEST_F(SummaryTest, TracesOfARangeKeepTheMicroseconds) {
    for (const char* address : {"10.0.0.1", "10.0.0.2"}) {
        Host host{true, 4, 60, 0, -1};
        host.rttMicros = 4'021;
        net.SetHost(address, host);
    }
    Range("10.0.0.1", "10.0.0.2", "3");
    Start();
    results::SummaryWindow* window = Open();
    ASSERT_TRUE(window->Select("10.0.0.2"));
    const auto samples = window->TracedSamples();
    ASSERT_EQ(samples.size(), 3u);
    for (const results::SummarySample& s : samples) {
        EXPECT_TRUE(s.answered);
        EXPECT_EQ(s.rttMicros, 4021u);
        EXPECT_EQ(s.rttMs, 4u);
    }
    auto* trace = window->Widget()->findChild<results::SummaryTrace*>();
    ASSERT_NE(trace, nullptr);
    EXPECT_EQ(trace->accessibleDescription().toStdString(),
              "10.0.0.2: last 3 echoes, 0 without a reply, 4.021 to 4.021 ms");
}

TEST_F(SummaryTest, CsvHoldsWhatTheTableShows) {
    // A host name with a comma and quotes makes a field that must be quoted.
    resolver.Set("a,\"b\"", {"10.1.2.3"});
    net.SetHost("10.1.2.3", Host{true, 4, 60, 0, -1});
    Fill("a,\"b\"", "3");
    Start();
    results::SummaryWindow* window = Open();
    ASSERT_EQ(window->Rows().size(), 1u);
    ASSERT_EQ(window->Rows()[0][0], "10.1.2.3 [a,\"b\"]");

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("summary.csv").toStdString();
    vcl_testing::ModalDialogs dialogs;
    dialogs.Then(vcl_testing::SaveTo(path));
    QTest::mouseClick(Button(window, QStringLiteral("&Save as CSV\u2026")), Qt::LeftButton);
    ASSERT_EQ(dialogs.Seen().size(), 1u);
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.substr(0, text.find("\r\n")),
              "IP Address,Sent,Replies,Loss %,Min RTT,Avg RTT,Max RTT,Last RTT,Status,Changes,"
              "Last Change Pass,Last Change Time");
    EXPECT_NE(text.find("\"10.1.2.3 [a,\"\"b\"\"]\",3,3,0,4.000,4.000,4.000,4.000,Received,0,,\r\n"),
              std::string::npos)
        << text;
    bool crlf = false;
    Table records = ParseCsv(text, &crlf);
    EXPECT_TRUE(crlf);
    ASSERT_FALSE(records.empty());
    records.erase(records.begin());
    EXPECT_EQ(records, window->Rows());

    // A range, filtered and sorted: the file follows the table.
    ScriptPasses();
    Range("10.0.0.1", "10.0.0.5", "6");
    Start();
    window->SetFilter(results::SummaryFilter::Changed);
    window->SetSort(results::kColChangePass, true);
    window->SaveAsCsv(path);
    records = ParseCsv(ReadFile(path), &crlf);
    ASSERT_EQ(records.size(), 4u);
    records.erase(records.begin());
    EXPECT_EQ(records, Shown(window));
    EXPECT_EQ(records[0][0], "10.0.0.5") << "changed last, at pass 6";

    // A folder that is not there: the reason, and nothing written.
    try {
        window->SaveAsCsv(dir.filePath("missing/summary.csv").toStdString());
        ADD_FAILURE() << "saved into a missing folder";
    } catch (const vcl::ESaveError& e) {
        EXPECT_NE(std::string(e.what()).find("missing/summary.csv"), std::string::npos) << e.what();
    }
}

TEST_F(SummaryTest, CtrlIOpensItFromEveryControlAndTypesNothing) {
    ShowAndActivate(form);
    form->edtFrom->SetText("10.0.0.1");
    form->chkEnd->SetChecked(true);  // so that the end field takes the focus too
    for (vcl::TWinControl* control :
         std::vector<vcl::TWinControl*>{form->edtFrom, form->edtTo, form->edtTimeout, form->edtSize,
                                        form->edtTimes, form->chkEnd, form->ListView1, form->DisplayMemo}) {
        SCOPED_TRACE(control->Name());
        if (form->SummaryWindow()) form->SummaryWindow()->Close();
        ShowAndActivate(form);
        control->SetFocus();
        const std::string text = form->edtFrom->Text() + form->edtTo->Text() + form->edtTimes->Text();
        QTest::keyClick(control->Widget(), Qt::Key_I, Qt::ControlModifier);
        ASSERT_NE(form->SummaryWindow(), nullptr);
        EXPECT_TRUE(form->SummaryWindow()->Visible());
        EXPECT_EQ(form->edtFrom->Text() + form->edtTo->Text() + form->edtTimes->Text(), text);
    }
    // A window of its own, never modal: the main window goes on working.
    QWidget* w = form->SummaryWindow()->Widget();
    EXPECT_TRUE(w->isWindow());
    EXPECT_EQ(w->parentWidget(), nullptr);
    EXPECT_EQ(w->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    net.SetHost("10.0.0.1", Host{true, 2, 64, 0, -1});
    form->edtTo->SetText("10.0.0.1");
    Start();
    EXPECT_EQ(net.EchoCount(), 1);
    form->SummaryWindow()->Refresh();
    EXPECT_EQ(form->SummaryWindow()->Rows().size(), 1u);
}

TEST_F(SummaryTest, ShortCutRefusesTextThatNamesNoKey) {
    for (const char* keys : {"", "Ctrl+Nothing", "Ctrl+", "Alt+Shift"}) {
        SCOPED_TRACE(keys);
        EXPECT_THROW(new vcl::TShortCut(form, form, keys), rtl::Exception);
    }
    // And the list's entry, below a separator in its one context menu (the
    // run's pacing choices after it), names the key it shares with the
    // window.
    ShowAndActivate(form);
    form->ListView1->SetFocus();
    Texts menu;
    QTest::keyClick(form->ListView1->Widget(), Qt::Key_F10, Qt::ShiftModifier);
    // The menu is open once the key has been handled: it has no loop of its own.
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr);
    for (QAction* action : popup->actions())
        menu.push_back(action->isSeparator()
                           ? "-"
                           : (action->text() + "|" + action->shortcut().toString(QKeySequence::PortableText))
                                 .toStdString());
    popup->close();
    EXPECT_EQ(menu, (Texts{"Copy|Ctrl+C", "Select All|Ctrl+A", "-", "Save as CSV\u2026|", "-",
                           "Summary\u2026|Ctrl+I", "Save Run\u2026|Ctrl+S", "Open Run\u2026|Ctrl+O",
                           "Echoes at once|", "Interval|"}));
}

TEST_F(SummaryTest, KeyboardReachesEveryControlAndEachHasAName) {
    ScriptPasses();
    Range("10.0.0.1", "10.0.0.5", "2");
    Start();
    results::SummaryWindow* window = Open();
    QWidget* w = window->Widget();
    EXPECT_EQ(QApplication::focusWidget(), TableOf(window)) << "opens with the focus in the table";
    // Tab goes round every control that takes the focus, back to the table.
    std::vector<QWidget*> seen;
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen.push_back(QApplication::focusWidget());
        if (QApplication::focusWidget() == TableOf(window)) break;
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), TableOf(window));
    std::vector<std::string> names;
    for (QWidget* s : seen) {
        const QString name =
            s->accessibleName().isEmpty()
                ? qobject_cast<QAbstractButton*>(s) ? qobject_cast<QAbstractButton*>(s)->text() : QString()
                : s->accessibleName();
        names.push_back(name.toStdString());
    }
    // "Whole run" follows the table (the main window's summary reads the
    // run's file); its "Fit all" and the trace only while it is checked.
    EXPECT_EQ(names,
              (Texts{"Whole run", "&All", "Sort by", "&Descending", "&Save as CSV\u2026", "Addresses"}));
    auto* trace = w->findChild<results::SummaryTrace*>();
    EXPECT_EQ(trace->accessibleName(), "Round-trip trace");
    // Esc hides the window; the store no longer calls it.
    QTest::keyClick(TableOf(window), Qt::Key_Escape);
    EXPECT_FALSE(window->Visible());
}

}  // namespace
