// The main window's runs in the run database: every echo from Start on goes
// into the run's file, "Save Run…" (the list's context menu, Ctrl+S) writes
// it, the next Start clears it. Over the simulated network.
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "results/run/RunFile.h"
#include "results/run/RunStore.h"
#include "tests/frontend/KorvidFixture.h"
#include "tests/results/run/RunTesting.h"

namespace {

using simnet::Host;

// Reads a saved run back from its first echo on, with UINT64_MAX as a limit no run reaches. The
// callback copies each record, so the result stays valid after the temporary RunFile is gone.
std::vector<run::RunEcho> ReadAll(const std::string& path) {
    std::vector<run::RunEcho> out;
    run::RunFile(path).Read(0, UINT64_MAX, [&out](const run::RunEcho& e) { out.push_back(e); });
    return out;
}

class RunDatabaseTest : public KorvidTest {
protected:
    // Must stay declared before home_, whose initializer calls temp_.Path(). Members are destroyed
    // in reverse, so the cache home also goes before the folder it lies in.
    run_testing::TempFolder temp_;
    run_testing::CacheHome home_{temp_.Path() + "/cache"};
    std::string Saved() const { return temp_.Path() + "/run.vantrel"; }
};

TEST_F(RunDatabaseTest, RangeRun_EveryEchoInTheRunAndSaveRunFromTheMenuWritesIt) {
    net.SetHost("10.0.0.2", Host{true, 2, 128, 4, -1});
    Host unreachable{false};
    unreachable.status = icmpapi::IP_DEST_HOST_UNREACHABLE;
    net.SetHost("10.0.0.3", unreachable);
    Range("10.0.0.1", "10.0.0.3", "2");
    const std::int64_t before = run_testing::Settings().startedUs;  // December 2025: any run starts later
    Start();
    ASSERT_TRUE(Idle());

    vcl_testing::ModalDialogs dialogs;
    // The answer is queued before the key press, because the save dialog is modal and has to find
    // its answer waiting when it opens.
    dialogs.Then(vcl_testing::SaveTo(Saved()));
    ShowAndActivate(form);
    form->ListView1->SetFocus();
    // Arms the choice for the popup that Shift+F10 opens on the next line, so the two must stay in
    // this order.
    vcl_testing::ChooseFromNextPopup("Save Run\u2026");
    QTest::keyClick(form->ListView1->Widget(), Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(vcl_testing::PumpUntil([this] { return std::filesystem::exists(Saved()); }));
    ASSERT_EQ(dialogs.Seen().size(), 1u);

    const run::RunFile file(Saved());
    const run::RunSettings& s = file.Settings();
    EXPECT_EQ(s.start, "10.0.0.1");
    EXPECT_EQ(s.end, "10.0.0.3");
    EXPECT_EQ(s.timeoutMs, 4000);
    EXPECT_EQ(s.size, 64);
    EXPECT_EQ(s.repeatCount, 2);
    EXPECT_EQ(s.echoesAtOnce, 1);
    EXPECT_GT(s.startedUs, before);
    ASSERT_TRUE(s.endedUs.has_value());
    EXPECT_GE(*s.endedUs, s.startedUs);

    const std::vector<run::RunEcho> echoes = ReadAll(Saved());
    ASSERT_EQ(echoes.size(), 6u);
    for (std::size_t i = 0; i < echoes.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "echo " << i);
        const run::RunEcho& e = echoes[i];
        EXPECT_EQ(e.address, 0x0A000001u + i % 3);
        EXPECT_EQ(e.name, "");
        EXPECT_EQ(e.pass, static_cast<std::int64_t>(i / 3 + 1));
        EXPECT_GE(e.timeUs, s.startedUs);
        if (i > 0) {
            // Equal times are accepted, since two simulated echoes can fall within the same
            // microsecond.
            EXPECT_GE(e.timeUs, echoes[i - 1].timeUs);
        }
        const std::uint32_t status[] = {icmpapi::IP_REQ_TIMED_OUT, 0, icmpapi::IP_DEST_HOST_UNREACHABLE};
        EXPECT_EQ(e.status, status[i % 3]);
        if (i % 3 == 1) {
            // The host's 2 ms, stored in microseconds.
            EXPECT_EQ(e.rttUs, 2000);
            EXPECT_EQ(e.ttl, 128);
            EXPECT_EQ(e.tos, 4);
            EXPECT_EQ(e.replySize, 64u);
        }
    }
}

TEST_F(RunDatabaseTest, HostByName_NameAndPassesKeptAndCtrlSSavesUnderWay) {
    resolver.Set("host.test", {"10.0.0.7"});
    net.SetHost("10.0.0.7", Host{true, 3, 64, 0, -1});
    Fill("host.test", "3");
    Start();
    ASSERT_TRUE(Idle());
    vcl_testing::ModalDialogs dialogs;
    dialogs.Then(vcl_testing::SaveTo(Saved()));
    ShowAndActivate(form);
    // The focus is in a text field on purpose: the shortcut has to work from there and leave the
    // field's "3" as it was.
    form->edtTimes->SetFocus();
    QTest::keyClick(form->edtTimes->Widget(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(vcl_testing::PumpUntil([this] { return std::filesystem::exists(Saved()); }));
    EXPECT_EQ(form->edtTimes->Text(), "3") << "Ctrl+S typed into the field";
    const std::vector<run::RunEcho> echoes = ReadAll(Saved());
    ASSERT_EQ(echoes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // A host typed by name keeps that name in each echo beside the resolved address, whereas a
        // range run stores an empty name.
        EXPECT_EQ(echoes[i].name, "host.test");
        EXPECT_EQ(echoes[i].address, 0x0A000007u);
        EXPECT_EQ(echoes[i].status, 0u);
        EXPECT_EQ(echoes[i].rttUs, 3000);
        EXPECT_EQ(echoes[i].pass, static_cast<std::int64_t>(i + 1));
    }
}

TEST_F(RunDatabaseTest, NextStart_RemovesTheLastRunsFile) {
    EXPECT_EQ(form->Run(), nullptr);
    {
        // No run yet: Save Run says so and saves nothing.
        vcl_testing::ModalDialogs dialogs;
        form->SaveRunClick(nullptr);
        EXPECT_EQ(dialogs.Texts(), (std::vector<std::string>{"There is no run to save yet."}));
    }
    Range("10.0.0.1", "10.0.0.2");
    Start();
    ASSERT_NE(form->Run(), nullptr);
    // Taken before the second Start, after which Run() gives the new run's path.
    const std::string first = form->Run()->Path();
    EXPECT_TRUE(std::filesystem::exists(first));
    Start();
    const std::string second = form->Run()->Path();
    EXPECT_NE(second, first);
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_TRUE(std::filesystem::exists(second));
}

}  // namespace

namespace {

// A save that fails shows the error box with the reason, and the run is
// kept: the next save works.
TEST_F(RunDatabaseTest, SaveRunFails_ErrorBoxGivesTheReasonAndTheRunStays) {
    Range("10.0.0.1", "10.0.0.2");
    Start();
    vcl_testing::ModalDialogs dialogs;
    // Two answers in the order the dialogs appear: a path whose folder does not exist, then the
    // closing of the error box that follows. Seen()[0] is therefore the save dialog and Seen()[1]
    // the error.
    dialogs.Then(vcl_testing::SaveTo(temp_.Path() + "/missing/run.vantrel")).Then(vcl_testing::Dismiss());
    ShowAndActivate(form);
    form->ListView1->SetFocus();
    QTest::keyClick(form->ListView1->Widget(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(dialogs.WaitFor(2));
    EXPECT_EQ(dialogs.Seen()[1].kind, vcl_testing::Dialog::Kind::Error);
    EXPECT_NE(dialogs.Seen()[1].text.find("No such file or directory"), std::string::npos)
        << dialogs.Seen()[1].text;
    dialogs.Then(vcl_testing::SaveTo(Saved()));
    ShowAndActivate(form);  // the box has had the focus
    form->ListView1->SetFocus();
    QTest::keyClick(form->ListView1->Widget(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(vcl_testing::PumpUntil([this] { return std::filesystem::exists(Saved()); }));
    // Two addresses in one pass make two echoes, so the failed save lost neither.
    EXPECT_EQ(run::RunFile(Saved()).EchoCount(), 2u);
}

}  // namespace
