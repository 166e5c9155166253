// Saving the report list as CSV and the log as text: the bytes written, and
// what is left on the disk when a save fails.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/Descriptors.h"
#include "platform/vcl/Export.h"
#include "platform/vcl/Vcl.h"
#include "tests/support/Files.h"
#include "tests/support/WithoutDacOverride.h"
#include "tests/support/vcl/VclTesting.h"

using namespace vcl;

namespace {

// The names in a folder, so a test sees any temporary file left behind.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const QString& name : QDir(QString::fromStdString(folder))
                                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        names.push_back(name.toStdString());
    return names;
}

class ExportTest : public vcl_testing::VclTest {
protected:
    void SetUp() override {
        VclTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        folder = dir.path().toStdString();
        const vcl_testing::ReportForm r = vcl_testing::MakeReportForm(app());
        form = r.form;
        list = r.list;
        memo = r.memo;
        list->SetRowSelect(true);
    }

    void AddRow(const std::string& caption, const std::vector<std::string>& subItems) {
        TListItem item = list->Items().Add();
        item.SetCaption(caption);
        for (const auto& s : subItems) item.SubItems().Add(s);
    }

    // Cells that need quoting, cells that do not, and a row the echo left
    // short.
    void FillList() {
        AddRow("192.0.2.1", {"12", "64", "0", "Received", "56"});
        AddRow("host, with \"quotes\"", {"1", "64", "0", "Line\nbreak", "56"});
        AddRow("größe.example", {"*", "", "", "Time Out"});
    }
    static constexpr const char* kCsv =
        "IP Address,Round Trip Time(mSec),Time To Live,Type,Status,Reply Data Size\r\n"
        "192.0.2.1,12,64,0,Received,56\r\n"
        "\"host, with \"\"quotes\"\"\",1,64,0,\"Line\nbreak\",56\r\n"
        "größe.example,*,,,Time Out,\r\n";

    std::string Path(const std::string& name) const { return folder + "/" + name; }

    QTemporaryDir dir;
    std::string folder;
    TForm* form = nullptr;
    TListView* list = nullptr;
    TMemo* memo = nullptr;
};

TEST_F(ExportTest, SaveAsCsv_HeaderOfCaptionsThenEveryRowExactly) {
    FillList();
    list->Items().Item(0).SubItems().Add("a sub-item past the last column is not saved");
    list->SaveAsCsv(Path("report.csv"));
    EXPECT_EQ(ReadFile(Path("report.csv")), kCsv);
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"report.csv"});
}

TEST_F(ExportTest, SaveAsCsv_EmptyListIsTheHeaderAlone) {
    list->SaveAsCsv(Path("empty.csv"));
    EXPECT_EQ(ReadFile(Path("empty.csv")),
              "IP Address,Round Trip Time(mSec),Time To Live,Type,Status,Reply Data Size\r\n");
}

TEST_F(ExportTest, SaveLog_TheLinesExactlyOnePerLine) {
    const std::vector<std::string> lines = {"Pinging 192.0.2.1 with 56 bytes of data:", "",
                                            "Reply from größe.example: bytes=56 time=1ms TTL=64",
                                            "tab\there, \"quotes\", commas"};
    for (const auto& line : lines) memo->Lines().Add(line);
    memo->SaveLog(Path("log.txt"));
    EXPECT_EQ(ReadFile(Path("log.txt")),
              "Pinging 192.0.2.1 with 56 bytes of data:\n\n"
              "Reply from größe.example: bytes=56 time=1ms TTL=64\n"
              "tab\there, \"quotes\", commas\n");
}

TEST_F(ExportTest, SaveLog_LongLogIsWrittenWhole) {
    // More than one of the pieces the file is written in.
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        const std::string line =
            "Reply from 192.0.2." + std::to_string(i % 250) + ": seq=" + std::to_string(i);
        memo->Lines().Add(line);
        expected += line + "\n";
    }
    memo->SaveLog(Path("long.txt"));
    EXPECT_EQ(ReadFile(Path("long.txt")), expected);
}

