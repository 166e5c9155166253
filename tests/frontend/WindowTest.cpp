// The main window's controls, sizes and the handlers that are not about
// pinging: resize, About, Exit.
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include "tests/frontend/KorvidFixture.h"

namespace {

using WindowTest = KorvidTest;

// Checks the state before any input, so the numbers here are the baseline for the resize test
// below. The form has to be shown and activated first, because a control can hold the keyboard
// focus only in an active window.
TEST_F(WindowTest, StartsWithEveryControlAtItsDefault) {
    ShowAndActivate(form);
    EXPECT_EQ(form->Caption(), "Vantrel Version 1.0");
    EXPECT_EQ(form->ClientWidth(), 560);
    EXPECT_EQ(form->ClientHeight(), 328);
    // The outer size exceeds the client size by the window frame: 568 - 560 = 8 across and 355 -
    // 328 = 27 down.
    EXPECT_EQ(form->Width(), 568);
    EXPECT_EQ(form->Height(), 355);
    EXPECT_TRUE(form->edtFrom->Focused());
    EXPECT_EQ(form->edtFrom->Text(), "192.168.1.1");
    EXPECT_EQ(form->edtTo->Text(), "");
    EXPECT_FALSE(form->edtTo->Enabled());
    EXPECT_EQ(form->edtTimeout->Text(), "4000");
    EXPECT_EQ(form->edtSize->Text(), "64");
    EXPECT_EQ(form->edtTimes->Text(), "1");
    EXPECT_FALSE(form->chkEnd->Checked());
    EXPECT_EQ(form->chkEnd->Caption(), "Till End IP Address");
    for (auto* b : {form->btnStart, form->btnStop, form->AboutButton, form->SpeedButton1})
        EXPECT_TRUE(b->Enabled()) << b->Caption();
    // The ampersand marks the access key. Start and Stop begin with the same letters, so they use
    // t and p, which also differ from the a of About and the x of Exit.
    EXPECT_EQ(form->btnStart->Caption(), "Star&t");
    EXPECT_EQ(form->btnStop->Caption(), "Sto&p");
    EXPECT_EQ(form->AboutButton->Caption(), "&About");
    EXPECT_EQ(form->SpeedButton1->Caption(), "E&xit");

    const std::pair<const char*, int> columns[] = {
        {"IP Address", 120}, {"Round Trip Time(mSec)", 130}, {"Time To Live", 80}, {"Type", 60},
        {"Status", 80},      {"Reply Data Size", 100},
    };
    // Fatal on a mismatch, so the loop below never asks for a column that is not there.
    ASSERT_EQ(form->ListView1->ColumnCount(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(form->ListView1->ColumnCaption(i), columns[i].first);
        EXPECT_EQ(form->ListView1->ColumnWidth(i), columns[i].second);
    }
    EXPECT_EQ(form->ListView1->Items().Count(), 0);
    EXPECT_EQ(form->DisplayMemo->Lines().Count(), 0);
    EXPECT_EQ(form->DisplayMemo->Widget()->palette().color(QPalette::Base), QColor(192, 192, 192));

    // The three top-aligned controls stack in order; the memo takes the rest.
    EXPECT_EQ(form->Panel2->Top(), 0);
    // Each top is the sum of the heights above it: Panel2 takes 46, Panel1 49 (95 - 46) and the
    // list 122 (217 - 95). The memo gets the remaining 328 - 217 = 111.
    EXPECT_EQ(form->Panel1->Top(), 46);
    EXPECT_EQ(form->ListView1->Top(), 95);
    EXPECT_EQ(form->DisplayMemo->Top(), 217);
    EXPECT_EQ(form->DisplayMemo->Height(), 111);
    // Tab order counts separately within each parent, which is why the numbers start again at 0
    // for the edit fields.
    const std::pair<vcl::TWinControl*, int> tabOrders[] = {
        {form->DisplayMemo, 0}, {form->Panel1, 1}, {form->Panel2, 2},     {form->ListView1, 3},
        {form->edtFrom, 0},     {form->edtTo, 1},  {form->edtTimeout, 2}, {form->edtSize, 3},
        {form->edtTimes, 4},    {form->chkEnd, 5},
    };
    for (const auto& [control, order] : tabOrders) EXPECT_EQ(control->TabOrder(), order) << control->Name();

    // The component's own size at startup, which is separate from the 64 shown in edtSize.
    EXPECT_EQ(form->Ping1->Size(), 56);
    EXPECT_EQ(form->Ping1->Timeout(), 4000);
    EXPECT_EQ(form->Ping1->OnEchoReply(), TICMPReply::Of<&TKorvidForm::Ping1EchoReply>(form));
    EXPECT_EQ(form->Ping1->OnDnsLookupDone(), TDnsLookupDone::Of<&TKorvidForm::Ping1DnsLookupDone>(form));
}

TEST_F(WindowTest, HostLabelIsCoveredByTheButtonBar) {
    ShowAndActivate(form);
    EXPECT_EQ(form->Label1->Caption(), "Host");
    // Qt leaves out of the visible region whatever other widgets cover, so an empty region means
    // that no pixel of the label shows.
    EXPECT_TRUE(form->Label1->Widget()->visibleRegion().isEmpty());
}

TEST_F(WindowTest, ResizeKeepsTheMinimumAndTheButtonsAtTheRight) {
    ShowAndActivate(form);
    const struct {
        // All four are outer sizes, frame included: what SetBounds is given and what the form must
        // end up with.
        int width, height, wantWidth, wantHeight;
        const char* why;
    } cases[] = {
        {500, 200, 567, 271, "below the minimum in both directions"},
        {567, 271, 567, 271, "the minimum itself is allowed"},
        {800, 400, 800, 400, "larger sizes are taken as they are"},
        {600, 100, 600, 271, "only the height is raised"},
    };
    // The cases share one form, so each starts from the size the last one left. The fourth
    // therefore shrinks the window from 800 x 400 and still stops at a height of 271.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        form->SetBounds(form->Left(), form->Top(), c.width, c.height);
        // Lets pending resize and layout events run before the positions are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(form->Width(), c.wantWidth);
        EXPECT_EQ(form->Height(), c.wantHeight);
        const int bar = form->Panel2->Width();
        EXPECT_EQ(bar, form->ClientWidth());
        // The right-hand buttons are placed from the bar's right edge: with a bar of 560, Exit is
        // at 514 and About at 469. Start and Stop stay at fixed offsets from the left.
        EXPECT_EQ(form->SpeedButton1->Left(), bar - 46);
        EXPECT_EQ(form->AboutButton->Left(), bar - 91);
        EXPECT_EQ(form->btnStart->Left(), 1);
        EXPECT_EQ(form->btnStop->Left(), 46);
        EXPECT_EQ(form->ListView1->Height(), 122) << "the list keeps its height";
        EXPECT_EQ(form->DisplayMemo->Top() + form->DisplayMemo->Height(), form->ClientHeight());
    }
}

TEST_F(WindowTest, AboutShowsTheBoxAndEnterClosesIt) {
    ShowAndActivate(form);
    // Must be in place before the first click: a modal box holds up Click until it is closed, and
    // here the Return key closes it.
    vcl_testing::ModalDialogs dialogs(vcl_testing::PressKey(Qt::Key_Return));
    form->AboutButton->Click();
    form->AboutButton->Click();  // the same box, again
    ASSERT_EQ(dialogs.Seen().size(), 2u);
    for (const auto& d : dialogs.Seen()) {
        EXPECT_EQ(d.kind, vcl_testing::Dialog::Kind::Form);
        EXPECT_EQ(d.title, "About Vantrel Version 1.0");
        EXPECT_NE(d.text.find("VANTREL"), std::string::npos) << d.text;
        EXPECT_NE(d.text.find("Version : 1.0"), std::string::npos) << d.text;
    }
    // The box outlives its modal run, so its result and visibility can still be read after it has
    // closed.
    EXPECT_EQ(AboutBox->ModalResult(), vcl::mrOk);
    EXPECT_FALSE(AboutBox->Widget()->isVisible());
    EXPECT_EQ(AboutBox->Comments->Width(), 211) << "a word-wrapping label keeps its width";
}

TEST_F(WindowTest, ExitEndsTheLoop) {
    // Run blocks, so the click is queued beforehand and fires once the loop is turning. If Exit
    // did not end the loop, Run would not return and the test would hang.
    QTimer::singleShot(0, [this] { form->SpeedButton1->Click(); });
    app()->Run();
    EXPECT_TRUE(app()->Terminated());
}

TEST_F(WindowTest, CloseBoxEndsTheLoop) {
    // Closes the window through Qt, as the title bar's close box does, without going through the
    // Exit button.
    QTimer::singleShot(0, [this] { form->Widget()->close(); });
    app()->Run();
    EXPECT_TRUE(app()->Terminated());
}

}  // namespace
