// Geometry: alignment, the form's outer and client sizes, the resize rule
// run from OnResize, tab order and the stacking of controls.
#include <QApplication>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

#include "platform/vcl/Vcl.h"
#include "tests/support/vcl/VclTesting.h"

using namespace vcl;

namespace {

// Adds nothing to the base fixture. It gives the unparameterised tests a suite name of their own,
// with app() coming from VclTest.
class LayoutTest : public vcl_testing::VclTest {};

// Left and Top come from the control's own properties, so the expected rectangles are relative to
// its parent. QRect takes a width and height here, not a right and bottom corner.
QRect BoundsOf(const TControl* c) { return QRect(c->Left(), c->Top(), c->Width(), c->Height()); }

struct LayoutOrder {
    const char* why;
    bool alignFirst;  // Align set before the stored bounds, or after
    // GoogleTest finds this by argument-dependent lookup and prints the text on failure. Without
    // it, the struct would be printed as raw bytes.
    friend void PrintTo(const LayoutOrder& c, std::ostream* os) { *os << c.why; }
};

class AlignTest : public vcl_testing::VclTest, public ::testing::WithParamInterface<LayoutOrder> {
protected:
    // Makes the same two calls in either order. The expected layout is the same for both
    // parameters, so neither order may lose the stored position or size.
    void Place(TControl* c, TAlign align, QRect r) {
        if (GetParam().alignFirst) c->SetAlign(align);
        c->SetBounds(r.x(), r.y(), r.width(), r.height());
        if (!GetParam().alignFirst) c->SetAlign(align);
    }
};

TEST_P(AlignTest, TopControlsStackInStoredOrderAndClientTakesTheRest) {
    auto* form = new TForm(app());
    form->SetWidth(568);
    form->SetHeight(355);
    // Made in the order the window declares them, which is not the order
    // in which they stack.
    auto* memo = new TMemo(form);
    memo->SetParent(form);
    // The memo fills the client area while it is still the only child, so its expected place
    // depends on a new layout as each later control arrives.
    Place(memo, TAlign::alClient, QRect(0, 217, 560, 111));
    auto* panel1 = new TPanel(form);
    panel1->SetParent(form);
    // Stored at 46 while nothing lies above it yet. panel2 comes later with a stored top of 0 and
    // must still end up above this one.
    Place(panel1, TAlign::alTop, QRect(0, 46, 560, 49));
    auto* panel2 = new TPanel(form);
    panel2->SetParent(form);
    Place(panel2, TAlign::alTop, QRect(0, 0, 560, 46));
    auto* list = new TListView(form);
    list->SetParent(form);
    Place(list, TAlign::alTop, QRect(0, 95, 560, 122));

    EXPECT_EQ(BoundsOf(panel2), QRect(0, 0, 560, 46)) << GetParam().why;
    EXPECT_EQ(BoundsOf(panel1), QRect(0, 46, 560, 49));
    EXPECT_EQ(BoundsOf(list), QRect(0, 95, 560, 122));
    // The client area is 355 - 27 = 328 high and the three top controls use 46 + 49 + 122 = 217,
    // which leaves 111 for the memo.
    EXPECT_EQ(BoundsOf(memo), QRect(0, 217, 560, 111));

    // Every size change lays them out again: the width follows, the memo
    // takes the extra height.
    form->SetClientWidth(800);
    form->SetClientHeight(500);
    EXPECT_EQ(BoundsOf(panel2), QRect(0, 0, 800, 46));
    EXPECT_EQ(BoundsOf(list), QRect(0, 95, 800, 122));
    // The top controls keep their heights, so the memo gets 500 - 217 = 283.
    EXPECT_EQ(BoundsOf(memo), QRect(0, 217, 800, 283));
}

INSTANTIATE_TEST_SUITE_P(CallOrders, AlignTest,
                         ::testing::Values(LayoutOrder{"bounds, then Align", false},
                                           LayoutOrder{"Align, then bounds", true}),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the text in why, with its spaces and comma, can't be
                             // used.
                             return info.param.alignFirst ? "AlignFirst" : "BoundsFirst";
                         });

