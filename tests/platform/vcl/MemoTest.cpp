// The memo: its lines, what its view lays out and paints, scrolling,
// selecting and copying with the keyboard and the mouse, word wrap, and what
// assistive technology reads from it.
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "platform/stores/RecordWriter.h"
#include "platform/vcl/Vcl.h"
#include "platform/views/common/FrameClock.h"
#include "platform/views/log/LogView.h"
#include "tests/support/vcl/VclTesting.h"

using namespace vcl;
using views::FrameIntervalMs;

namespace {

// Records of one line while they wait and of four once told so, each line
// the record's own text, ASCII or not.
class FakeLines : public stores::LineWriter {
public:
    std::vector<std::string> texts;
    std::vector<bool> done;
    std::uint32_t Add(std::string text) {
        texts.push_back(std::move(text));
        done.push_back(false);
        return static_cast<std::uint32_t>(texts.size() - 1);
    }
    mutable int writes = 0;  // lines written, LineUnits's included
    std::size_t Lines(std::uint32_t record) const override { return done[record] ? 4 : 1; }
    void WriteLine(std::uint32_t record, std::size_t line, std::string& out) const override {
        ++writes;
        out.clear();
        if (line >= Lines(record)) return;
        if (line == 3) return;
        out = (done[record] ? "done " : "waiting ") + std::to_string(line) + " " + texts[record];
    }
    int LineUnits(std::uint32_t record, std::size_t line) const override {
        std::string text;
        WriteLine(record, line, text);
        for (const char c : text)
            if (static_cast<unsigned char>(c) >= 0x80) return -1;
        return static_cast<int>(text.size());
    }
};

class MemoTest : public vcl_testing::VclTest {
protected:
    void SetUp() override {
        VclTest::SetUp();
        form = new TForm(app());
        form->SetClientWidth(300);
        form->SetClientHeight(120);
        memo = new TMemo(form);
        memo->SetParent(form);
        memo->SetAlign(TAlign::alClient);
        memo->SetReadOnly(true);
        memo->SetColor(clSilver);
        memo->SetScrollBars(TScrollStyle::ssVertical);
    }

    QAbstractScrollArea* View() const { return qobject_cast<QAbstractScrollArea*>(memo->Widget()); }
    QWidget* Viewport() const { return View()->viewport(); }

    QAccessibleTextInterface* Text() const {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(View());
        return a ? a->textInterface() : nullptr;
    }
    std::string AccessibleText() const {
        QAccessibleTextInterface* t = Text();
        return t ? t->text(0, t->characterCount()).toStdString() : "<no text interface>";
    }

    // Shows the form and lets the view catch up with its lines.
    void ShowAndSettle() {
        form->Show();
        Settle();
    }
    // The view brings itself up to date at the next frame of the display,
    // its scroll bars within a tenth of a second: waits until nothing is
    // due, then lets the repaint it asked for happen.
    void Settle() {
        auto* view = static_cast<views::LogView*>(View());
        EXPECT_TRUE(QTest::qWaitFor([view] { return !view->Pending(); }, 5000));
        // What the view does in turn (its own layout, then the repaint
        // that asks for) takes a few passes of the loop.
        for (int pass = 0; pass < 4; ++pass) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    // Where a character is drawn, in the viewport; empty when not on screen.
    QRect CharRect(int offset) const {
        const QRect global = Text()->characterRect(offset);
        if (global.isNull()) return {};
        return QRect(Viewport()->mapFromGlobal(global.topLeft()), global.size());
    }
    // The text offset of a viewport point, as assistive technology asks it.
    int OffsetAt(QPoint local) const { return Text()->offsetAtPoint(Viewport()->mapToGlobal(local)); }
    // The line under a viewport point.
    std::string LineAt(QPoint local) const {
        int start = 0, end = 0;
        return Text()->textAtOffset(OffsetAt(local), QAccessible::LineBoundary, &start, &end).toStdString();
    }

    std::string CopyWithKeys() {
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(View(), Qt::Key_C, Qt::ControlModifier);
        return QGuiApplication::clipboard()->text().toStdString();
    }

    // What the lines say must be what assistive technology reads.
    void ExpectLines(const std::vector<std::string>& expected) {
        TStrings& lines = memo->Lines();
        ASSERT_EQ(lines.Count(), static_cast<int>(expected.size()));
        std::string text, joined;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(lines.Strings(static_cast<int>(i)), expected[i]) << "line " << i;
            text += expected[i] + "\n";
            joined += (i ? "\n" : "") + expected[i];
        }
        EXPECT_EQ(lines.Text(), text);
        EXPECT_EQ(AccessibleText(), joined);
        EXPECT_EQ(Text()->characterCount(), QString::fromStdString(joined).size());
    }