TEST_F(ExportTest, FailedSave_RaisesTheReasonAndLeavesNoFile) {
    FillList();
    ASSERT_EQ(mkdir(Path("read-only").c_str(), 0555), 0);
    ASSERT_EQ(mkdir(Path("a-folder.csv").c_str(), 0755), 0);
    const struct {
        std::string path;
        const char* reason;
        const char* why;
    } cases[] = {
        {Path("read-only/report.csv"), "Permission denied", "the folder takes no new file"},
        {Path("missing/report.csv"), "No such file or directory", "the folder does not exist"},
        {Path("a-folder.csv"), "", "the name is a folder"},
    };
    WithoutDacOverride unprivileged;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        try {
            list->SaveAsCsv(c.path);
            ADD_FAILURE() << "the save did not fail";
        } catch (const ESaveError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("Cannot save \"" + c.path + "\": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        }
        try {
            memo->SaveLog(c.path);
            ADD_FAILURE() << "the save did not fail";
        } catch (const ESaveError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(Entries(Path("read-only")).empty());
    EXPECT_TRUE(Entries(Path("a-folder.csv")).empty());
    EXPECT_EQ(Entries(folder), (std::vector<std::string>{"a-folder.csv", "read-only"}));
}

TEST_F(ExportTest, ExistingFile_ReplacedOnlyOnSuccess) {
    const std::string path = Path("report.csv");
    WriteFile(path, "the old report\n");
    {
        // A save that stops half way (an error while the rows are written)
        // never reaches the file.
        AtomicFile file(path);
        file.Write(std::string(200 * 1024, 'x'));
    }
    EXPECT_EQ(ReadFile(path), "the old report\n");
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"report.csv"});

    // A file in a folder that takes no new file is not written in place.
    ASSERT_EQ(mkdir(Path("read-only").c_str(), 0755), 0);
    const std::string locked = Path("read-only/report.csv");
    WriteFile(locked, "kept\n");
    ASSERT_EQ(chmod(Path("read-only").c_str(), 0555), 0);
    {
        WithoutDacOverride unprivileged;
        EXPECT_THROW(list->SaveAsCsv(locked), ESaveError);
    }
    EXPECT_EQ(ReadFile(locked), "kept\n");

    FillList();
    list->SaveAsCsv(path);
    EXPECT_EQ(ReadFile(path), kCsv);
    EXPECT_EQ(Entries(folder), (std::vector<std::string>{"read-only", "report.csv"}));
}

TEST_F(ExportTest, FailedSave_TheReasonSaysWhatStandsInTheWay) {
    FillList();
    // A file the user may write, in a folder that takes no new file: the
    // replacement would have to be made there.
    ASSERT_EQ(mkdir(Path("locked").c_str(), 0755), 0);
    const std::string locked = Path("locked/report.csv");
    WriteFile(locked, "kept\n");
    ASSERT_EQ(chmod(Path("locked").c_str(), 0555), 0);
    // A file the user made read-only, in a folder that would let it go.
    const std::string readOnly = Path("read-only.csv");
    WriteFile(readOnly, "kept\n");
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    // One byte more than a name may have (NAME_MAX), and a path longer than
    // any path may be (PATH_MAX), though each of its names is short.
    const std::string tooLong = Path(std::string(256, 'n'));
    std::string deep = folder;
    while (deep.size() <= 4096) deep += "/.";
    deep += "/report.csv";
    const struct {
        std::string path;
        std::string message;
        bool kept;
    } cases[] = {
        {locked,
         "Cannot save \"" + locked + "\": the folder \"" + Path("locked") +
             "\" does not let a new file be made there (Permission denied)",
         true},
        {readOnly, "Cannot save \"" + readOnly + "\": Permission denied", true},
        {tooLong, "Cannot save \"" + tooLong + "\": File name too long", false},
        {deep, "Cannot save \"" + deep + "\": File name too long", false},
    };
    WithoutDacOverride unprivileged;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        for (const bool log : {false, true}) {
            try {
                if (log)
                    memo->SaveLog(c.path);
                else
                    list->SaveAsCsv(c.path);
                ADD_FAILURE() << "the save did not fail";
            } catch (const ESaveError& e) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
            if (c.kept) {
                EXPECT_EQ(ReadFile(c.path), "kept\n");
            }
        }
    }
    EXPECT_EQ(Entries(Path("locked")), std::vector<std::string>{"report.csv"});
    EXPECT_EQ(Entries(folder), (std::vector<std::string>{"locked", "read-only.csv"}));
}

