// The memo's lines and their mirror on screen, selection and copying.
#include <QApplication>
#include <QClipboard>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Vcl.h"
#include "tests/support/vcl/VclTesting.h"

using namespace vcl;

namespace {

class MemoTest : public vcl_testing::VclTest {
protected:
    void SetUp() override {
        VclTest::SetUp();
        form = new TForm(app());
        memo = new TMemo(form);
        memo->SetParent(form);
        memo->SetAlign(TAlign::alClient);
        memo->SetReadOnly(true);
        memo->SetColor(clSilver);
        memo->SetScrollBars(TScrollStyle::ssVertical);
    }
    QPlainTextEdit* View() const { return qobject_cast<QPlainTextEdit*>(memo->Widget()); }

    // What the lines say must be what the screen shows.
    void ExpectLines(const std::vector<std::string>& expected) {
        TStrings& lines = memo->Lines();
        ASSERT_EQ(lines.Count(), static_cast<int>(expected.size()));
        std::string text, shown;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(lines.Strings(static_cast<int>(i)), expected[i]) << "line " << i;
            text += expected[i] + "\n";
            shown += (i ? "\n" : "") + expected[i];
        }
        EXPECT_EQ(lines.Text(), text);
        EXPECT_EQ(View()->toPlainText().toStdString(), shown);
        EXPECT_EQ(View()->document()->blockCount(), std::max<int>(1, static_cast<int>(expected.size())));
    }

    TForm* form = nullptr;
    TMemo* memo = nullptr;
};

TEST_F(MemoTest, Lines_EchoPatternOfAddAndDeleteLastKeepsLinesAndScreenAlike) {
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

TEST_F(MemoTest, Lines_EmptyLinesAndClearAreMirrored) {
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

TEST_F(MemoTest, Lines_ParagraphSeparatorStaysInsideItsLine) {
    const std::string odd = "a\xE2\x80\xA9" "b";  // U+2029 would start a block
    memo->Lines().Add(odd);
    memo->Lines().Add("next");
    EXPECT_EQ(memo->Lines().Strings(0), odd);
    EXPECT_EQ(View()->document()->blockCount(), 2);
}

TEST_F(MemoTest, Lines_OutOfRangeRaisesAndLosesNothing) {
    memo->Lines().Add("kept");
    for (int bad : {-1, 1, 1000}) {
        EXPECT_THROW(memo->Lines().Delete(bad), rtl::ERangeError) << bad;
        EXPECT_THROW(memo->Lines().Strings(bad), rtl::ERangeError) << bad;
    }
    ExpectLines({"kept"});
}

TEST_F(MemoTest, ReadOnly_TypingChangesNothingButCtrlACtrlCCopiesAll) {
    memo->Lines().Add("Sending 64 bytes to 127.0.0.1");
    memo->Lines().Add("Statistics for 127.0.0.1");
    QTest::keyClicks(View(), "typed");
    ExpectLines({"Sending 64 bytes to 127.0.0.1", "Statistics for 127.0.0.1"});
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(View(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(View(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "Sending 64 bytes to 127.0.0.1\nStatistics for 127.0.0.1");
}

TEST_F(MemoTest, Add_ScrollsToTheNewestLine) {
    form->SetClientWidth(300);
    form->SetClientHeight(100);
    form->Show();
    for (int i = 0; i < 200; ++i) memo->Lines().Add("line " + std::to_string(i));
    QScrollBar* bar = View()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // The bottom of the viewport shows the last line.
    const QPoint bottomLeft(2, View()->viewport()->height() - 2);
    EXPECT_EQ(View()->cursorForPosition(bottomLeft).blockNumber(), 199);
}

TEST_F(MemoTest, Look_SilverBackgroundVerticalBarAndWrapAtWidth) {
    EXPECT_EQ(View()->palette().color(QPalette::Base), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(View()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(View()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(View()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
}

// Counts paint events of a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST_F(MemoTest, Add_NeverPaintsInsideTheCallAndPaintsCoalesce) {
    form->Show();
    app()->ProcessMessages();
    PaintCounter counter;
    View()->viewport()->installEventFilter(&counter);
    for (int i = 0; i < 100; ++i) memo->Lines().Add("line " + std::to_string(i));
    EXPECT_EQ(counter.paints, 0) << "a line added painted at once";
    app()->ProcessMessages();
    EXPECT_LE(counter.paints, 2) << "a hundred lines should paint about once";
}

}  // namespace