    TForm* form = nullptr;
    TMemo* memo = nullptr;
};

// --------------------------------------------------------------- the lines

TEST_F(MemoTest, Lines_EchoPatternOfAddAndDeleteLastKeepsEveryLineExact) {
    TStrings& lines = memo->Lines();
    for (int echo = 0; echo < 3; ++echo) {
        lines.Add("Sending 64 bytes to 10.0.0." + std::to_string(echo));
        lines.Delete(lines.Count() - 1);
        lines.Add("Sending 64 bytes to 10.0.0." + std::to_string(echo) + ", Received 64 bytes ");
        lines.Add("Statistics for 10.0.0." + std::to_string(echo));
        lines.Add("64 Bytes Transmitted, 64 Bytes Received in 0 msecs , 0 % Packet Loss");
        lines.Add("");
    }
    ASSERT_EQ(lines.Count(), 12);
    EXPECT_EQ(lines.Strings(4), "Sending 64 bytes to 10.0.0.1, Received 64 bytes ");
    EXPECT_EQ(lines.Strings(11), "");

    std::vector<std::string> expected;
    for (int i = 0; i < 12; ++i) expected.push_back(lines.Strings(i));
    // Deleting inside, at the front and the very last line.
    lines.Delete(5);
    expected.erase(expected.begin() + 5);
    lines.Delete(0);
    expected.erase(expected.begin());
    ExpectLines(expected);
    while (lines.Count() > 0) {
        lines.Delete(lines.Count() - 1);
        expected.pop_back();
        ExpectLines(expected);
    }
    lines.Add("again");
    ExpectLines({"again"});
}

// What assistive technology is told of the changes: a client keeps its
// copy of the text by applying the update (or insert and remove) events at
// their offsets. The log counts the offset of its end as it goes rather than from
// the lines; applied in order, the events must rebuild the text exactly,
// through non-ASCII and surrogate pairs, deletes at the end, inside and at
// the front, and Clear.
QString g_mirror;
QString g_mirrorError;

// Every event of the text and its places, as a screen reader gets them,
// while g_heard is set.
std::vector<std::string>* g_heard = nullptr;

void Hear(QAccessibleEvent* event) {
    std::string told = std::to_string(static_cast<int>(event->type()));
    if (event->type() == QAccessible::TextInserted) {
        const auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
        told += " at " + std::to_string(e->changePosition()) + " +" + e->textInserted().toStdString();
    } else if (event->type() == QAccessible::TextUpdated) {
        const auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
        told += " at " + std::to_string(e->changePosition()) + " -" + e->textRemoved().toStdString() + " +" +
                e->textInserted().toStdString();
    } else if (event->type() == QAccessible::TextRemoved) {
        const auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
        told += " at " + std::to_string(e->changePosition()) + " -" + e->textRemoved().toStdString();
    } else if (event->type() == QAccessible::TextSelectionChanged) {
        const auto* e = static_cast<QAccessibleTextSelectionEvent*>(event);
        told += " from " + std::to_string(e->selectionStart()) + " to " + std::to_string(e->selectionEnd());
    } else if (event->type() == QAccessible::TextCaretMoved) {
        told += " to " + std::to_string(static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition());
    }
    g_heard->push_back(told);
}

void ApplyToMirror(QAccessibleEvent* event) {
    if (g_heard) Hear(event);
    if (event->type() == QAccessible::TextInserted) {
        const auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
        if (e->changePosition() < 0 || e->changePosition() > g_mirror.size())
            g_mirrorError = QStringLiteral("insert outside the text");
        else
            g_mirror.insert(e->changePosition(), e->textInserted());
    } else if (event->type() == QAccessible::TextUpdated) {
        const auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
        if (g_mirror.mid(e->changePosition(), e->textRemoved().size()) != e->textRemoved()) {
            g_mirrorError = QStringLiteral("replaced text is not at its offset: ") + e->textRemoved();
        } else {
            g_mirror.remove(e->changePosition(), e->textRemoved().size());
            g_mirror.insert(e->changePosition(), e->textInserted());
        }
    } else if (event->type() == QAccessible::TextRemoved) {
        const auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
        if (g_mirror.mid(e->changePosition(), e->textRemoved().size()) != e->textRemoved())
            g_mirrorError = QStringLiteral("removed text is not at its offset: ") + e->textRemoved();
        else
            g_mirror.remove(e->changePosition(), e->textRemoved().size());
    }
}

// Assistive technology listening, as the desktop's bridge is when a client
// connects: every update goes to the mirror, from empty, until the scope ends.
class MirrorBridge {
public:
    MirrorBridge() : platform_(QGuiApplicationPrivate::platformIntegration()->accessibility()) {
        g_mirror.clear();
        g_mirrorError.clear();
        if (!platform_) return;
        QAccessible::installUpdateHandler(&ApplyToMirror);
        platform_->setActive(true);
    }
    ~MirrorBridge() {
        if (!platform_) return;
        platform_->setActive(false);
        QAccessible::installUpdateHandler(nullptr);
    }
    MirrorBridge(const MirrorBridge&) = delete;
    MirrorBridge& operator=(const MirrorBridge&) = delete;
    bool Active() const { return platform_ != nullptr; }

private:
    QPlatformAccessibility* platform_;
};

TEST_F(MemoTest, Accessibility_InsertAndRemoveEventsRebuildTheTextAtTheirOffsets) {
    const MirrorBridge bridge;
    ASSERT_TRUE(bridge.Active());
    TStrings& lines = memo->Lines();
    std::vector<std::string> expected;
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(g_mirrorError.isEmpty()) << g_mirrorError.toStdString();
        std::string joined;
        for (std::size_t i = 0; i < expected.size(); ++i) joined += (i ? "\n" : "") + expected[i];
        // The changes are told once a frame: the frame now.
        static_cast<views::LogView*>(View())->FlushFrame();
        ASSERT_TRUE(g_mirrorError.isEmpty()) << g_mirrorError.toStdString();
        EXPECT_EQ(g_mirror.toStdString(), joined);
        EXPECT_EQ(Text()->characterCount(), g_mirror.size());
    };
    const std::string names[] = {"10.0.0.1", "h\xc3\xb6st", "\xf0\x9f\x98\x80.example", ""};
    for (int echo = 0; echo < 40; ++echo) {
        const std::string host = names[echo % 4];
        const std::string first = "Sending 64 bytes to " + host;
        lines.Add(first);
        expected.push_back(first);
        lines.Delete(lines.Count() - 1);
        expected.pop_back();
        for (const std::string& line :
             {first + ", Received 64 bytes ", "Statistics for " + host,
              std::string("64 Bytes Transmitted, 0 bytes received , 100 % Packet Loss"), std::string()}) {
            lines.Add(line);
            expected.push_back(line);
        }
        check("echo");
    }
    // Entries kept as records, as a run adds them, ASCII or not, whose one
    // line goes and comes back as four: their lines are counted without
    // being read.
    FakeLines writer;
    memo->SetLineWriter(&writer);
    const std::string hosts[] = {"10.0.0.2", "h\xc3\xb6st", "10.0.0.3", "\xf0\x9f\x98\x80.example"};
    for (int echo = 0; echo < 12; ++echo) {
        const std::uint32_t record = writer.Add(hosts[echo % 4] + " " + std::to_string(echo));
        memo->AddRecord(record);
        std::string line;
        writer.WriteLine(record, 0, line);
        expected.push_back(line);
        if (echo % 3 == 0) check("an entry waiting");
        ASSERT_TRUE(memo->RemoveLastRecord(record));
        ASSERT_FALSE(memo->RemoveLastRecord(record)) << "its lines are gone";
        expected.pop_back();
        writer.done[record] = true;
        memo->AddRecord(record);
        for (std::size_t i = 0; i < writer.Lines(record); ++i) {
            writer.WriteLine(record, i, line);
            expected.push_back(line);
        }
        if (echo % 2 == 0) check("an entry changed");
    }
    check("echoes");
    // Counted once; then a line inside goes, and the count follows.
    for (int index : {77, 0, 5}) {
        lines.Delete(index);
        expected.erase(expected.begin() + index);
        check("inside");
        lines.Add("after \xc3\xa4");
        expected.push_back("after \xc3\xa4");
        check("added after");
    }
    while (lines.Count() > 150) {
        lines.Delete(lines.Count() - 1);
        expected.pop_back();
    }
    check("from the end");
    memo->Clear();
    expected.clear();
    check("cleared");
    lines.Add("\xf0\x9f\x98\x80");
    lines.Add("two");
    expected = {"\xf0\x9f\x98\x80", "two"};
    check("after clear");
    lines.Delete(1);
    lines.Delete(0);
    expected.clear();
    check("all gone");
}

