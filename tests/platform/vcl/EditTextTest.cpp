// A TEdit holds one line: a line break ends what comes in, and control
// characters (NUL among them) are left out, whichever way the text arrives.
// Driven through the real widget: keys, the clipboard, the context menu, a
// drop, an input method, and code.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/SingleLine.h"
#include "platform/vcl/Vcl.h"
#include "tests/support/vcl/VclTesting.h"

using namespace vcl;

namespace {

// The length is passed explicitly so that NUL bytes survive the conversion: "9\0junk" stays six
// characters, where a bare pointer would end the string after the "9".
QString Q(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Tests the rule itself as a plain function, with no application or widget.
TEST(SingleLine, CutsAtTheFirstBreakAndLeavesOutControls) {
    using namespace std::string_literals;
    // The text is a std::string so that a literal with the s suffix keeps its NUL; without the
    // suffix the string would end there. Some literals are split after a \x escape because a
    // following letter such as "c" is a hex digit and would be read as part of the escape.
    const struct {
        std::string text;
        std::string line;
        const char* why;
    } cases[] = {
        {"10.77.0.2", "10.77.0.2", "one line stays as it is"},
        {"10.77.0.2\nlabhost.test", "10.77.0.2", "LF ends the line; the rest stays behind"},
        {"10.77.0.2\r\nlabhost.test", "10.77.0.2",
         "CR LF, as text copied from a platform that ends lines so"},
        {"10.77.0.2\rlabhost.test", "10.77.0.2", "a lone CR"},
        {"\nlabhost.test", "", "a break first: nothing comes in"},
        {"10.0.0.1\0junk"s, "10.0.0.1junk", "NUL is left out, not kept to cut the text short later"},
        {"a\tb\x01"
         "c\x7f"
         "d\x1b",
         "abcd", "tab, SOH, DEL and ESC are control characters"},
        {"host\u2028other", "host", "the Unicode line separator is a break"},
        {"host\u2029other", "host", "so is the paragraph separator"},
        {"host\u0085other", "host", "and NEL"},
        {"host\vother", "host", "VT and FF are breaks too"},
        {"a\u0080b\u009fc", "abc", "C1 control characters"},
        {"\u202e1.0.0.721", "1.0.0.721", "a right-to-left override would show this as 127.0.0.1"},
        {"a\u202ab\u202bc\u202cd\u202de", "abcde", "the other embeddings, overrides and their end"},
        {"a\u2066b\u2067c\u2068d\u2069e", "abcde", "the isolates and their end"},
        {"gr\u00f6\u00dfe.example \u200b\u00a0x", "gr\u00f6\u00dfe.example \u200b\u00a0x",
         "letters beyond ASCII, spaces and invisible format characters stay"},
    };
    for (const auto& c : cases) EXPECT_EQ(SingleLine(Q(c.text)).toStdString(), c.line) << c.why;
}

// Counts OnChange and keeps each text it saw.
struct Changes {
    std::vector<std::string> texts;
    // Must be set before Changed is bound, as Changed reads the text through it.
    TEdit* edit = nullptr;
    void Changed(TObject*) { texts.push_back(edit->Text()); }
};

class EditTextTest : public vcl_testing::VclTest {
protected:
    // The order matters: changes.edit is filled in before OnChange is bound, and the form is shown
    // and activated before the edit asks for the focus.
    void SetUp() override {
        VclTest::SetUp();
        form = new TForm(app());
        form->SetClientWidth(300);
        form->SetClientHeight(100);
        edit = new TEdit(form);
        edit->SetParent(form);
        edit->SetBounds(10, 10, 280, 21);
        changes.edit = edit;
        edit->OnChange = TNotifyEvent::Of<&Changes::Changed>(&changes);
        ShowAndActivate(form);
        edit->SetFocus();
    }
    // The cast is unchecked and relies on the edit's widget being a QLineEdit.
    QLineEdit* Line() const { return static_cast<QLineEdit*>(edit->Widget()); }

    TForm* form = nullptr;
    TEdit* edit = nullptr;
    Changes changes;
};

// The ways text comes into the edit at its cursor.
struct Way {
    const char* name;
    // Inserts the text at the line's cursor and returns once it has arrived, so a caller can check
    // the result straight away.
    std::function<void(QLineEdit*, const QString&)> insert;
};

// The order is part of the contract: CutPaste_CanBeUndoneLikeAnyPaste takes the context menu by
// its index, 2. The functions capture nothing, so one list can serve all tests.
const std::vector<Way>& Ways() {
    static const std::vector<Way> ways = {
        {"Ctrl+V",
         [](QLineEdit* line, const QString& text) {
             // The clipboard belongs to the whole application and is left holding this text
             // afterwards, so a test that pastes sets it first.
             QGuiApplication::clipboard()->setText(text);
             QTest::keyClick(line, Qt::Key_V, Qt::ControlModifier);
         }},
        {"Shift+Insert",
         [](QLineEdit* line, const QString& text) {
             QGuiApplication::clipboard()->setText(text);
             QTest::keyClick(line, Qt::Key_Insert, Qt::ShiftModifier);
         }},
        {"the context menu's Paste",
         [](QLineEdit* line, const QString& text) {
             QGuiApplication::clipboard()->setText(text);
             // Has to be arranged before the event below opens the menu. The tab and the shortcut
             // belong to the item's text.
             vcl_testing::ChooseFromNextPopup("Paste\tCtrl+V");
             const QPoint at = line->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
             QContextMenuEvent event(QContextMenuEvent::Keyboard, at, line->mapToGlobal(at));
             // The wait below ends when the text differs from this, so this way suits only text of
             // which something is kept; a paste that changes nothing would be reported as a
             // failure.
             const QString before = line->text();
             QApplication::sendEvent(line, &event);
             // The menu pops up without a loop of its own: the paste comes
             // from the event loop.
             EXPECT_TRUE(vcl_testing::PumpUntil([&] { return line->text() != before; }));
         }},
        {"a drop",
         [](QLineEdit* line, const QString& text) {
             // Dropped where the cursor is.
             const QPointF at = line->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
             // The three events hold just a pointer to this object, so it has to outlive all of
             // them.
             QMimeData data;
             data.setText(text);
             // Enter, move and drop are sent in the order in which a real drag delivers them. The
             // first two take whole pixels, hence toPoint.
             QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(line, &enter);
             QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(line, &move);
             QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(line, &drop);
         }},
        {"an input method's commit",
         [](QLineEdit* line, const QString& text) {
             // Only a commit string is set, with no text under composition, as when an input
             // method delivers a finished word.
             QInputMethodEvent event;
             event.setCommitString(text);
             QApplication::sendEvent(line, &event);
         }},
        {"a key whose text is more than one character",
         [](QLineEdit* line, const QString& text) {
             // The key code says nothing about the character here, so what goes in is decided by
             // the event's text alone.
             QTest::sendKeyEvent(QTest::Click, line, Qt::Key_unknown, text, Qt::NoModifier);
         }},
    };
    return ways;
}

// Runs every text through every way, six by six, and expects the same result from all 36
// combinations.
TEST_F(EditTextTest, TextWithBreaksOrControls_ComesInAsOneCleanLineEveryWay) {
    using namespace std::string_literals;
    const struct {
        std::string text;
        std::string kept;
    } texts[] = {
        {"10.77.0.2\nlabhost.test", "10.77.0.2"},
        {"10.77.0.2\r\nlabhost.test", "10.77.0.2"},
        {"9\0junk"s, "9junk"},
        {"a\tb\x01"
         "c",
         "abc"},
        {"host\u2028other", "host"},
        {"\u202e1.0.0.721", "1.0.0.721"},
    };
    for (const Way& way : Ways()) {
        for (const auto& t : texts) {
            SCOPED_TRACE(std::string(way.name) + ": " + t.kept);
            // Into the middle of "[]", so what stood after the cursor must
            // stay where it was.
            edit->SetText("[]");
            // Between the brackets: position 0 is before "[" and 1 is after it.
            Line()->setCursorPosition(1);
            // Cleared after SetText, whose own event would otherwise be counted with the
            // insertion's.
            changes.texts.clear();
            way.insert(Line(), Q(t.text));
            EXPECT_EQ(edit->Text(), "[" + t.kept + "]");
            // For "9\0junk" five characters are kept, so the cursor must stand at 6, just before
            // "]". The length is taken from the QString, since cursor positions count its
            // characters and not UTF-8 bytes.
            EXPECT_EQ(Line()->cursorPosition(), 1 + Q(t.kept).size()) << "the cursor follows what came in";
            EXPECT_EQ(changes.texts, std::vector<std::string>{edit->Text()})
                << "one OnChange, and it never sees the text uncleaned";
        }
    }
}

TEST_F(EditTextTest, SetText_FromCodeTakesTheSameRule) {
    using namespace std::string_literals;
    edit->SetText("10.77.0.2\nlabhost.test");
    EXPECT_EQ(edit->Text(), "10.77.0.2");
    edit->SetText("10.0.0.1\0junk"s);
    EXPECT_EQ(edit->Text(), "10.0.0.1junk");
    // Looks at the widget's own text too, so that a NUL cannot remain there while Text() hides it.
    EXPECT_EQ(Line()->text().indexOf(QChar(0)), -1);
    changes.texts.clear();
    // Cleaned back to the text it has: nothing changed, nothing fires.
    edit->SetText("10.0.0.1junk\r\n"s);
    edit->SetText("10.0.0.1\x01junk");
    EXPECT_TRUE(changes.texts.empty());
    EXPECT_EQ(edit->Text(), "10.0.0.1junk");
}

TEST_F(EditTextTest, PasteOfOnlyABreak_ChangesNothing) {
    edit->SetText("10.77.0.2");
    // The cursor stands inside the address, so that anything inserted by mistake would split it.
    Line()->setCursorPosition(4);
    changes.texts.clear();
    // The text before the first break is empty, so nothing is left to insert, and without a change
    // there must be no OnChange.
    QGuiApplication::clipboard()->setText("\r\nlabhost.test");
    QTest::keyClick(Line(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->Text(), "10.77.0.2");
    EXPECT_TRUE(changes.texts.empty());
}

// The rule has to apply to the pasted text, not to the line that results. Were the whole line cut
// after the insertion, the break behind the "2" would take " and more" away with it.
TEST_F(EditTextTest, PasteReplacingTheSelection_CutsOnlyWhatWasPasted) {
    edit->SetText("10.77.0.9 and more");
    // "10.77.0." takes up positions 0 to 7, so the digit to replace is at 8.
    Line()->setSelection(8, 1);  // the "9"
    QGuiApplication::clipboard()->setText("2\nlabhost.test");
    QTest::keyClick(Line(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->Text(), "10.77.0.2 and more");
}

TEST_F(EditTextTest, CutPaste_CanBeUndoneLikeAnyPaste) {
    const struct {
        const char* way;
        std::function<void()> paste;
    } ways[] = {
        {"Ctrl+V", [this] { QTest::keyClick(Line(), Qt::Key_V, Qt::ControlModifier); }},
        {"the context menu's Paste",
         [this] { Ways()[2].insert(Line(), QGuiApplication::clipboard()->text()); }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        edit->SetText("10.77.0.");
        // Moves the cursor to the end without selecting, so that the paste appends and replaces
        // nothing.
        Line()->end(false);
        QGuiApplication::clipboard()->setText("2\nlabhost.test");
        w.paste();
        EXPECT_EQ(edit->Text(), "10.77.0.2");
        // A single undo must bring back the text from before the paste. Cleaning the line in a
        // second step after the insertion could leave an undo step in between.
        QTest::keyClick(Line(), Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(edit->Text(), "10.77.0.");
    }
}

TEST_F(EditTextTest, TypingIsUnchanged_AndTypedControlCodesAreNotInserted) {
    edit->SetText("");
    QTest::keyClicks(Line(), "10.0.0.1");
    // Ctrl with J gives 10 and Ctrl with M gives 13, the codes of the two line breaks. The keys
    // are sent to the widget itself, so the "x" after them arrives even if Tab moves the focus.
    QTest::keyClick(Line(), Qt::Key_J, Qt::ControlModifier);  // LF as a control code
    QTest::keyClick(Line(), Qt::Key_M, Qt::ControlModifier);  // CR
    QTest::keyClick(Line(), Qt::Key_Tab);
    QTest::keyClicks(Line(), "x");
    EXPECT_EQ(edit->Text(), "10.0.0.1x");
}

TEST_F(EditTextTest, LengthLimit_StaysAt32767Characters) {
    EXPECT_EQ(Line()->maxLength(), 32767);
    edit->SetText("");
    // A break beyond the limit: the limit cuts first, and nothing of the
    // second line comes in.
    QGuiApplication::clipboard()->setText(QString(40000, QLatin1Char('a')) + "\nb");
    QTest::keyClick(Line(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Line()->text(), QString(32767, QLatin1Char('a')));
    // The same limit applies to text set from code. The letters are ASCII, so the length in bytes
    // equals the length in characters.
    edit->SetText(std::string(40000, 'c') + "\nd");
    EXPECT_EQ(edit->Text(), std::string(32767, 'c'));
}

}  // namespace