TEST_F(ExportTest, LongestName_SavesThoughItsTemporaryNameWouldBeLonger) {
    FillList();
    // 255 bytes, most of them two-byte characters: the temporary file's
    // name is cut shorter, and not inside a character.
    const std::string name = std::string("x") + [] {
        std::string s;
        for (int i = 0; i < 127; ++i) s += "\xC3\xB6";  // ö
        return s;
    }();
    ASSERT_EQ(name.size(), 255u);
    list->SaveAsCsv(Path(name));
    EXPECT_EQ(ReadFile(Path(name)), kCsv);
    EXPECT_EQ(Entries(folder), std::vector<std::string>{name});
}

TEST_F(ExportTest, NewFile_HasTheUsualPermissions) {
    const mode_t old = umask(022);
    list->SaveAsCsv(Path("report.csv"));
    umask(old);
    struct stat info {};
    ASSERT_EQ(stat(Path("report.csv").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);  // not a private temporary file's 0600
}

// The context-menu event the Menu key brings (Qt's platform plugins make
// it; the offscreen one used by the tests does not).
void PressMenuKey(QWidget* widget) {
    const QPoint at = widget->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Keyboard, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
}

// The menus, driven from the keyboard as a user without a mouse would: the
// Menu key on the list, Shift+F10 on the log.
TEST_F(ExportTest, ListMenuKey_SaveAsCsvAsksForTheNameAndReplacesAfterAsking) {
    FillList();
    const std::string path = Path("report.csv");
    WriteFile(path, "the old report\n");
    ShowAndActivate(form);
    list->SetFocus();
    vcl_testing::ModalDialogs dialogs;
    dialogs.Then(vcl_testing::SaveTo(path)).Then(vcl_testing::PressButton("Yes"));
    vcl_testing::ChooseFromNextPopup("Save as CSV\u2026");
    PressMenuKey(list->Widget());
    ASSERT_TRUE(vcl_testing::WaitForPopupChoice());
    ASSERT_EQ(dialogs.Seen().size(), 2u);
    EXPECT_EQ(dialogs.Seen()[0].title, "Save as CSV");
    EXPECT_NE(dialogs.Seen()[1].text.find("already exists"), std::string::npos) << dialogs.Seen()[1].text;
    EXPECT_EQ(ReadFile(path), kCsv);
}

TEST_F(ExportTest, SaveThroughALink_TheQuestionNamesTheFileReallyReplaced) {
    FillList();
    ASSERT_EQ(mkdir(Path("private").c_str(), 0700), 0);
    const std::string real = Path("private/kept.csv");
    WriteFile(real, "the user's own file\n");
    const std::string link = Path("report.csv");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    char* resolved = realpath(real.c_str(), nullptr);
    ASSERT_NE(resolved, nullptr);
    const std::string target = resolved;
    std::free(resolved);
    const std::string question = "report.csv is a link to " + target +
                                 ", which already exists.\nDo you want to replace " + target + "?";
    ShowAndActivate(form);
    list->SetFocus();
    vcl_testing::ModalDialogs dialogs;
    // Answered No: nothing changes.
    dialogs.Then(vcl_testing::SaveTo(link)).Then(vcl_testing::PressButton("No"));
    vcl_testing::ChooseFromNextPopup("Save as CSV\u2026");
    PressMenuKey(list->Widget());
    ASSERT_TRUE(vcl_testing::WaitForPopupChoice());
    ASSERT_EQ(dialogs.Seen().size(), 2u);
    EXPECT_EQ(dialogs.Seen()[1].text, question);
    EXPECT_EQ(ReadFile(real), "the user's own file\n");
    // Answered Yes: the file the link leads to is replaced, the link kept.
    list->SetFocus();
    dialogs.Then(vcl_testing::SaveTo(link)).Then(vcl_testing::PressButton("Yes"));
    vcl_testing::ChooseFromNextPopup("Save as CSV\u2026");
    PressMenuKey(list->Widget());
    ASSERT_TRUE(vcl_testing::WaitForPopupChoice());
    ASSERT_EQ(dialogs.Seen().size(), 4u);
    EXPECT_EQ(dialogs.Seen()[3].text, question);
    EXPECT_EQ(ReadFile(real), kCsv);
    struct stat info {};
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST_F(ExportTest, AnotherUsersLinkInAStickyFolder_RefusedBeforeAnyQuestion) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs a link of another user: a normal user can give a link no other owner";
    FillList();
    const std::string shared = Path("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(chown(shared.c_str(), 65533, 65533), 0);
    const std::string real = Path("kept.csv");
    WriteFile(real, "the user's own file\n");
    const std::string link = shared + "/report.csv";
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), 65532, 65532), 0);
    ShowAndActivate(form);
    list->SetFocus();
    vcl_testing::ModalDialogs dialogs;
    dialogs.Then(vcl_testing::SaveTo(link));
    vcl_testing::ChooseFromNextPopup("Save as CSV\u2026");
    PressMenuKey(list->Widget());
    ASSERT_TRUE(vcl_testing::WaitForPopupChoice());
    ASSERT_EQ(dialogs.Seen().size(), 2u);
    EXPECT_EQ(dialogs.Seen()[1].kind, vcl_testing::Dialog::Kind::Error);
    EXPECT_EQ(dialogs.Seen()[1].text,
              "Cannot save \"" + link + "\": \"" + link +
                  "\" is a symbolic link made by another user in a folder that anyone "
                  "may write to, so the save does not follow it");
    EXPECT_EQ(ReadFile(real), "the user's own file\n");
    EXPECT_EQ(Entries(shared), std::vector<std::string>{"report.csv"});
    unlink(link.c_str());
}