// With assistive technology listening, a frame's entries reach it in the
// frame's one update: each of their lines is written about once, for that
// update, not as it comes and goes, and the text's length is counted from
// the update without writing them again.
TEST_F(MemoTest, Accessibility_AFramesEntriesAreWrittenOnceForItsUpdate) {
    const MirrorBridge bridge;
    ASSERT_TRUE(bridge.Active());
    auto* view = static_cast<views::LogView*>(View());
    FakeLines writer;
    memo->SetLineWriter(&writer);
    memo->Lines().Add("before the run \xc3\xa4");
    std::string expected = "before the run \xc3\xa4";
    const std::string hosts[] = {"10.0.0.9", "h\xc3\xb6st", "\xf0\x9f\x98\x80.example"};
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        view->FlushFrame();
        writer.writes = 0;
        constexpr int kEchoes = 50;
        for (int echo = 0; echo < kEchoes; ++echo) {
            const std::uint32_t record = writer.Add(hosts[echo % 3] + " " + std::to_string(echo));
            memo->AddRecord(record);
            ASSERT_TRUE(memo->RemoveLastRecord(record));
            writer.done[record] = true;
            memo->AddRecord(record);
            std::string line;
            for (std::size_t i = 0; i < 4; ++i) {
                writer.WriteLine(record, i, line);
                expected += "\n" + line;
            }
        }
        writer.writes -= kEchoes * 4;  // the test's own
        EXPECT_LE(writer.writes, 2) << "written before the frame";
        view->FlushFrame();
        ASSERT_TRUE(g_mirrorError.isEmpty()) << g_mirrorError.toStdString();
        EXPECT_EQ(g_mirror.toStdString(), expected);
        // The update, and the lines on screen laid out for the repaint.
        EXPECT_LT(writer.writes, kEchoes * 4 + 40);
        const int written = writer.writes;
        EXPECT_EQ(Text()->characterCount(), g_mirror.size());
        EXPECT_EQ(writer.writes, written) << "counted by writing the lines again";
    }
}

