// Saves onto a full or read-only file system: the error names the system's
// reason, the old file keeps every byte, and no temporary file is left.
// Each case gets a tiny tmpfs of its own, in the mount namespace that
// scripts/mntns-run made.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/vcl/Export.h"
#include "platform/vcl/Vcl.h"
#include "tests/support/Files.h"
#include "tests/support/mountns/TinyFs.h"
#include "tests/support/vcl/VclTesting.h"

using namespace vcl;

namespace {

bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// What is in the folder besides the filler that made the disk full.
std::vector<std::string> Saved(const std::string& folder) {
    std::vector<std::string> names;
    for (const QString& name : QDir(QString::fromStdString(folder))
                                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        if (name != QLatin1String("filler")) names.push_back(name.toStdString());
    return names;
}

constexpr std::size_t kDisk = 256 * 1024;

class FullDiskTest : public vcl_testing::VclTest {
protected:
    void SetUp() override {
        VclTest::SetUp();
        const vcl_testing::ReportForm r = vcl_testing::MakeReportForm(app());
        form = r.form;
        list = r.list;
        memo = r.memo;
    }

    // `echoes` rows in the list and four lines each in the log, as a run
    // leaves them.
    void Fill(int echoes) {
        for (int i = 0; i < echoes; ++i) {
            const std::string host = "192.0.2." + std::to_string(i % 250);
            TListItem item = list->Items().Add();
            item.SetCaption(host);
            for (const char* s : {"1", "64", "Type (0)", "Received", "64"}) item.SubItems().Add(s);
            memo->Lines().Add("Sending 64 bytes to " + host + ", Received 64 bytes ");
            memo->Lines().Add("Statistics for " + host);
            memo->Lines().Add("64 Bytes Transmitted, 64 Bytes Received in 1 msecs , 0 % Packet Loss");
            memo->Lines().Add("");
        }
    }

    TForm* form = nullptr;
    TListView* list = nullptr;
    TMemo* memo = nullptr;
};

TEST_F(FullDiskTest, FailedSave_ReportsTheSystemsReasonAndKeepsTheOldFileWhole) {
    const std::string oldBytes = [] {
        std::string s;
        for (int i = 0; i < 40; ++i) s += "the old report, line " + std::to_string(i) + "\r\n";
        return s;
    }();
    const struct {
        const char* why;
        int echoes;
        bool readOnly;
        std::size_t free;
        const char* reason;
        std::string name = "report.csv";
    } cases[] = {
        // 4 rows, 266 bytes of CSV: all of it waits in the buffer, so the
        // first write comes at Commit, on a disk that is already full.
        {"full before the save, a small file", 4, false, 0, "No space left on device"},
        // About 200 KB against 16 KB free: a write part way through fails.
        {"full in the middle", 5000, false, 16 * 1024, "No space left on device"},
        {"a read-only file system", 4, true, 0, "Read-only file system"},
        // One byte more than a name may have here: there is no old file to
        // keep, and there is room, but the name cannot be made.
        {"a name too long for the file system", 4, false, 64 * 1024, "File name too long",
         std::string(256, 'n')},
    };
    const struct {
        const char* what;
        std::function<void(const std::string&)> save;
    } savers[] = {
        {"Save as CSV", [this](const std::string& path) { list->SaveAsCsv(path); }},
        {"Save Log", [this](const std::string& path) { memo->SaveLog(path); }},
    };
    for (const auto& c : cases) {
        list->Items().Clear();
        memo->Clear();
        Fill(c.echoes);
        for (const bool replacing : {false, true}) {
            if (replacing && c.name.size() > 255) continue;
            for (const auto& saver : savers) {
                SCOPED_TRACE(std::string(c.why) +
                             (replacing ? ", replacing an old file, " : ", a new file, ") + saver.what);
                mountns::TinyFs fs(kDisk);
                const std::string path = fs.Path() + "/" + c.name;
                if (replacing) WriteFile(path, oldBytes);
                std::size_t free = 0;
                if (c.readOnly) {
                    fs.MakeReadOnly();
                } else {
                    free = fs.FillLeaving(c.free);
                    ASSERT_GE(free, c.free);
                    if (std::string(c.reason) == "No space left on device") {
                        ASSERT_LT(free, c.echoes * 40u) << "the save must not fit";
                    }
                }
                try {
                    saver.save(path);
                    ADD_FAILURE() << "the save reported success";
                } catch (const ESaveError& e) {
                    EXPECT_EQ(std::string(e.what()), "Cannot save \"" + path + "\": " + c.reason);
                }
                if (replacing) {
                    EXPECT_EQ(ReadFile(path), oldBytes) << "the old file is spoilt";
                } else {
                    EXPECT_FALSE(Exists(path)) << "a failed save left a file";
                }
                EXPECT_EQ(Saved(fs.Path()),
                          replacing ? std::vector<std::string>{c.name} : std::vector<std::string>{})
                    << "a temporary file was left";
                if (!c.readOnly) {
                    EXPECT_EQ(fs.FreeBytes(), free) << "the room the save took is given back";
                }
            }
        }
    }
}

TEST_F(FullDiskTest, SaveThatFits_ReplacesTheOldFileOnAlmostFullDisk) {
    Fill(4);
    mountns::TinyFs fs(kDisk);
    const std::string path = fs.Path() + "/log.txt";
    WriteFile(path, "old\n");
    fs.FillLeaving(4096);
    memo->SaveLog(path);
    std::string expected;
    for (int i = 0; i < memo->Lines().Count(); ++i) expected += memo->Lines().Strings(i) + "\n";
    EXPECT_EQ(ReadFile(path), expected);
    EXPECT_EQ(Saved(fs.Path()), std::vector<std::string>{"log.txt"});
}

// The user's view: the list's menu on a full disk shows the reason in the
// error box, after the file dialog and its question about replacing.
TEST_F(FullDiskTest, ListMenu_SaveAsCsvOnAFullDiskShowsTheErrorBox) {
    Fill(4);
    mountns::TinyFs fs(kDisk);
    const std::string path = fs.Path() + "/old.csv";
    WriteFile(path, "the old report\r\n");
    fs.FillLeaving(0);
    ShowAndActivate(form);
    list->SetFocus();
    vcl_testing::ModalDialogs dialogs;
    dialogs.Then(vcl_testing::SaveTo(path)).Then(vcl_testing::PressButton("Yes"));
    vcl_testing::ChooseFromNextPopup("Save as CSV\u2026");
    const QPoint at = list->Widget()->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Keyboard, at, list->Widget()->mapToGlobal(at));
    QApplication::sendEvent(list->Widget(), &event);
    ASSERT_TRUE(vcl_testing::WaitForPopupChoice());
    ASSERT_EQ(dialogs.Seen().size(), 3u);
    EXPECT_EQ(dialogs.Seen()[2].kind, vcl_testing::Dialog::Kind::Error);
    EXPECT_EQ(dialogs.Seen()[2].text, "Cannot save \"" + path + "\": No space left on device");
    EXPECT_EQ(ReadFile(path), "the old report\r\n");
    EXPECT_EQ(Saved(fs.Path()), std::vector<std::string>{"old.csv"});
}

}  // namespace