// Fills the descriptor table but for the reserve the program keeps, under a
// small limit so that filling it is quick; gives it all back when it goes.
class FullDescriptorTable {
public:
    explicit FullDescriptorTable(int reserve) {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        int highest = 2;
        for (const QString& name :
             QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System))
            highest = std::max(highest, name.toInt());
        rlimit low = old_;
        low.rlim_cur = static_cast<rlim_t>(highest + 64);
        ::setrlimit(RLIMIT_NOFILE, &low);
        kernel::ReserveDescriptors(reserve);
        for (int fd; (fd = ::eventfd(0, EFD_CLOEXEC)) >= 0;) fills_.push_back(fd);
    }
    ~FullDescriptorTable() {
        for (const int fd : fills_) ::close(fd);
        kernel::ReserveDescriptors(0);
        ::setrlimit(RLIMIT_NOFILE, &old_);
    }
    FullDescriptorTable(const FullDescriptorTable&) = delete;
    FullDescriptorTable& operator=(const FullDescriptorTable&) = delete;

private:
    rlimit old_{};
    std::vector<int> fills_;
};

// Without the check the toolkit goes on to open the menu or the dialog with
// no descriptor to be had (on X11 the menu then waited for good).
TEST_F(ExportTest, FullDescriptorTable_MenuAndSaveDialogSayWhyInABoxAndTheWindowGoesOn) {
#ifdef VANTREL_UBSAN
    // UndefinedBehaviorSanitizer checks a member call's object through a
    // pipe; with no descriptor left it takes every object for a bad one.
    GTEST_SKIP() << "the vptr check of UndefinedBehaviorSanitizer needs free descriptors";
#endif
    FillList();
    ShowAndActivate(form);
    list->SetFocus();
    vcl_testing::ModalDialogs dialogs;
    {
        const FullDescriptorTable full(32);
        ASSERT_FALSE(kernel::DescriptorsAvailable(1));
        PressMenuKey(list->Widget());
        ASSERT_EQ(dialogs.Seen().size(), 1u);
        EXPECT_EQ(dialogs.Seen()[0].kind, vcl_testing::Dialog::Kind::Error);
        EXPECT_EQ(dialogs.Seen()[0].text, "Cannot open the menu: Too many open files");
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        try {
            SaveAsCsvFromMenu(*list, list->Widget());
            ADD_FAILURE() << "the save dialog opened";
        } catch (const ESaveError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open the save dialog: Too many open files");
        }
        EXPECT_EQ(dialogs.Seen().size(), 1u);
        // The save itself, with its name given: the reason, nothing left.
        try {
            list->SaveAsCsv(Path("report.csv"));
            ADD_FAILURE() << "the save reported success";
        } catch (const ESaveError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot save \"" + Path("report.csv") + "\": Too many open files");
        }
        EXPECT_TRUE(Entries(folder).empty());
    }
    // Descriptors free again: the menu and the save work as before.
    list->SetFocus();
    dialogs.Then(vcl_testing::SaveTo(Path("report.csv")));
    vcl_testing::ChooseFromNextPopup("Save as CSV\u2026");
    PressMenuKey(list->Widget());
    ASSERT_TRUE(vcl_testing::WaitForPopupChoice());
    ASSERT_EQ(dialogs.Seen().size(), 2u);
    EXPECT_EQ(ReadFile(Path("report.csv")), kCsv);
}

