// Events and properties of the single controls, driven through their
// widgets as a user would.
#include <QCheckBox>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Vcl.h"
#include "tests/support/vcl/VclTesting.h"

using namespace vcl;

namespace {

// Counts an event and remembers what the sender showed at the time.
struct Recorder {
    // Notify and Untick count here; Key and Filter leave it alone, so tests that use those look at
    // keys or at the edit's text instead.
    int hits = 0;
    std::vector<std::string> texts;
    std::vector<int> keys;
    // While this is null, Notify just counts, which lets one Recorder serve buttons and check
    // boxes as well as edits.
    TEdit* edit = nullptr;
    // Must be set before Untick is bound, because Untick dereferences it without a check.
    TCheckBox* box = nullptr;

    void Notify(TObject*) {
        ++hits;
        if (edit) texts.push_back(edit->Text());
    }
    // The cast goes through unsigned char so that a byte above 127 would not be stored as a
    // negative number where char is signed.
    void Key(TObject*, char& key) { keys.push_back(static_cast<unsigned char>(key)); }
    // Swallows "x" and turns "y" into "Y".
    void Filter(TObject*, char& key) {
        // The key comes by reference, and what the handler leaves in it is what gets typed; 0
        // means nothing is typed. An 'x' turned into 0 no longer matches the next test, so at most
        // one rule applies.
        if (key == 'x') key = 0;
        if (key == 'y') key = 'Y';
    }
    // Refuses to stay ticked, as the range box does with a bad start field.
    void Untick(TObject*) {
        // Counted before SetChecked, which calls this method again from inside. A click gives 1
        // with the box ticked, the nested call gives 2 with the box clear, and the nested call
        // then has nothing to untick, which ends the recursion.
        ++hits;
        if (box->Checked()) box->SetChecked(false);
    }
};

class ControlsTest : public vcl_testing::VclTest {
protected:
    // The base set-up has to come first, since the form is created with app() as its owner. The
    // form is not shown here; tests that need focus, shortcuts or painting show it themselves.
    void SetUp() override {
        VclTest::SetUp();
        form = new TForm(app());
        form->SetClientWidth(300);
        form->SetClientHeight(200);
    }
    TForm* form = nullptr;
};

TEST_F(ControlsTest, EditOnChange_FiresForCodeAndTyping_NotForSameText) {
    auto* edit = new TEdit(form);
    edit->SetParent(form);
    Recorder r;
    r.edit = edit;
    edit->OnChange = TNotifyEvent::Of<&Recorder::Notify>(&r);

    edit->SetText("192.168.1.1");
    edit->SetText("192.168.1.1");  // no change, no event
    EXPECT_EQ(r.texts, (std::vector<std::string>{"192.168.1.1"}));

    // Emptying the edit raises an event of its own, so the record is cleared after it and holds
    // just what the three keys cause.
    edit->SetText("");
    r.texts.clear();
    QTest::keyClicks(edit->Widget(), "ab");
    QTest::keyClick(edit->Widget(), Qt::Key_Backspace);
    // One event per change, each seeing the text after it.
    EXPECT_EQ(r.texts, (std::vector<std::string>{"a", "ab", "a"}));
    EXPECT_EQ(edit->Text(), "a");
}

struct KeyCase {
    const char* why;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::vector<int> expected;  // characters the handler sees
    // googletest finds this by argument-dependent lookup and prints the sentence instead of the
    // raw bytes of the case.
    friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.why; }
};

// Not derived from ControlsTest, so the test body has to create its own form.
class EditKeyPressTest : public vcl_testing::VclTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(EditKeyPressTest, HandlerSeesTheTypedCharacter) {
    auto* form = new TForm(app());
    auto* edit = new TEdit(form);
    edit->SetParent(form);
    Recorder r;
    edit->OnKeyPress = TKeyPressEvent::Of<&Recorder::Key>(&r);
    // The key is sent straight to the widget, so the form needs neither showing nor focus.
    QTest::keyClick(edit->Widget(), GetParam().key, GetParam().modifiers);
    EXPECT_EQ(r.keys, GetParam().expected) << GetParam().why;
}

