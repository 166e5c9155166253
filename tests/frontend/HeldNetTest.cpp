// The summary's "Save as CSV…" pressed by its mnemonic while a real echo
// waits, over the real ICMP library inside a network namespace of the
// test's own where 127.0.0.2 never answers: the file dialog opens after the
// echo, takes its answer, and the run goes on.
#include <QAbstractButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/vcl/WaitGate.h"
#include "results/window/SummaryWindow.h"
#include "tests/frontend/KorvidNetFixture.h"
#include "tests/support/Files.h"

namespace {

class HeldNetTest : public KorvidNetTest {
protected:
    void BeforeForms() override {
        net->DropEchoRequests(nullptr, "127.0.0.2");
        KorvidNetTest::BeforeForms();
    }
    void SetUp() override {
        KorvidNetTest::SetUp();
        if (IsSkipped()) return;
        ShowAndActivate(form);
        dialogs.emplace();
    }
    void TearDown() override {
        dialogs.reset();
        KorvidNetTest::TearDown();
    }
    std::optional<vcl_testing::ModalDialogs> dialogs;
};

TEST_F(HeldNetTest, SummarySaveByItsMnemonicDuringARealEchoAsksAfterIt) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("summary.csv")).toStdString();
    Range("127.0.0.2", "127.0.0.2", "3");
    form->edtTimeout->SetText("400");
    form->SummaryClick(form);
    QWidget* summary = form->SummaryWindow()->Widget();
    summary->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(summary));

    std::optional<bool> inWait;
    int echoesAtDialog = -1;
    dialogs->Then([&](QWidget* dialog) {
        inWait = vcl::waitgate::Active();
        echoesAtDialog = static_cast<int>(Rows().size());
        vcl_testing::SaveTo(path)(dialog);
    });
    // A dialog inside the wait takes no input: end the test rather than hang.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        std::fprintf(stderr, "hang: the save's dialog never ended\n");
        std::_Exit(1);
    });
    guard.start(30000);
    bool pressedInWait = false;
    QTimer::singleShot(100, Qt::PreciseTimer, [&] {
        pressedInWait = vcl::waitgate::Active();
        QTest::keyClick(summary->windowHandle(), Qt::Key_S, Qt::AltModifier);
    });
    Start();
    EXPECT_TRUE(pressedInWait);
    ASSERT_TRUE(inWait.has_value()) << "no dialog";
    EXPECT_FALSE(*inWait) << "the dialog ran inside the echo's wait";
    EXPECT_EQ(echoesAtDialog, 1) << "not right after the echo it came during";
    EXPECT_EQ(ReadFile(path).rfind("IP Address,", 0), 0u) << "nothing saved";
    EXPECT_EQ(Rows().size(), 3u) << "the run did not go on";
    EXPECT_TRUE(Idle());
}

}  // namespace