TEST_F(ExportTest, LogShiftF10_SaveLogFailureShowsTheReasonInAnErrorBox) {
    memo->Lines().Add("Request timed out.");
    ShowAndActivate(form);
    memo->SetFocus();
    ASSERT_EQ(mkdir(Path("read-only").c_str(), 0555), 0);
    const std::string path = Path("read-only/log.txt");
    vcl_testing::ModalDialogs dialogs;
    dialogs.Then(vcl_testing::SaveTo(path));
    vcl_testing::ChooseFromNextPopup("Save Log\u2026");
    {
        WithoutDacOverride unprivileged;
        QTest::keyClick(memo->Widget(), Qt::Key_F10, Qt::ShiftModifier);
        ASSERT_TRUE(vcl_testing::WaitForPopupChoice());
    }
    ASSERT_EQ(dialogs.Seen().size(), 2u);
    EXPECT_EQ(dialogs.Seen()[0].title, "Save Log");
    EXPECT_EQ(dialogs.Seen()[1].kind, vcl_testing::Dialog::Kind::Error);
    EXPECT_EQ(dialogs.Seen()[1].text, "Cannot save \"" + path + "\": Permission denied");
    EXPECT_TRUE(Entries(Path("read-only")).empty());

    // Saved where it can be, the log is there.
    memo->SetFocus();
    dialogs.Then(vcl_testing::SaveTo(Path("log.txt")));
    vcl_testing::ChooseFromNextPopup("Save Log\u2026");
    QTest::keyClick(memo->Widget(), Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(vcl_testing::WaitForPopupChoice());
    ASSERT_EQ(dialogs.Seen().size(), 3u);
    EXPECT_EQ(ReadFile(Path("log.txt")), "Request timed out.\n");
}

}  // namespace
