// The main window's run when its database cannot be written: the run halts
// as on any error, with the error box giving the system's reason, and
// every echo shown stays in the list and in Save Run. Tiny file systems in a
// mount namespace of the test's own.
#include <gtest/gtest.h>

#include <filesystem>

#include "results/run/RunFile.h"
#include "results/run/RunStore.h"
#include "tests/frontend/KorvidFixture.h"
#include "tests/results/run/RunTesting.h"
#include "tests/support/mountns/TinyFs.h"

namespace {

using simnet::Host;

class RunDatabaseFullDiskTest : public KorvidTest {
protected:
    mountns::TinyFs disk_{256 * 1024};
    run_testing::CacheHome home_{disk_.Path()};
    run_testing::TempFolder saves_;
};

TEST_F(RunDatabaseFullDiskTest, DiskFillsMidRun_RunHaltsWithTheReasonAndEveryRowIsSaved) {
    net.SetDefault(Host{true, 1, 64, 0, -1});
    Range("10.0.0.1", "10.0.255.255", "-1");
    bool filled = false;
    net.onSend = [&](const simnet::Echo&) {
        // The disk fills once the run is under way; a run that never
        // meets it is stopped so the test ends.
        if (net.EchoCount() == 100) {
            disk_.FillLeaving(32 * 1024);
            filled = true;
        }
        if (net.EchoCount() == 2'000'000) QueueStop();
    };
    vcl_testing::ModalDialogs dialogs;
    Start();
    ASSERT_TRUE(filled);
    ASSERT_EQ(dialogs.Seen().size(), 1u) << "the run ended without an error box";
    EXPECT_EQ(dialogs.Seen()[0].kind, vcl_testing::Dialog::Kind::Error);
    EXPECT_NE(dialogs.Seen()[0].text.find("No space left on device"), std::string::npos)
        << dialogs.Seen()[0].text;
    EXPECT_TRUE(Halted());
    const int rows = form->ListView1->Items().Count();
    EXPECT_EQ(rows, net.EchoCount());
    EXPECT_LT(rows, 2'000'000);

    const std::string saved = saves_.Path() + "/run.vantrel";
    form->Run()->SaveTo(saved);
    EXPECT_EQ(run::RunFile(saved).EchoCount(), static_cast<std::uint64_t>(rows));
}

TEST_F(RunDatabaseFullDiskTest, CacheReadOnly_StartHaltsWithTheReasonBeforeAnyEcho) {
    disk_.MakeReadOnly();
    Range("10.0.0.1", "10.0.0.2");
    vcl_testing::ModalDialogs dialogs;
    Start();
    ASSERT_EQ(dialogs.Seen().size(), 1u);
    EXPECT_EQ(dialogs.Seen()[0].kind, vcl_testing::Dialog::Kind::Error);
    EXPECT_NE(dialogs.Seen()[0].text.find("Read-only file system"), std::string::npos)
        << dialogs.Seen()[0].text;
    EXPECT_TRUE(Halted());
    EXPECT_EQ(net.EchoCount(), 0);
}

}  // namespace