// Echoes' entries as a run has them: the "Sending" line while the echo
// waits, then four lines for how it ended, the host ASCII or not.
class EchoLines : public stores::LineWriter {
public:
    struct Echo {
        std::string host;
        int outcome = -1;  // -1 while waiting; else an index into kOutcomes
    };
    static constexpr const char* kOutcomes[] = {nullptr, "Request Timed Out", "Destination Host Unreachable"};
    std::vector<Echo> echoes;
    std::size_t Lines(std::uint32_t record) const override { return echoes[record].outcome < 0 ? 1 : 4; }
    void WriteLine(std::uint32_t record, std::size_t line, std::string& out) const override {
        const Echo& e = echoes[record];
        const char* const error = e.outcome < 0 ? nullptr : kOutcomes[e.outcome];
        out = line == 0   ? "Sending 64 bytes to " + e.host
              : line == 1 ? "Statistics for " + e.host
              : line == 2 ? (error ? "64 Bytes Transmitted, 0 bytes received , 100 % Packet Loss"
                                   : "64 Bytes Transmitted, 64 Bytes Received in 0 msecs , 0 % Packet Loss")
                          : "";
        if (line == 0 && e.outcome >= 0)
            out += error ? std::string(", ERROR: ") + error : ", Received 64 bytes ";
        if (line >= Lines(record)) out.clear();
    }
    int LineUnits(std::uint32_t, std::size_t) const override { return -1; }
};

// A record's entry that ends the log changes in place (ChangeRecord); every
// text, place and event of assistive technology comes out as the entry's
// lines taken off before the change and added after it leave them: the entry
// last, with a line added after it, or cleared; a selection before it or in
// it; frames between the request and the reply, after each echo or at the
// end alone; hosts ASCII or not and every outcome, in turn.
TEST_F(MemoTest, Records_AnEntryChangedInPlaceLeavesAllAsTakenOffAndAddedAgain) {
    enum Meanwhile { kNothing, kLineAdded, kCleared };
    enum Place { kNoPlace, kBefore, kInTheEntry };
    enum Frames { kEveryEcho, kAlsoBetween, kAtTheEnd };
    const std::string hosts[] = {"10.0.0.1", "h\xc3\xb6st", "\xf0\x9f\x98\x80.example"};
    auto* const firstView = static_cast<views::LogView*>(View());
    // One run of echoes through a fresh memo, replied one way or the other:
    // what it showed after each reply and each frame, and what it told.
    auto run = [&](Meanwhile meanwhile, Place place, Frames frames, bool inPlace) {
        std::vector<std::string> heard;
        const MirrorBridge bridge;
        EXPECT_TRUE(bridge.Active());
        auto* const m = new TMemo(form);
        m->SetParent(form);
        m->SetBounds(0, 0, 300, 120);
        auto* const view = static_cast<views::LogView*>(m->Widget());
        EXPECT_NE(view, firstView);
        QAccessibleTextInterface* const text = QAccessible::queryAccessibleInterface(view)->textInterface();
        EchoLines writer;
        m->SetLineWriter(&writer);
        g_heard = &heard;
        auto shown = [&](const std::string& step) {
            const auto pos = [](views::Pos p) {
                return std::to_string(p.line) + ":" + std::to_string(p.column);
            };
            heard.push_back(step + "\n" + m->Lines().Text() + "|" +
                            text->text(0, text->characterCount()).toStdString() + "|" +
                            std::to_string(text->characterCount()) + "| selected " + pos(view->Anchor()) +
                            "-" + pos(view->Caret()) + " top " + pos(view->PosAtViewport(QPoint(2, 2))));
        };
        auto frame = [&](const std::string& step) {
            view->FlushFrame();
            shown(step + " framed");
            if (meanwhile == kLineAdded) return;  // the old line reads as the reply's, untold
            EXPECT_EQ(g_mirrorError.toStdString(), "") << step;
            EXPECT_EQ(g_mirror.toStdString(), text->text(0, text->characterCount()).toStdString()) << step;
        };
        for (int echo = 0; echo < 9; ++echo) {
            const std::string step = "echo " + std::to_string(echo);
            if (echo == 3) m->Lines().Add("between \xc3\xa4");
            writer.echoes.push_back({hosts[echo % 3], -1});
            const auto record = static_cast<std::uint32_t>(writer.echoes.size() - 1);
            m->AddRecord(record);
            const std::size_t line = m->Lines().Count() - 1;
            if (place == kBefore && line > 0) view->Select(views::Pos{0, 1}, views::Pos{line - 1, 2});
            if (place == kInTheEntry)
                view->Select(views::Pos{line > 0 ? line - 1 : 0, 1}, views::Pos{line, 4});
            if (meanwhile == kLineAdded && echo % 2 == 1) m->Lines().Add("Unknown Host 'x\xc3\xa9'");
            if (meanwhile == kCleared && echo % 4 == 1) m->Clear();
            if (frames == kAlsoBetween) frame(step + " waiting");
            const int outcome = echo / 3;
            if (inPlace) {
                m->ChangeRecord(record, [&] { writer.echoes[record].outcome = outcome; });
            } else {
                m->RemoveLastRecord(record);
                writer.echoes[record].outcome = outcome;
                m->AddRecord(record);
            }
            shown(step + " replied");
            if (frames != kAtTheEnd) frame(step);
        }
        frame("the end");
        g_heard = nullptr;
        delete m;
        return heard;
    };
    for (const Meanwhile meanwhile : {kNothing, kLineAdded, kCleared})
        for (const Place place : {kNoPlace, kBefore, kInTheEntry})
            for (const Frames frames : {kEveryEcho, kAlsoBetween, kAtTheEnd}) {
                SCOPED_TRACE("meanwhile " + std::to_string(meanwhile) + ", place " + std::to_string(place) +
                             ", frames " + std::to_string(frames));
                const std::vector<std::string> before = run(meanwhile, place, frames, false);
                const std::vector<std::string> after = run(meanwhile, place, frames, true);
                ASSERT_EQ(after.size(), before.size());
                for (std::size_t i = 0; i < before.size(); ++i) ASSERT_EQ(after[i], before[i]) << "at " << i;
            }
}