TEST_F(LayoutTest, AlignInPanel_SidesInsideTheBevelsAndHiddenControlsSkipped) {
    auto* form = new TForm(app());
    auto* panel = new TPanel(form);  // outer bevel raised: one pixel inside
    panel->SetParent(form);
    panel->SetBounds(0, 0, 200, 100);
    // Only the size across the docking edge survives: the bottom panel keeps its height of 20, but
    // its width of 10 becomes 198. The client panel keeps neither.
    auto make = [&](TAlign align, int w, int h) {
        auto* p = new TPanel(form);
        p->SetParent(panel);
        p->SetBounds(0, 0, w, h);
        p->SetAlign(align);
        return p;
    };
    auto* bottom = make(TAlign::alBottom, 10, 20);
    auto* left = make(TAlign::alLeft, 30, 10);
    auto* hidden = make(TAlign::alLeft, 25, 10);
    hidden->SetVisible(false);
    auto* right = make(TAlign::alRight, 40, 10);
    auto* client = make(TAlign::alClient, 10, 10);
    // One pixel of bevel on each side leaves 198 x 98. The bottom panel takes its 20 first, at 1 +
    // 98 - 20 = 79, so the side panels are 78 high.
    EXPECT_EQ(BoundsOf(bottom), QRect(1, 79, 198, 20));
    EXPECT_EQ(BoundsOf(left), QRect(1, 1, 30, 78));
    EXPECT_EQ(BoundsOf(right), QRect(159, 1, 40, 78));
    // Between the left panel's end at 31 and the right panel's start at 159 there are 128 pixels.
    // The hidden panel's 25 are not taken off.
    EXPECT_EQ(BoundsOf(client), QRect(31, 1, 128, 78));

    // Showing the panel must trigger a new layout by itself. It goes beside the first left panel,
    // and the client panel shrinks from 128 to 103.
    hidden->SetVisible(true);
    EXPECT_EQ(BoundsOf(hidden), QRect(31, 1, 25, 78));
    EXPECT_EQ(BoundsOf(client), QRect(56, 1, 103, 78));
}

struct SizeCase {
    const char* why;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*apply)(TForm*);
    QSize outer;
    QSize client;
    friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.why; }
};

class FormSizeTest : public vcl_testing::VclTest, public ::testing::WithParamInterface<SizeCase> {};

// Each case sets one kind of size and checks both. They differ by 8 across and 27 down: 568 x 355
// outside is 560 x 328 inside, and a client size of 298 x 213 gives 306 x 240.
TEST_P(FormSizeTest, OuterSizeIsClientPlusFixedFrame) {
    auto* form = new TForm(app());
    GetParam().apply(form);
    EXPECT_EQ(QSize(form->Width(), form->Height()), GetParam().outer) << GetParam().why;
    EXPECT_EQ(QSize(form->ClientWidth(), form->ClientHeight()), GetParam().client) << GetParam().why;
    EXPECT_EQ(form->Widget()->size(), GetParam().client) << "the window itself is the client area";
}