// An empty list means that the event must not fire. Ctrl+C gives 3 because C is the third letter:
// 0x43 with the upper bits masked off is 0x03. The cases are named by index since googletest names
// take no spaces or punctuation, which the sentences in why contain.
INSTANTIATE_TEST_SUITE_P(
    Keys, EditKeyPressTest,
    ::testing::Values(
        KeyCase{"Enter starts a run: it must arrive as 13", Qt::Key_Return, Qt::NoModifier, {13}},
        KeyCase{"the keypad's Enter is Enter too", Qt::Key_Enter, Qt::KeypadModifier, {13}},
        KeyCase{"a letter arrives as typed", Qt::Key_A, Qt::NoModifier, {'a'}},
        KeyCase{"a digit arrives as typed", Qt::Key_5, Qt::NoModifier, {'5'}},
        KeyCase{"Esc is 27", Qt::Key_Escape, Qt::NoModifier, {27}},
        KeyCase{"Backspace is 8", Qt::Key_Backspace, Qt::NoModifier, {8}},
        KeyCase{"Ctrl+C is its control code", Qt::Key_C, Qt::ControlModifier, {3}},
        KeyCase{"arrows type nothing", Qt::Key_Left, Qt::NoModifier, {}},
        KeyCase{"Alt chords are accelerators, not typing", Qt::Key_T, Qt::AltModifier, {}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Of "axyb", 'a' and 'b' pass unchanged, 'x' is set to 0 and dropped, and 'y' is replaced, which
// leaves "aYb".
TEST_F(ControlsTest, EditKeyPress_HandlerCanSwallowOrReplaceTheKey) {
    auto* edit = new TEdit(form);
    edit->SetParent(form);
    Recorder r;
    edit->OnKeyPress = TKeyPressEvent::Of<&Recorder::Filter>(&r);
    QTest::keyClicks(edit->Widget(), "axyb");
    EXPECT_EQ(edit->Text(), "aYb");
}

// The event carries a single char, while this letter takes two bytes in UTF-8, so no one key value
// could stand for it. It must still reach the text, which Text() gives back as the same two bytes.
TEST_F(ControlsTest, EditKeyPress_NonAsciiIsTypedWithoutTheEvent) {
    auto* edit = new TEdit(form);
    edit->SetParent(form);
    Recorder r;
    edit->OnKeyPress = TKeyPressEvent::Of<&Recorder::Key>(&r);
    QTest::sendKeyEvent(QTest::Click, edit->Widget(), Qt::Key_Eacute, QString::fromUtf8("\xC3\xA9"),
                        Qt::NoModifier);  // é
    EXPECT_TRUE(r.keys.empty());
    EXPECT_EQ(edit->Text(), "\xC3\xA9");
}

// A point on the check box's square.
const QPoint kIndicator(6, 8);

TEST_F(ControlsTest, CheckBoxOnClick_FiresOnEveryChangeFromCodeOrClick) {
    auto* box = new TCheckBox(form);
    box->SetParent(form);
    Recorder r;
    box->OnClick = TNotifyEvent::Of<&Recorder::Notify>(&r);

    box->SetChecked(true);
    box->SetChecked(true);  // no change, no event
    EXPECT_EQ(r.hits, 1);
    box->SetChecked(false);
    EXPECT_EQ(r.hits, 2);
    // The box is clear at this point, so the click ticks it and brings the third event.
    QTest::mouseClick(box->Widget(), Qt::LeftButton, {}, kIndicator);
    EXPECT_EQ(r.hits, 3);
    EXPECT_TRUE(box->Checked());
}

TEST_F(ControlsTest, CheckBoxOnClick_HandlerUntickingRunsItselfAgainAndStaysClear) {
    auto* box = new TCheckBox(form);
    box->SetParent(form);
    Recorder r;
    r.box = box;
    box->OnClick = TNotifyEvent::Of<&Recorder::Untick>(&r);
    // Here the first change comes from the user and the second from code inside the handler. Both
    // must raise the event, and the outer change must not tick the box again once the handler
    // returns.
    QTest::mouseClick(box->Widget(), Qt::LeftButton, {}, kIndicator);
    EXPECT_EQ(r.hits, 2);  // ticked by the click, cleared by the handler
    EXPECT_FALSE(box->Checked());
}

// A 32 x 16 strip: red on the left, blue on the right, with a magenta
// bottom-left pixel in the picture without alpha.
QString WriteStrip(const QTemporaryDir& dir, QImage::Format format) {
    QImage strip(32, 16, format);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) strip.setPixel(x, y, x < 16 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    // Written for both formats, but only the test of the picture without alpha looks at this
    // pixel.
    strip.setPixel(0, 15, qRgb(255, 0, 255));
    const QString path = dir.filePath(format == QImage::Format_ARGB32 ? "alpha.png" : "plain.png");
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns a QString.
    EXPECT_TRUE(strip.save(path));
    return path;
}

TEST_F(ControlsTest, SpeedButtonGlyph_SplitsIntoNormalAndDisabledImages) {
    QTemporaryDir dir;
    auto* button = new TSpeedButton(form);
    button->SetParent(form);
    // The 2 is the number of images side by side in the strip: 32 pixels of width make two of 16 x
    // 16. The left one is for the enabled button and the right one for the disabled button, so the
    // middle pixel (8, 8) is red in one and blue in the other.
    button->SetGlyph(WriteStrip(dir, QImage::Format_ARGB32).toStdString(), 2);
    auto* tool = qobject_cast<QToolButton*>(button->Widget());
    // A fatal check, as the lines below dereference the pointer.
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->iconSize(), QSize(16, 16));
    const QImage normal = tool->icon().pixmap(QSize(16, 16), QIcon::Normal).toImage();
    const QImage disabled = tool->icon().pixmap(QSize(16, 16), QIcon::Disabled).toImage();
    EXPECT_EQ(normal.pixelColor(8, 8), QColor(255, 0, 0));
    EXPECT_EQ(disabled.pixelColor(8, 8), QColor(0, 0, 255));
}

TEST_F(ControlsTest, SpeedButtonGlyph_WithoutAlphaLeavesOutTheBottomLeftColour) {
    QTemporaryDir dir;
    auto* button = new TSpeedButton(form);
    button->SetParent(form);
    // With no alpha channel, the colour of the bottom-left pixel marks what is to be see-through.
    // That pixel is magenta, so (0, 15) must come out with alpha 0 while the red at (8, 8) stays
    // opaque at 255.
    button->SetGlyph(WriteStrip(dir, QImage::Format_RGB32).toStdString(), 2);
    const QImage normal =
        qobject_cast<QToolButton*>(button->Widget())->icon().pixmap(QSize(16, 16)).toImage();
    EXPECT_EQ(qAlpha(normal.pixel(0, 15)), 0);
    EXPECT_EQ(qAlpha(normal.pixel(8, 8)), 255);
}

// A picture that cannot be loaded must be reported as an exception, not leave the button quietly
// without an image.
TEST_F(ControlsTest, SpeedButtonGlyph_UnreadablePictureRaises) {
    auto* button = new TSpeedButton(form);
    EXPECT_THROW(button->SetGlyph(":/no/such/glyph.png", 2), rtl::Exception);
}

TEST_F(ControlsTest, SpeedButtonAccelerator_AltLetterClicksAtOnce) {
    auto* button = new TSpeedButton(form);
    button->SetParent(form);
    button->SetCaption("Star&t");
    auto* edit = new TEdit(form);
    edit->SetParent(form);
    edit->SetTop(50);
    Recorder r;
    button->OnClick = TNotifyEvent::Of<&Recorder::Notify>(&r);
    // Qt matches shortcuts against the active window, so the form has to be shown and active
    // before the key is sent.
    ShowAndActivate(form);
    edit->SetFocus();
    // The key goes to the edit, not to the button: the "&" in "Star&t" makes T the accelerator for
    // the whole form. The edit must neither lose the focus nor receive the letter.
    QTest::keyClick(edit->Widget(), Qt::Key_T, Qt::AltModifier);
    EXPECT_EQ(r.hits, 1);
    EXPECT_TRUE(edit->Focused()) << "a speed button must not take the focus";
    EXPECT_EQ(edit->Text(), "");
}

TEST_F(ControlsTest, SpeedButtonClick_DoesNothingWhileDisabled) {
    auto* button = new TSpeedButton(form);
    button->SetParent(form);
    Recorder r;
    button->OnClick = TNotifyEvent::Of<&Recorder::Notify>(&r);
    button->SetEnabled(false);
    // Click is called from code here, so the disabled state has to be honoured by the method
    // itself and not just by the mouse handling. The second half shows that the handler was bound
    // all along.
    button->Click();
    EXPECT_EQ(r.hits, 0);
    button->SetEnabled(true);
    button->Click();
    EXPECT_EQ(r.hits, 1);
}

TEST_F(ControlsTest, ButtonModalResult_IsSetOnTheFormBeforeOnClick) {
    auto* panel = new TPanel(form);
    panel->SetParent(form);
    auto* button = new TButton(panel);
    button->SetParent(panel);  // the form is found through the panel
    button->SetModalResult(mrOk);
    Recorder r;
    button->OnClick = TNotifyEvent::Of<&Recorder::Notify>(&r);
    // The button's parent is the panel and not the form, so the result has to travel up the chain
    // of parents to reach the form.
    button->Click();
    EXPECT_EQ(form->ModalResult(), mrOk);
    EXPECT_EQ(r.hits, 1);
}

TEST_F(ControlsTest, ButtonDefault_EnterInAnEditPressesIt) {
    auto* edit = new TEdit(form);
    edit->SetParent(form);
    // Created before the default button, so that pressing simply the first button on the form
    // would show up in wrong.hits.
    auto* other = new TButton(form);
    other->SetParent(form);
    auto* ok = new TButton(form);
    ok->SetParent(form);
    ok->SetDefault(true);
    Recorder pressed, wrong;
    ok->OnClick = TNotifyEvent::Of<&Recorder::Notify>(&pressed);
    other->OnClick = TNotifyEvent::Of<&Recorder::Notify>(&wrong);
    ShowAndActivate(form);
    edit->SetFocus();
    // The edit has the focus and gets the key; Enter must go on from there to the button marked as
    // default.
    QTest::keyClick(edit->Widget(), Qt::Key_Return);
    EXPECT_EQ(pressed.hits, 1);
    EXPECT_EQ(wrong.hits, 0);
}

struct PictureCase {
    const char* why;
    const char* file;  // written by the test: a red 10 x 10 square
    bool stretch;
    // In a control of 100 x 50, (95, 45) lies in the far corner, which the 10 x 10 picture covers
    // only when stretched; (5, 5) lies inside it at its own size.
    QPoint probe;
    bool red;
    friend void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.why; }
};

class ImageTest : public vcl_testing::VclTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(ImageTest, PictureIsDrawnToTheBoundsOnlyWhenStretched) {
    QTemporaryDir dir;
    const QString path = dir.filePath(GetParam().file);
    if (path.endsWith(".svg")) {
        // The file is closed when f goes out of scope at the end of this block, so its content is
        // on disk before SetPicture reads it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(
            "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10' viewBox='0 0 10 10'>"
            "<rect width='10' height='10' fill='#ff0000'/></svg>");
    } else {
        // QImage::save picks the format from the file's extension.
        QImage square(10, 10, QImage::Format_ARGB32);
        square.fill(qRgb(255, 0, 0));
        ASSERT_TRUE(square.save(path));
    }
    auto* form = new TForm(app());
    auto* image = new TImage(form);
    image->SetParent(form);
    // Deliberately not square: a stretch that kept the proportions from the top left would end at
    // 50 x 50 and leave the far corner clear.
    image->SetBounds(0, 0, 100, 50);
    image->SetStretch(GetParam().stretch);
    image->SetPicture(path.toStdString());
    const QImage shot = image->Widget()->grab().toImage();
    // Both sides are booleans, so a case that expects no red passes with whatever other colour is
    // there.
    EXPECT_EQ(shot.pixelColor(GetParam().probe) == QColor(255, 0, 0), GetParam().red) << GetParam().why;
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, ImageTest,
    ::testing::Values(PictureCase{"a stretched vector fills the far corner", "p.svg", true, {95, 45}, true},
                      PictureCase{"an unstretched vector keeps its size", "p.svg", false, {95, 45}, false},
                      PictureCase{"an unstretched vector is at the top left", "p.svg", false, {5, 5}, true},
                      PictureCase{"a stretched bitmap fills the far corner", "p.png", true, {95, 45}, true},
                      PictureCase{"an unstretched bitmap keeps its size", "p.png", false, {95, 45}, false}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(ControlsTest, Refresh_PaintsAtOnceWhileChangesWaitForTheLoop) {
    auto* edit = new TEdit(form);
    edit->SetParent(form);
    form->Show();
    // Lets the paints caused by showing the form happen before the counter is installed; otherwise
    // they would be counted below.
    app()->ProcessMessages();
    vcl_testing::PaintCounter counter;
    edit->Widget()->installEventFilter(&counter);
    // The new text merely schedules a repaint, which needs the event loop, so the count stays 0.
    // Refresh then paints before it returns, and the count is 1 with no loop run in between.
    edit->SetText("32768");
    EXPECT_EQ(counter.paints, 0);
    edit->Refresh();
    EXPECT_EQ(counter.paints, 1);
}

// One path for each kind of picture, vector and bitmap; both must fail with the same exception
// type.
TEST_F(ControlsTest, ImagePicture_UnreadableRaises) {
    auto* image = new TImage(form);
    EXPECT_THROW(image->SetPicture("/no/such/picture.svg"), rtl::Exception);
    EXPECT_THROW(image->SetPicture("/no/such/picture.png"), rtl::Exception);
}

TEST_F(ControlsTest, Font_DesktopSansForTheStoredFaceAndInheritedByChildren) {
    auto* panel = new TPanel(form);
    panel->SetParent(form);
    auto* label = new TLabel(panel);
    label->SetParent(panel);
    // A negative height is a character height in pixels, so -16 is shown as a pixel size of 16.
    // The label has no font of its own and takes this one through the panel. The face is swapped
    // for the desktop's on the widget, while Font() still gives the height as it was set.
    form->SetFont(TFont{"MS Sans Serif", -16, true});
    const QFont shown = label->Widget()->font();
    EXPECT_EQ(shown.family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    EXPECT_EQ(shown.pixelSize(), 16);
    EXPECT_TRUE(shown.bold());
    EXPECT_EQ(label->Font().Height, -16);

    // From here the label has its own font, so the form's change to 20 pixels must not reach it
    // and 11 stays.
    label->SetFont(TFont{"MS Sans Serif", -11, false});
    form->SetFont(TFont{"MS Sans Serif", -20, false});
    EXPECT_EQ(label->Widget()->font().pixelSize(), 11) << "a control's own font stays";
}

}  // namespace