TEST_F(MemoTest, Lines_EmptyLinesAndClear) {
    TStrings& lines = memo->Lines();
    lines.Add("");
    ExpectLines({""});
    lines.Add("");
    lines.Add("x");
    ExpectLines({"", "", "x"});
    memo->Clear();
    ExpectLines({});
    lines.Add("after clear");
    ExpectLines({"after clear"});
}

TEST_F(MemoTest, Lines_TextWithLineBreaksAddsOneLineForEachPart) {
    memo->Lines().Add("one\r\ntwo\nthree\rfour");
    ExpectLines({"one", "two", "three", "four"});
}

TEST_F(MemoTest, Lines_ParagraphSeparatorAndNonAsciiStayInsideTheirLine) {
    const std::string odd =
        "a\xE2\x80\xA9"
        "b \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80";  // U+2029, é, an emoji
    memo->Lines().Add(odd);
    memo->Lines().Add("next");
    ExpectLines({odd, "next"});
}

TEST_F(MemoTest, Lines_OutOfRangeRaisesAndLosesNothing) {
    memo->Lines().Add("kept");
    for (int bad : {-1, 1, 1000}) {
        EXPECT_THROW(memo->Lines().Delete(bad), rtl::ERangeError) << bad;
        EXPECT_THROW(memo->Lines().Strings(bad), rtl::ERangeError) << bad;
    }
    ExpectLines({"kept"});
}

// --------------------------------------------------------------- keyboard