INSTANTIATE_TEST_SUITE_P(Sizes, FormSizeTest,
                         ::testing::Values(SizeCase{"the main window's stored outer size",
                                                    [](TForm* f) {
                                                        f->SetWidth(568);
                                                        f->SetHeight(355);
                                                    },
                                                    {568, 355},
                                                    {560, 328}},
                                           SizeCase{"the about box's stored client size",
                                                    [](TForm* f) {
                                                        f->SetClientWidth(298);
                                                        f->SetClientHeight(213);
                                                    },
                                                    {306, 240},
                                                    {298, 213}},
                                           SizeCase{"SetBounds takes the outer size",
                                                    [](TForm* f) { f->SetBounds(10, 20, 567, 271); },
                                                    {567, 271},
                                                    {559, 244}}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// The main window's resize rule, as its handler will do it.
class ClampingForm : public TForm {
public:
    // OnResize is assigned last because the handler uses bar and exitButton, which must exist
    // before it can run.
    explicit ClampingForm(TComponent* owner) : TForm(owner) {
        SetWidth(568);
        SetHeight(355);
        bar = new TPanel(this);
        bar->SetParent(this);
        bar->SetBounds(0, 0, 560, 46);
        bar->SetAlign(TAlign::alTop);
        exitButton = new TSpeedButton(this);
        exitButton->SetParent(bar);
        // One pixel left of where the handler puts it, 560 - 46 = 514, so the first show can be
        // seen to have moved it.
        exitButton->SetBounds(513, 1, 44, 44);
        OnResize = TNotifyEvent::Of<&ClampingForm::FormResize>(this);
    }
    void FormResize(TObject*) {
        ++runs;
        // Setting a size here can raise another resize. That ends because the next run finds the
        // height and width at their limits and sets neither.
        if (Height() < 271) SetHeight(271);
        if (Width() < 567) SetWidth(567);
        // Comes after the clamping so that bar, which is aligned to the top, already has the
        // corrected width.
        exitButton->SetLeft(bar->Width() - 46);
    }
    TPanel* bar;
    TSpeedButton* exitButton;
    int runs = 0;
};

TEST_F(LayoutTest, ResizeHandler_RunsAtFirstShowAndClampsADragWithoutLooping) {
    auto* form = new ClampingForm(app());
    EXPECT_EQ(form->runs, 0) << "no resize events before the window exists";
    form->Show();
    EXPECT_EQ(form->runs, 1);
    EXPECT_EQ(form->exitButton->Left(), 514);

    // The desktop makes the window 500 x 200 outside.
    form->Widget()->resize(500 - 8, 200 - 27);
    // Both dimensions were below the limits, so the handler must have raised each one: 500 to 567
    // and 200 to 271.
    EXPECT_EQ(QSize(form->Width(), form->Height()), QSize(567, 271));
    EXPECT_LT(form->runs, 10);
    // The minimum is given in client terms, as the widget has no frame: 567 - 8 = 559 and 271 - 27
    // = 244.
    EXPECT_EQ(form->Widget()->minimumSize(), QSize(559, 244)) << "the desktop is told the limit";
    EXPECT_EQ(form->exitButton->Left(), 559 - 46);

    // Exactly at the limit. The handler compares with less-than, so this size stands.
    form->Widget()->resize(567 - 8, 271 - 27);
    EXPECT_EQ(QSize(form->Width(), form->Height()), QSize(567, 271));
    form->Widget()->resize(900 - 8, 600 - 27);
    EXPECT_EQ(QSize(form->Width(), form->Height()), QSize(900, 600));
    EXPECT_EQ(form->exitButton->Left(), 892 - 46);
}

TEST_F(LayoutTest, Show_CentresOnTheScreenAndFocusesTheActiveControl) {
    auto* form = new TForm(app());
    // The stored position must give way to the centring, while the size of 568 x 355 is kept and
    // used in it.
    form->SetBounds(134, 128, 568, 355);
    form->SetPosition(TPosition::poScreenCenter);
    auto* first = new TEdit(form);
    first->SetParent(form);
    auto* second = new TEdit(form);
    second->SetParent(form);
    second->SetTop(40);
    // Set before the form is shown, and to the second edit, so that focus landing on the first one
    // by default would fail the test.
    form->SetActiveControl(second);
    ShowAndActivate(form);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(form->Left(), screen.x() + (screen.width() - 568) / 2);
    EXPECT_EQ(form->Top(), screen.y() + (screen.height() - 355) / 2);
    EXPECT_TRUE(second->Focused());
    EXPECT_EQ(form->ActiveControl(), second);
    first->SetFocus();
    EXPECT_EQ(form->ActiveControl(), first) << "ActiveControl follows the focus";
}

TEST_F(LayoutTest, TabOrder_FollowsTabOrderAcrossPanelsNotCreationOrder) {
    auto* form = new TForm(app());
    auto* panelA = new TPanel(form);
    panelA->SetParent(form);
    auto* first = new TEdit(form);  // made first, tabbed to second in its panel
    first->SetParent(panelA);
    auto* second = new TEdit(form);
    second->SetParent(panelA);
    // Moving the second edit to 0 pushes the first from 0 to 1. The same happens to the panels
    // below, so panelB comes before panelA.
    second->SetTabOrder(0);
    auto* panelB = new TPanel(form);
    panelB->SetParent(form);
    panelB->SetTop(60);
    auto* third = new TEdit(form);
    third->SetParent(panelB);
    panelB->SetTabOrder(0);
    EXPECT_EQ(panelA->TabOrder(), 1);
    EXPECT_EQ(first->TabOrder(), 1);

    ShowAndActivate(form);
    // The full order is third, second, first. Starting at third, three Tabs reach the other two
    // and then wrap round to it.
    third->SetFocus();
    std::vector<TEdit*> visited;
    for (int i = 0; i < 3; ++i) {
        // The focused widget is looked up again for each key, since the previous Tab moved the
        // focus.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        for (TEdit* e : {first, second, third})
            if (e->Focused()) visited.push_back(e);
    }
    EXPECT_EQ(visited, (std::vector<TEdit*>{second, first, third}));
}

TEST_F(LayoutTest, GraphicControls_LieBeneathWindowedSiblings) {
    auto* form = new TForm(app());
    auto* before = new TLabel(form);  // made before the panel that covers it
    before->SetParent(form);
    before->SetBounds(20, 10, 22, 13);
    auto* bar = new TPanel(form);
    bar->SetParent(form);
    bar->SetBounds(0, 0, 200, 46);
    auto* after = new TLabel(form);  // made after it
    after->SetParent(form);
    after->SetBounds(100, 10, 22, 13);
    // Both label centres lie inside the bar's 200 x 46. The label made after the bar is the harder
    // case, since Qt puts a new child above its older siblings.
    for (TLabel* label : {before, after}) {
        // geometry() is relative to the parent widget, which is the coordinate system childAt() on
        // the form expects.
        const QPoint centre = label->Widget()->geometry().center();
        EXPECT_EQ(form->Widget()->childAt(centre), bar->Widget());
    }
}

}  // namespace
