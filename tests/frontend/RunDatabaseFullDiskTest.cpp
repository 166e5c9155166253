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

// A disk that fills long after the list's first rows left memory: every
// row and line still reads as the echo it shows, the oldest from the run's
// file, the newest from the records the file did not take.
class RunDatabaseLateFullDiskTest : public KorvidTest {
protected:
    mountns::TinyFs disk_{24 * 1024 * 1024};
    run_testing::CacheHome home_{disk_.Path()};
};

TEST_F(RunDatabaseLateFullDiskTest, DiskFillsAfterRowsLeftMemory_EveryRowAndLineReadsBack) {
    net.SetDefault(Host{true, 1, 64, 0, -1});
    Range("10.0.0.1", "10.3.255.255", "-1");
    const int fillAt = 3 * static_cast<int>(results::EchoBook::kTail + results::EchoBook::kTrimEvery);
    bool filled = false;
    net.onSend = [&](const simnet::Echo&) {
        if (net.EchoCount() == fillAt) {
            // What the run has sent is on the disk before it fills, so the
            // book's next trim lets the oldest rows go, however far the
            // writer had fallen behind on a loaded machine.
            form->Run()->Flush();
            disk_.FillLeaving(16 * 1024);
            filled = true;
        }
        if (net.EchoCount() == 2'000'000) QueueStop();
    };
    vcl_testing::ModalDialogs dialogs;
    Start();
    ASSERT_TRUE(filled);
    ASSERT_EQ(dialogs.Seen().size(), 1u) << "the run ended without an error box";
    EXPECT_TRUE(Halted());
    const int rows = form->ListView1->Items().Count();
    ASSERT_GT(rows, fillAt);
    EXPECT_LT(form->Echoes().RecordsInMemory(), static_cast<std::size_t>(fillAt) / 2)
        << "the rows never left memory";
    ASSERT_GT(form->Run()->Unwritten(), 0u) << "the disk filled and every echo was still written";
    // Row i shows the i-th address of the range, as received; its log
    // entry is its four lines.
    const auto address = [](int i) {
        const std::uint32_t a = 0x0A000001u + static_cast<std::uint32_t>(i);
        return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." +
               std::to_string(a >> 8 & 255) + "." + std::to_string(a & 255);
    };
    for (int i = 0; i < rows; ++i) {
        const vcl::TListItem item = form->ListView1->Items().Item(i);
        ASSERT_EQ(item.Caption(), address(i)) << "row " << i;
        ASSERT_EQ(item.SubItems().Count(), 5) << "row " << i;
        ASSERT_EQ(item.SubItems().Strings(3), "Received") << "row " << i;
    }
    const int lines = form->DisplayMemo->Lines().Count();
    ASSERT_EQ(lines, 4 * rows);
    for (const int i : {0, fillAt / 2, rows - 2, rows - 1})
        EXPECT_EQ(form->DisplayMemo->Lines().Strings(4 * i + 1), "Statistics for " + address(i))
            << "echo " << i;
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