TEST_F(MemoTest, ReadOnly_TypingChangesNothingButCtrlACtrlCCopiesAll) {
    memo->Lines().Add("Sending 64 bytes to 127.0.0.1");
    memo->Lines().Add("Statistics for 127.0.0.1");
    QTest::keyClicks(View(), "typed");
    QTest::keyClick(View(), Qt::Key_Return);
    QTest::keyClick(View(), Qt::Key_Backspace);
    QTest::keyClick(View(), Qt::Key_Delete);
    ExpectLines({"Sending 64 bytes to 127.0.0.1", "Statistics for 127.0.0.1"});
    EXPECT_EQ(CopyWithKeys(), "") << "nothing is selected yet";
    QTest::keyClick(View(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(CopyWithKeys(), "Sending 64 bytes to 127.0.0.1\nStatistics for 127.0.0.1");
}

TEST_F(MemoTest, Keys_ShiftMovesSelectAcrossLines) {
    memo->Lines().Add("first line");
    memo->Lines().Add("second");
    ShowAndSettle();
    QTest::keyClick(View(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(View(), Qt::Key_Right);
    QTest::keyClick(View(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(CopyWithKeys(), "irst line\ns");
    QTest::keyClick(View(), Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(CopyWithKeys(), "irst line\nsecond");
}

// --------------------------------------------------------------- the view

TEST_F(MemoTest, Look_SilverBackgroundAndOnlyTheVerticalBar) {
    EXPECT_EQ(View()->palette().color(QPalette::Base), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(View()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(View()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(MemoTest, Add_ScrollsToTheNewestLine) {
    ShowAndSettle();
    for (int i = 0; i < 200; ++i) memo->Lines().Add("line " + std::to_string(i));
    Settle();
    QScrollBar* bar = View()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 150);
    EXPECT_EQ(bar->value(), bar->maximum());
    // The newest line is the last one on screen; the first is off it.
    const int last = Text()->characterCount() - 1;
    const QRect lastChar = CharRect(last);
    ASSERT_FALSE(lastChar.isNull()) << "the newest line is not on screen";
    EXPECT_LE(lastChar.bottom(), Viewport()->height());
    EXPECT_GT(lastChar.bottom() + lastChar.height(), Viewport()->height() - lastChar.height())
        << "the newest line is not at the bottom";
    EXPECT_EQ(LineAt(QPoint(10, lastChar.center().y())), "line 199");
    EXPECT_TRUE(CharRect(0).isNull()) << "the first line is still on screen";

    // Scrolled back to the top, the first lines are there and a new line
    // brings the newest back into view.
    bar->setValue(0);
    EXPECT_EQ(LineAt(QPoint(10, CharRect(0).center().y())), "line 0");
    memo->Lines().Add("line 200");
    Settle();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(LineAt(QPoint(10, CharRect(Text()->characterCount() - 1).center().y())), "line 200");
}

TEST_F(MemoTest, Delete_AtTheEndThenInputBeforeTheFrame_StaysOnTheText) {
    // Last, a line that wraps into more rows than the view has, so the view
    // begins inside it; deleting it leaves the view's first line gone.
    std::string words;
    for (int i = 0; i < 200; ++i) words += "word" + std::to_string(i) + " ";
    for (const int deletions : {1, 9}) {
        SCOPED_TRACE(deletions);
        memo->Clear();
        std::vector<std::string> lines;
        for (int i = 0; i < 30; ++i) lines.push_back("line " + std::to_string(i));
        lines.push_back(words);
        for (const auto& l : lines) memo->Lines().Add(l);
        ShowAndSettle();
        for (int d = 0; d < deletions; ++d) {
            memo->Lines().Delete(memo->Lines().Count() - 1);
            lines.pop_back();
        }
        // Before the next frame, input scrolls from where the view begins.
        QWheelEvent wheel(QPointF(10, 10), Viewport()->mapToGlobal(QPointF(10, 10)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(Viewport(), &wheel);
        QTest::keyClick(View(), Qt::Key_PageUp);
        memo->Lines().Add("NEW LINE");
        lines.push_back("NEW LINE");
        Settle();
        ExpectLines(lines);
        // The new line is laid out as itself, one row under the line before it.
        const QRect newest = CharRect(Text()->characterCount() - 1);
        ASSERT_FALSE(newest.isNull());
        EXPECT_EQ(LineAt(QPoint(10, newest.center().y())), "NEW LINE");
        EXPECT_EQ(LineAt(QPoint(10, newest.center().y() - newest.height())), lines[lines.size() - 2]);
    }
}

// Whether any pixel of a strip of the viewport differs from the background.
bool Inked(const QImage& image, QRect strip, QColor background) {
    strip &= image.rect();
    for (int y = strip.top(); y <= strip.bottom(); ++y)
        for (int x = strip.left(); x <= strip.right(); ++x)
            if (image.pixelColor(x, y) != background) return true;
    return false;
}

TEST_F(MemoTest, Paint_DrawsTheLinesWhereTheyAreLaidOutAndNothingBelow) {
    memo->Lines().Add("WWWWWWWW");
    memo->Lines().Add("");
    memo->Lines().Add("MMMMMMMM");
    ShowAndSettle();
    const QImage image = Viewport()->grab().toImage();
    const QColor silver(0xC0, 0xC0, 0xC0);
    const QRect first = CharRect(0);
    const QRect third = CharRect(10);  // "M" after "WWWWWWWW\n\n"
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(third.isNull());
    EXPECT_LT(first.bottom(), third.top()) << "the lines are not laid out one below the other";
    const int width = Viewport()->width();
    EXPECT_TRUE(Inked(image, QRect(0, first.top(), width, first.height()), silver)) << "line 1 not drawn";
    EXPECT_FALSE(Inked(image, QRect(0, first.bottom() + 1, width, third.top() - first.bottom() - 2), silver))
        << "the empty line was drawn on";
    EXPECT_TRUE(Inked(image, QRect(0, third.top(), width, third.height()), silver)) << "line 3 not drawn";
    EXPECT_FALSE(Inked(image, QRect(0, third.bottom() + 2, width, Viewport()->height()), silver))
        << "something drawn below the last line";
    memo->Clear();
    Settle();
    EXPECT_FALSE(Inked(Viewport()->grab().toImage(), Viewport()->rect(), silver)) << "cleared, still drawn";
}

TEST_F(MemoTest, Paint_APictureTakenBeforeTheFrameShowsTheNewestLines) {
    ShowAndSettle();
    for (int i = 0; i < 200; ++i) memo->Lines().Add("line " + std::to_string(i));
    const QImage image = Viewport()->grab().toImage();  // no frame has passed
    const QRect lastChar = CharRect(Text()->characterCount() - 1);
    ASSERT_FALSE(lastChar.isNull()) << "the picture does not show the newest line";
    EXPECT_TRUE(Inked(image, QRect(0, lastChar.top(), Viewport()->width(), lastChar.height()),
                      QColor(0xC0, 0xC0, 0xC0)));
}

TEST_F(MemoTest, Add_NeverPaintsInsideTheCallAndAtMostOnceAFrame) {
    ShowAndSettle();
    vcl_testing::PaintCounter counter;
    Viewport()->installEventFilter(&counter);
    for (int i = 0; i < 100; ++i) memo->Lines().Add("line " + std::to_string(i));
    EXPECT_EQ(counter.paints, 0) << "a line added painted at once";
    // A run: a line added and the loop given a pass, over and over.
    QElapsedTimer clock;
    clock.start();
    int steps = 0;
    while (clock.elapsed() < 300) {
        memo->Lines().Add("Sending 64 bytes to 127.0.0." + std::to_string(++steps));
        app()->ProcessMessages();
    }
    const qint64 elapsed = clock.elapsed();
    // Changes that stream in repaint at the views' own pace, not every frame.
    const int frames = static_cast<int>(elapsed / views::RepaintIntervalMs(View())) + 2;
    EXPECT_GT(steps, 50);
    EXPECT_GE(counter.paints, 1) << "never painted during the run";
    EXPECT_LE(counter.paints, frames) << steps << " steps in " << elapsed << " ms";
}

TEST_F(MemoTest, WordWrap_LongLineWrapsAtTheWidthAndCopiesAsOneLine) {
    form->SetClientHeight(300);
    std::string line;
    for (int i = 0; i < 30; ++i) line += "word" + std::to_string(i) + " ";
    memo->Lines().Add(line);
    memo->Lines().Add("after");
    ShowAndSettle();
    const int lastOfLong = static_cast<int>(line.size()) - 2;
    const QRect begin = CharRect(0);
    const QRect end = CharRect(lastOfLong);
    ASSERT_FALSE(begin.isNull());
    ASSERT_FALSE(end.isNull());
    EXPECT_GT(end.top(), begin.top() + 2 * begin.height()) << "the long line is not wrapped";
    EXPECT_LE(end.right(), Viewport()->width()) << "wrapped past the edge";
    EXPECT_GT(CharRect(static_cast<int>(line.size()) + 1).top(), end.top()) << "the next line overlaps";
    ExpectLines({line, "after"});
    QTest::keyClick(View(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(CopyWithKeys(), line + "\nafter");

    memo->SetWordWrap(false);
    memo->SetScrollBars(TScrollStyle::ssBoth);
    Settle();
    const QRect unwrapped = CharRect(lastOfLong);
    EXPECT_TRUE(unwrapped.isNull() || unwrapped.top() == CharRect(0).top()) << "still wrapped";
    EXPECT_GT(View()->horizontalScrollBar()->maximum(), 0) << "nothing to scroll to";
}

// --------------------------------------------------------------- the mouse

TEST_F(MemoTest, Mouse_DragSelectsAndDoubleClickSelectsAWord) {
    memo->Lines().Add("Sending 64 bytes to 127.0.0.1");
    memo->Lines().Add("Statistics for 127.0.0.1");
    ShowAndSettle();
    // From the "6" of the first line to the "for" of the second (offset 41).
    const QRect from = CharRect(8);
    const QRect to = CharRect(41);
    ASSERT_FALSE(from.isNull());
    ASSERT_FALSE(to.isNull());
    QTest::mousePress(Viewport(), Qt::LeftButton, {}, QPoint(from.left() + 1, from.center().y()));
    QTest::mouseMove(Viewport(), QPoint(to.left() + 1, to.center().y()));
    QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, QPoint(to.left() + 1, to.center().y()));
    EXPECT_EQ(CopyWithKeys(), "64 bytes to 127.0.0.1\nStatistics ");
    int start = 0, end = 0;
    Text()->selection(0, &start, &end);
    EXPECT_EQ(start, 8);
    EXPECT_EQ(end, 41);

    const QRect inWord = CharRect(12);  // inside "bytes"
    QTest::mouseDClick(Viewport(), Qt::LeftButton, {}, inWord.center());
    EXPECT_EQ(CopyWithKeys(), "bytes");
}

TEST_F(MemoTest, Mouse_SelectionStaysOnItsTextWhileLinesAreAdded) {
    memo->Lines().Add("Sending 64 bytes to 127.0.0.1");
    ShowAndSettle();
    const QRect from = CharRect(8);
    const QRect to = CharRect(16);
    QTest::mousePress(Viewport(), Qt::LeftButton, {}, QPoint(from.left() + 1, from.center().y()));
    QTest::mouseMove(Viewport(), QPoint(to.left() + 1, to.center().y()));
    QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, QPoint(to.left() + 1, to.center().y()));
    for (int i = 0; i < 300; ++i) {
        memo->Lines().Add("Statistics for 127.0.0." + std::to_string(i));
        app()->ProcessMessages();
    }
    Settle();
    EXPECT_EQ(CopyWithKeys(), "64 bytes");
}

// --------------------------------------------------------------- accessibility

TEST_F(MemoTest, Accessibility_ReadsTheWholeTextTheSelectionAndLines) {
    memo->Lines().Add("Sending 64 bytes to 127.0.0.1");
    memo->Lines().Add("Statistics for 127.0.0.1");
    ShowAndSettle();
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(View());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::EditableText);
    EXPECT_TRUE(a->state().readOnly);
    EXPECT_TRUE(a->state().multiLine);
    EXPECT_EQ(a->text(QAccessible::Value).toStdString(),
              "Sending 64 bytes to 127.0.0.1\nStatistics for 127.0.0.1");
    QAccessibleTextInterface* t = a->textInterface();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->characterCount(), 54);
    int start = 0, end = 0;
    EXPECT_EQ(t->textAtOffset(35, QAccessible::LineBoundary, &start, &end).toStdString(),
              "Statistics for 127.0.0.1");
    EXPECT_EQ(start, 30);
    EXPECT_EQ(end, 54);
    EXPECT_EQ(t->textAtOffset(9, QAccessible::WordBoundary, &start, &end).toStdString(), "64");
    EXPECT_EQ(t->textAtOffset(29, QAccessible::CharBoundary, &start, &end).toStdString(), "\n");
    EXPECT_EQ(t->textAfterOffset(5, QAccessible::LineBoundary, &start, &end).toStdString(),
              "Statistics for 127.0.0.1");
    EXPECT_EQ(t->textBeforeOffset(35, QAccessible::LineBoundary, &start, &end).toStdString(),
              "Sending 64 bytes to 127.0.0.1");
    // A selection made by assistive technology is the one Ctrl+C copies.
    t->setSelection(0, 20, 34);
    EXPECT_EQ(t->selectionCount(), 1);
    EXPECT_EQ(CopyWithKeys(), "127.0.0.1\nStat");
    EXPECT_EQ(t->text(20, 34).toStdString(), "127.0.0.1\nStat");
}

// --------------------------------------------------------------- a long log

TEST_F(MemoTest, LongLog_EveryLineExactAfterAHundredThousandEchoes) {
    // The echo's pattern at length: what is read back, line by line and as
    // a whole, is exactly what was added, also after clearing and again.
    TStrings& lines = memo->Lines();
    ShowAndSettle();
    auto address = [](int i) { return "127.0." + std::to_string(i / 256) + "." + std::to_string(i % 256); };
    std::string expected;
    for (int i = 0; i < 100000; ++i) {
        lines.Add("Sending 64 bytes to " + address(i));
        lines.Delete(lines.Count() - 1);
        const std::string echo[] = {"Sending 64 bytes to " + address(i) + ", Received 64 bytes ",
                                    "Statistics for " + address(i),
                                    "64 Bytes Transmitted, 64 Bytes Received in " + std::to_string(i % 3) +
                                        " msecs , 0 % Packet Loss",
                                    ""};
        for (const std::string& line : echo) {
            lines.Add(line);
            expected += line + "\n";
        }
        if (i % 1000 == 0) app()->ProcessMessages();
    }
    ASSERT_EQ(lines.Count(), 400000);
    EXPECT_TRUE(lines.Text() == expected) << "the log's text differs";
    std::size_t at = 0;
    for (int i = 0; i < lines.Count(); ++i) {
        const std::size_t next = expected.find('\n', at);
        ASSERT_EQ(lines.Strings(i), expected.substr(at, next - at)) << "line " << i;
        at = next + 1;
    }
    EXPECT_EQ(AccessibleText() + "\n", expected);
    Settle();
    int start = 0, end = 0;
    EXPECT_EQ(Text()
                  ->textAtOffset(Text()->characterCount() - 3, QAccessible::LineBoundary, &start, &end)
                  .toStdString(),
              "64 Bytes Transmitted, 64 Bytes Received in 0 msecs , 0 % Packet Loss");
}

}  // namespace
